// Text changes that later versions of the starter made to files the student
// owns. Each new text is part of the current starter file, so a fresh starter
// never needs one; refresh_owned applies them in this order.
#pragma once

#include <span>
#include <string_view>

namespace orvane::template_ {

struct StarterPatch {
  std::string_view path;
  std::string_view old_text;
  std::string_view new_text;
};

std::span<const StarterPatch> starter_patches();

}  // namespace orvane::template_
