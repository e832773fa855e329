/*
 * Fetches a team's saved work over HTTP and turns the JSON reply into plain text for the model. A
 * call runs in one line: the optional activity id is read from the arguments, one GET is sent, and
 * the status then picks a formatter or a refusal text. Whether an id was given decides the address
 * asked for, which member of a 200 reply is read and how a 404 is worded, so these three must stay
 * in step. The formatters read fields through helpers that fall back to an empty string or 0.
 */
#include "agent/tools/outputs.h"

#include <chrono>
#include <optional>

#include "agent/outputs.h"
#include "util/http.h"
#include "util/text.h"
#include "util/url.h"

namespace orvane::agent {
namespace {

// Starts with two line feeds because it is appended straight after the trimmed output text.
constexpr std::string_view kDesignInstruction =
    "\n\nThe design itself (HTML and CSS) \u2014 the team's look. Build the app to look like this: carry its colors, "
    "fonts, corner radii, shadows, spacing and layout into the theme (the CSS variables in src/index.css: "
    "--primary, --background, --card, --radius, --font-sans\u2026) and into Tailwind classes on the shadcn "
    "components. Don't leave the shadcn defaults (black buttons, plain white cards) where the design has its own "
    "style.";

std::string field(const json& object, std::string_view key) { return string_field(object, key).value_or(""); }

// A type with no label here is shown as it came.
std::string type_label(const std::string& type) {
  if (type == "brainstorm") return "브레인스토밍";
  if (type == "document") return "문서";
  if (type == "design") return "화면 설계";
  return type;
}

// The date of an ISO timestamp: its first 10 bytes, when they end on a
// character boundary.
std::string saved_date(const json& object) {
  const std::string stamp = field(object, "updatedAt");
  if (stamp.size() < 10) return "";
  // A byte of the form 10xxxxxx continues a UTF-8 character, so cutting before it would split one.
  // In "2024-05-01T09:30" the byte at index 10 is "T" (0x54, masked to 0x40), and "2024-05-01" is
  // returned.
  if (stamp.size() > 10 && (static_cast<unsigned char>(stamp[10]) & 0xC0) == 0x80) return "";
  return stamp.substr(0, 10);
}

// A blank id counts as none, so it leads to the list rather than to a lookup.
std::optional<std::string> wanted_activity(const json& arguments) {
  auto given = string_field(arguments, "activity_id");
  if (!given || text::is_blank(*given)) return std::nullopt;
  return given;
}

}  // namespace

std::string format_outputs_list(const json& outputs) {
  if (!outputs.is_array() || outputs.empty()) {
    return "Nothing is saved yet in this project's brainstorm, document or design activities.";
  }
  std::string text = "The team's saved work in this project (read one with project_outputs and its activity_id):\n";
  for (const json& entry : outputs) {
    const std::uint64_t chars = uint_field(entry, "chars").value_or(0);
    // Each entry takes two lines, the second being the preview. Its line feeds become " / ", so
    // "a\nb" reads "a / b" and cannot pass for a new entry.
    text += "- \u300c" + field(entry, "activityTitle") + "\u300d (" + type_label(field(entry, "activityType")) +
            ", session \u300c" + field(entry, "sessionTitle") + "\u300d, saved " + saved_date(entry) + ", " +
            std::to_string(chars) + " chars) activity_id: " + field(entry, "activityId") + "\n  " +
            text::replace(field(entry, "preview"), "\n", " / ") + "\n";
  }
  return text;
}

std::string format_output(const json& output) {
  std::string text = "\u300c" + field(output, "activityTitle") + "\u300d \u2014 " +
                     type_label(field(output, "activityType")) + " (session \u300c" + field(output, "sessionTitle") +
                     "\u300d, saved " + saved_date(output) + "):\n\n" + std::string(text::trim(field(output, "text")));
  const std::string html = field(output, "html");
  // The HTML decides this, not the activity type: without any, the text ends here and no design
  // instruction is added.
  if (!text::is_blank(html)) {
    text += kDesignInstruction;
    text += "\n```html\n" + std::string(text::trim(html)) + "\n```";
  }
  return text;
}

ToolResult read_project_outputs(const std::string& activity, const json& arguments, const CallEnv& env) {
  auto server = url::parse(env.chat_url);
  if (!server) return ToolResult::failure("bad platform address");
  const auto wanted = wanted_activity(arguments);

  // Must outlive the reference below, which may be bound to it.
  const HttpClient defaults;
  const HttpClient& client = env.client ? *env.client : defaults;
  http::Request request = client.request("GET", outputs_address(*server, activity, wanted).serialize());
  request.total_timeout = std::chrono::seconds(20);
  if (!env.cookie.empty()) request.headers.emplace_back("Cookie", env.cookie);
  auto reply = http::send(request);
  if (!reply) return ToolResult::failure("Couldn't reach the platform: " + reply.error());

  const json value = parse_json(reply->body).value_or(json(nullptr));
  // A missing key or a reply that is not an object gives null, which the list formatter answers
  // with its nothing-saved sentence.
  const auto member = [&](std::string_view key) {
    return value.is_object() && value.contains(key) ? value.at(std::string(key)) : json(nullptr);
  };
  if (reply->status == 200) {
    return ToolResult::success(wanted ? format_output(member("output")) : format_outputs_list(member("outputs")));
  }
  // A 404 for the list has no activity to blame and falls through to the general text at the end.
  if (reply->status == 404 && wanted) {
    return ToolResult::failure(
        "Nothing is saved in that activity yet (or it isn't in this project). Call project_outputs without "
        "activity_id for the list.");
  }
  if (reply->status == 403) {
    return ToolResult::failure(
        "The student is not in a team for this project, so there is no team work to read. Ask them to paste what "
        "you need.");
  }
  const auto error = string_field(value, "error");
  return ToolResult::failure("The platform answered " + std::to_string(reply->status) + ": " +
                             (error ? *error : std::string("no details")));
}

}  // namespace orvane::agent
