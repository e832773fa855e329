/*
 * Holds the rules for which addresses a view may open and what follows when a web process ends,
 * plus shared error texts. The address rules compare the result of scheme_of: pages of the UI
 * scheme belong to the window's own view, and child views are refused them. For process ends, the
 * caller owns the list of past times that decides between a reload and giving up.
 */
#include "shell/seam.h"

#include <fmt/format.h>

#include "util/text.h"

namespace orvane::shell {

std::string scheme_of(std::string_view url) {
  std::size_t colon = url.find(':');
  if (colon == std::string_view::npos) return "";
  return text::ascii_lower(url.substr(0, colon));
}

std::string window_page_url(const WindowEntry& entry) {
  // Leading slashes are dropped, so "/index.html" and "index.html" give the same address.
  std::string_view page = entry.url;
  while (!page.empty() && page.front() == '/') page.remove_prefix(1);
  return fmt::format("{}/{}", kUiOrigin, page);
}

std::unexpected<std::string> view_not_found(std::string_view label) { return fail(fmt::format("webview `{}` not found", label)); }

std::unexpected<std::string> window_not_found(std::string_view label) { return fail(fmt::format("window `{}` not found", label)); }

std::unexpected<std::string> label_taken(std::string_view label) {
  return fail(fmt::format("a webview with label `{}` already exists", label));
}

std::unexpected<std::string> command_not_found(std::string_view name) { return fail(fmt::format("command {} not found", name)); }

std::unexpected<std::string> app_exiting() { return fail("the application is exiting"); }

Status check_child_url(std::string_view url) {
  if (scheme_of(url) == kUiScheme)
    return fail(fmt::format("{} pages are shown only in the window's own view", kUiScheme));
  return {};
}

Status check_navigate(bool window_view, std::string_view url) {
  if (window_view) return {};
  return check_child_url(url);
}

Status check_set_bounds(bool window_view, std::string_view label) {
  if (window_view) return fail(fmt::format("webview `{}` fills its window", label));
  return {};
}

// A child view is held to one ban, the window's own view to a fixed list: "file:" is refused there
// but passes in a child view.
bool navigation_allowed(bool window_view, std::string_view url) {
  const std::string scheme = scheme_of(url);
  if (!window_view) return scheme != kUiScheme;
  return scheme == kUiScheme || scheme == "http" || scheme == "https" || scheme == "about" || scheme == "blob" ||
         scheme == "data";
}

bool reload_after_process_end(std::vector<std::chrono::steady_clock::time_point>& ends,
                              std::chrono::steady_clock::time_point now) {
  // Ends exactly kProcessEndSpan old are dropped too, which also keeps the list short.
  std::erase_if(ends, [&](auto then) { return now - then >= kProcessEndSpan; });
  ends.push_back(now);
  // The count includes the end just added: were the limit 3, the first two ends within the span
  // would reload and the third would not.
  return ends.size() < kProcessEndsBeforeGivingUp;
}

// For the label "main", a crash followed by a reload gives "main-process-ended crashed reloaded".
std::string process_end_line(std::string_view label, const ProcessEnded& ended) {
  std::string_view why = ended.why == ProcessEnd::crashed         ? "crashed"
                         : ended.why == ProcessEnd::out_of_memory ? "out-of-memory"
                                                                  : "ended";
  return fmt::format("{}-process-ended {} {}", label, why, ended.reloaded ? "reloaded" : "stopped");
}

std::string process_end_page(ProcessEnd why, std::string_view url) {
  std::string_view reason = why == ProcessEnd::crashed         ? "화면을 그리는 프로세스가 비정상 종료됐어요"
                            : why == ProcessEnd::out_of_memory ? "화면을 그리는 프로세스가 메모리를 너무 많이 써서 종료됐어요"
                                                               : "화면을 그리는 프로세스가 종료됐어요";
  // Doubled braces are fmt's escape for the literal ones in the CSS. The count comes from the
  // constant but "1분" (one minute) is fixed text, so a change to kProcessEndSpan must be matched
  // here by hand.
  return fmt::format(
      "<!doctype html><html lang=\"ko\"><head><meta charset=\"utf-8\"><title>화면을 다시 열지 못했어요</title>"
      "<style>body{{font-family:sans-serif;margin:48px auto;max-width:560px;padding:0 24px;color:#18181b;"
      "line-height:1.6;word-break:keep-all}}h1{{font-size:20px}}p{{color:#52525b}}a{{color:#2563eb}}</style></head>"
      "<body id=\"process-ended\"><h1>화면을 다시 열지 못했어요</h1>"
      "<p id=\"process-ended-reason\">{}. 1분 안에 {}번 멈춰서 다시 열지 않았어요.</p>"
      "<p>폴더의 파일과 대화는 그대로 있어요. 프로그램을 닫았다가 다시 열거나, "
      "<a id=\"process-ended-retry\" href=\"{}\">한 번 더 열어 보세요</a>.</p></body></html>",
      reason, kProcessEndsBeforeGivingUp, text::html_escape(url));
}

}  // namespace orvane::shell
