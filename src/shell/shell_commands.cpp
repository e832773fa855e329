#include "shell/shell_commands.h"

#include <fmt/format.h>

#include <filesystem>
#include <string>
#include <vector>

namespace orvane::shell {
namespace {

namespace fs = std::filesystem;

Result<std::vector<std::string>> text_list(std::string_view name, const json& args, const char* field) {
  const auto found = args.is_object() ? args.find(field) : args.end();
  if (found == args.end() || !found->is_array())
    return fail(fmt::format("{}: missing list of texts `{}`", name, field));
  std::vector<std::string> items;
  for (const auto& item : *found) {
    if (!item.is_string()) return fail(fmt::format("{}: `{}` holds something that is not text", name, field));
    items.push_back(item.get<std::string>());
  }
  return items;
}

// Lexical normal form: "." for nothing, no trailing separator but the root's.
std::string normal(const fs::path& path) {
  std::string text = path.lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text.empty() ? "." : text;
}

Result<json> path_command(std::string_view name, std::string_view command, const json& args) {
  if (command == "join" || command == "resolve") {
    const auto parts = TRY(text_list(name, args, "paths"));
    fs::path joined;
    if (command == "resolve") {
      std::error_code error;
      joined = fs::current_path(error);
      if (error) return fail(fmt::format("{}: {}", name, error.message()));
    }
    for (const auto& part : parts) {
      if (!part.empty()) joined /= part;
    }
    return normal(joined);
  }
  const std::string text = TRY(text_field(name, args, "path"));
  const fs::path path(text);
  if (command == "normalize") return normal(path);
  if (command == "is_absolute") return path.is_absolute();
  if (command == "dirname") {
    const std::string parent = fs::path(normal(path)).parent_path().string();
    return parent.empty() ? std::string(".") : parent;
  }
  const fs::path base = fs::path(normal(path)).filename();
  if (command == "extname") {
    const std::string extension = base.extension().string();
    if (extension.empty()) return fail(fmt::format("{}: {} has no extension", name, text));
    return extension.substr(1);
  }
  if (command == "basename") {
    std::string answer = base.string();
    const auto ext = args.is_object() ? args.find("ext") : args.end();
    if (ext != args.end() && ext->is_string()) {
      const std::string suffix = ext->get<std::string>();
      if (!suffix.empty() && answer.size() > suffix.size() && answer.ends_with(suffix))
        answer.resize(answer.size() - suffix.size());
    }
    return answer;
  }
  return fail(fmt::format("{}: no such path command", name));
}

}  // namespace

Result<std::string> text_field(std::string_view name, const json& args, const char* field) {
  const auto found = args.is_object() ? args.find(field) : args.end();
  if (found == args.end() || !found->is_string()) return fail(fmt::format("{}: missing text field `{}`", name, field));
  return found->get<std::string>();
}

std::optional<Result<json>> answer_shell_command(std::string_view name, const json& args,
                                                 const AppContext& context, std::string_view shell_version) {
  if (name == "plugin:app|version") return json(context.version);
  if (name == "plugin:app|name") return json(context.product_name);
  if (name == "plugin:app|identifier") return json(context.identifier);
  if (name == "plugin:app|shell_version") return json(std::string(shell_version));
  // One program, several windows (`main` and the ones the program opens).
  if (name == "plugin:app|supports_multiple_windows") return json(true);
  // The program runs from its folder, not from an installer's bundle.
  if (name == "plugin:app|bundle_type") return json(nullptr);
  constexpr std::string_view kPath = "plugin:path|";
  if (name.starts_with(kPath) && name != "plugin:path|resolve_directory")
    return path_command(name, name.substr(kPath.size()), args);
  return std::nullopt;
}

}  // namespace orvane::shell
