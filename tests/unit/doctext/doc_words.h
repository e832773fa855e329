// The words of a text, table bars left out: how extracted text is compared
// with a word processor's own text export, whose spacing differs.
#pragma once

#include <sstream>
#include <string>
#include <vector>

namespace orvane::doctext {

inline std::vector<std::string> words_of(const std::string& text) {
  std::vector<std::string> words;
  std::istringstream in(text);
  for (std::string word; in >> word;)
    if (word != "|") words.push_back(word);
  return words;
}

}  // namespace orvane::doctext
