// The activity's title in the three forms the starter's placeholders take.
#pragma once

#include <string>
#include <string_view>

namespace orvane::template_ {

inline constexpr std::string_view default_title = "우리 앱";

struct TitleForms {
  std::string markdown;  // white space runs made one blank, trimmed
  std::string html;      // markdown form with & < > " escaped
  std::string json;      // markdown form as a JSON string literal, quotes included
};

// Never fails; a title of white space only becomes "우리 앱".
TitleForms title_forms(std::string_view title);

// `text` with every "__ORVANE_TITLE_MD__", then "__ORVANE_TITLE_HTML__", then
// "__ORVANE_TITLE__" replaced by the matching form.
std::string fill_title(std::string_view text, const TitleForms& forms);

}  // namespace orvane::template_
