/*
 * Turns a repository step's request and its answer into JSON text and back, and cuts a byte stream
 * into frames of a decimal length, a newline and that many bytes. A request goes through
 * request_text and read_request, an answer through answer_text and read_answer, whose "ok" value
 * saved_from_json or backups_from_json then makes into a typed result. The key names are spelled
 * out in writer and reader alike, so the two must change together. No state is kept between calls.
 */
#include "gitsync/step_wire.h"

#include <algorithm>
#include <charconv>

#include "gitsync/step_log.h"
#include "util/json_budget.h"
#include "util/utf8.h"

namespace orvane::gitsync::wire {
namespace {

constexpr std::string_view kMalformed = "repository helper: malformed answer";

// A missing key or a value that is no array gives an empty list, and items that are not strings
// are dropped, so a caller cannot tell these cases from a list that was really empty.
std::vector<std::string> text_list(const json& object, std::string_view key) {
  std::vector<std::string> texts;
  const json* list = member(object, key);
  if (list == nullptr || !list->is_array()) return texts;
  for (const json& item : *list) {
    if (item.is_string()) texts.push_back(item.get<std::string>());
  }
  return texts;
}

std::string_view mode_name(SaveMode::Kind kind) {
  switch (kind) {
    case SaveMode::Kind::now: return "now";
    case SaveMode::Kind::if_unchanged: return "if-unchanged";
    case SaveMode::Kind::never: return "never";
  }
  // Reached only by a value outside the enumerators; it falls back to the mode read_request also
  // assumes when none is given.
  return "never";
}

// The whole text must be digits that fit 64 bits: "12a" stops at the "a" and gives nullopt, as do
// an empty text, a sign, a space or an overflow.
std::optional<std::uint64_t> decimal(std::string_view digits) {
  std::uint64_t number = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  if (error != std::errc() || end != digits.data() + digits.size() || digits.empty()) return std::nullopt;
  return number;
}

ordered_json id_json(const std::optional<git_oid>& id) {
  if (!id) return nullptr;
  return to_hex(*id);
}

// Uppercase digits give -1, so an id has just one accepted spelling.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// 40 lowercase hex digits as an id; nullopt for null; an error for anything else.
Result<std::optional<git_oid>> id_from_json(const json& object, std::string_view key) {
  const json* value = member(object, key);
  if (value == nullptr || value->is_null()) return std::optional<git_oid>();
  if (!value->is_string()) return fail(std::string(kMalformed));
  const std::string& text = value->get_ref<const std::string&>();
  if (text.size() != 2 * sizeof(git_oid{}.id)) return fail(std::string(kMalformed));
  git_oid id{};
  for (std::size_t i = 0; i < sizeof id.id; ++i) {
    const int high = hex_digit(text[2 * i]);
    const int low = hex_digit(text[2 * i + 1]);
    if (high < 0 || low < 0) return fail(std::string(kMalformed));
    // Two digits make one byte: "a7" is 10 * 16 + 7 = 167.
    id.id[i] = static_cast<unsigned char>(high * 16 + low);
  }
  return std::optional<git_oid>(id);
}

}  // namespace

std::string framed(std::string_view text) {
  std::string frame = std::to_string(text.size());
  frame += '\n';
  frame += text;
  return frame;
}

// An empty optional means the bytes so far may begin a frame and more are needed; an error means
// they cannot become an acceptable one. The number in the Frame is how many bytes it took up,
// header included: "5\nhello" gives "hello" and 7, and whatever follows belongs to the next frame.
Result<std::optional<Frame>> take_frame(std::string_view bytes, std::size_t limit) {
  // The length of the largest frame, in digits, and its newline.
  constexpr std::size_t kMostDigits = 20;
  const std::size_t newline = bytes.find('\n');
  if (newline == std::string_view::npos) {
    // Without this bound, a stream that never sends a newline would be waited on forever; 20
    // digits are enough for the largest 64-bit number.
    if (bytes.size() > kMostDigits || bytes.find_first_not_of("0123456789") != std::string_view::npos)
      return fail(std::string("frame: no length"));
    return std::optional<Frame>();
  }
  const std::optional<std::uint64_t> length = decimal(bytes.substr(0, newline));
  if (!length || newline > kMostDigits) return fail(std::string("frame: no length"));
  // Checked before the body has arrived, so an oversized frame is refused on its header alone
  // instead of being collected first.
  if (*length > limit) return fail("frame: longer than " + std::to_string(limit) + " bytes");
  const std::size_t size = static_cast<std::size_t>(*length);
  // Subtracting cannot wrap, since the newline lies within the bytes, whereas adding the announced
  // size to the offset could.
  if (bytes.size() - newline - 1 < size) return std::optional<Frame>();
  return std::optional<Frame>(Frame{std::string(bytes.substr(newline + 1, size)), newline + 1 + size});
}

std::string request_text(const Request& request) {
  ordered_json value;
  value["step"] = request.step;
  value["folder"] = request.folder.string();
  value["url"] = request.url;
  value["headers"] = request.headers;
  value["authorName"] = request.author.name;
  value["authorEmail"] = request.author.email;
  value["title"] = request.title;
  value["message"] = request.message;
  value["revision"] = request.revision;
  value["mode"] = mode_name(request.mode.kind);
  // Sent as text so that all 64 bits survive; a JSON reader that keeps numbers as doubles would
  // round those above 2^53.
  value["fingerprint"] = std::to_string(request.mode.fingerprint);
  value["takeover"] = request.takeover;
  value["activityId"] = request.activity_id;
  value["name"] = request.name;
  value["seconds"] = request.seconds;
  return dump_json(value);
}

// Only the step and the folder are required. Other missing fields become empty, false or zero, and
// a missing mode becomes "never", so leaving it out cannot cause a save.
Result<Request> read_request(std::string_view text) {
  if (text.size() > kRequestLimit) return fail("request: larger than " + std::to_string(kRequestLimit) + " bytes");
  auto parsed = parse_json(text);
  if (!parsed) return fail("request: " + parsed.error());
  const json& value = *parsed;
  Request request;
  auto step = string_field(value, "step");
  auto folder = string_field(value, "folder");
  if (!step || !folder || folder->empty()) return fail(std::string("request: no step or folder"));
  request.step = *step;
  request.folder = *folder;
  request.url = string_field(value, "url").value_or("");
  request.headers = text_list(value, "headers");
  request.author.name = string_field(value, "authorName").value_or("");
  request.author.email = string_field(value, "authorEmail").value_or("");
  request.title = string_field(value, "title").value_or("");
  request.message = string_field(value, "message").value_or("");
  request.revision = string_field(value, "revision").value_or("");
  const std::string mode = string_field(value, "mode").value_or("never");
  // A missing or unreadable fingerprint is no error by itself; it matters only for "if-unchanged",
  // which then falls through to the bad save mode error.
  const std::optional<std::uint64_t> fingerprint = decimal(string_field(value, "fingerprint").value_or(""));
  if (mode == "now") {
    request.mode = SaveMode::now();
  } else if (mode == "if-unchanged" && fingerprint) {
    request.mode = SaveMode::if_unchanged(*fingerprint);
  } else if (mode == "never") {
    request.mode = SaveMode::never();
  } else {
    return fail("request: bad save mode " + mode);
  }
  request.takeover = bool_field(value, "takeover").value_or(false);
  request.activity_id = string_field(value, "activityId").value_or("");
  request.name = string_field(value, "name").value_or("");
  // Capped at a day before the narrowing: 4294967297 would otherwise wrap to 1 in 32 bits.
  request.seconds = static_cast<std::uint32_t>(std::min<std::uint64_t>(uint_field(value, "seconds").value_or(0), 86'400));
  return request;
}

std::string answer_text(const Result<ordered_json>& value, const std::vector<std::string>& log) {
  ordered_json answer;
  if (value) {
    answer["ok"] = *value;
  } else {
    answer["error"] = value.error();
  }
  if (!log.empty()) answer["log"] = log;
  return dump_json(answer);
}

// The log lines are collected before the outcome is looked at, so a failed step's lines reach the
// caller too. An "error" string wins over an "ok" value, and an answer with neither is malformed.
Result<json> read_answer(std::string_view text, std::vector<std::string>* log) {
  if (text.size() > kAnswerLimit) return fail(std::string(kMalformed));
  auto value = parse_json_within(text, kAnswerBuilt);
  if (!value || !value->is_object()) return fail(std::string(kMalformed));
  if (log != nullptr) {
    for (std::string line : text_list(*value, "log")) {
      // Counts the lines already in the caller's vector as well, so one that is not empty leaves
      // less room.
      if (log->size() >= kStepLogLines) break;
      line = std::string(utf8::prefix_within_bytes(line, kLogLineLength));
      for (char& c : line) {
        // A line feed inside a line would otherwise start a second line in the log. Each byte is
        // replaced by one byte, so the length bound still holds, and bytes from 0x80 up stay
        // untouched, which keeps multi-byte UTF-8 characters whole.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
      }
      log->push_back(std::move(line));
    }
  }
  if (const std::string* error = string_member(*value, "error")) return fail(*error);
  const json* ok = member(*value, "ok");
  if (ok == nullptr) return fail(std::string(kMalformed));
  return *ok;
}

ordered_json to_json(const Saved& saved) {
  ordered_json value;
  value["pending"] = saved.pending ? ordered_json(std::to_string(*saved.pending)) : ordered_json(nullptr);
  value["tooLarge"] = saved.too_large;
  value["commit"] = id_json(saved.commit);
  value["head"] = id_json(saved.head);
  value["backup"] = id_json(saved.backup);
  value["plainLinks"] = saved.plain_links;
  return value;
}

Result<Saved> saved_from_json(const json& value) {
  if (!value.is_object()) return fail(std::string(kMalformed));
  Saved saved;
  if (auto pending = string_field(value, "pending")) {
    saved.pending = decimal(*pending);
    // Text that is no decimal number fails the whole answer, since reading it as nothing pending
    // would hide the damage.
    if (!saved.pending) return fail(std::string(kMalformed));
  }
  saved.too_large = text_list(value, "tooLarge");
  saved.commit = TRY(id_from_json(value, "commit"));
  saved.head = TRY(id_from_json(value, "head"));
  saved.backup = TRY(id_from_json(value, "backup"));
  saved.plain_links = text_list(value, "plainLinks");
  return saved;
}

// One entry without a name rejects the whole list, while a missing time, message or file count
// becomes zero or empty.
Result<std::vector<Backup>> backups_from_json(const json& value) {
  if (!value.is_array()) return fail(std::string(kMalformed));
  std::vector<Backup> backups;
  for (const json& item : value) {
    auto name = string_field(item, "name");
    if (!name) return fail(std::string(kMalformed));
    backups.push_back(Backup{*name, uint_field(item, "atMs").value_or(0), string_field(item, "message").value_or(""),
                             static_cast<std::size_t>(uint_field(item, "files").value_or(0))});
  }
  return backups;
}

}  // namespace orvane::gitsync::wire
