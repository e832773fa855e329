/*
 * Turns the manifest's text into a checked Manifest, and a Manifest back into JSON. Parsing stops
 * at the first fault, so a caller gets either five text fields with an id usable as a folder name,
 * or one error.
 */
#include "runtime/manifest.h"

#include <fmt/format.h>

namespace orvane::runtime {

Result<Manifest> parse_manifest(std::string_view text) {
  auto parsed = parse_json(text);
  if (!parsed) return fail(parsed.error());
  const json& value = *parsed;
  if (!value.is_object()) return fail("the manifest is not a JSON object");

  Manifest manifest;
  struct Field {
    const char* name;
    std::string* target;
  };
  // Fields are checked in this order: with both `uv` and `node` absent, the error names `uv`.
  for (auto [name, target] : {Field{"id", &manifest.id}, Field{"target", &manifest.target},
                              Field{"python", &manifest.python}, Field{"uv", &manifest.uv},
                              Field{"node", &manifest.node}}) {
    auto found = value.find(name);
    if (found == value.end()) return fail(fmt::format("missing field `{}`", name));
    if (!found->is_string()) return fail(fmt::format("field `{}` is not a text", name));
    *target = found->get<std::string>();
  }
  // The id becomes a folder name inside the runtimes folder, whose other
  // entries are deleted after an unpack: it must name exactly one folder.
  const std::string& id = manifest.id;
  // "a/b" would name a nested folder and ".." the parent, while a NUL would cut the name short in
  // a system call.
  if (id.empty() || id == "." || id == ".." || id.find('/') != std::string::npos ||
      id.find('\0') != std::string::npos) {
    return fail(fmt::format("field `id` cannot name a folder: \"{}\"", id));
  }
  return manifest;
}

ordered_json to_json(const Manifest& manifest) {
  ordered_json value = ordered_json::object();
  value["id"] = manifest.id;
  value["target"] = manifest.target;
  value["python"] = manifest.python;
  value["uv"] = manifest.uv;
  value["node"] = manifest.node;
  return value;
}

}  // namespace orvane::runtime
