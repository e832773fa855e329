#include "agent/repairs.h"

#include <string>

namespace orvane::agent {
namespace {

constexpr std::uint64_t kLeastMaxTokens = 4000;

bool names_any(std::string_view lowered, std::initializer_list<std::string_view> words) {
  for (std::string_view word : words) {
    if (lowered.find(word) != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace

Repair repair_for(const Tuning& tuning, std::uint16_t status, std::string_view text, bool overflow_used) {
  if (!overflow_used && looks_like_overflow(status, text)) return Repair::overflow_compaction;
  if (status != 400 && status != 404 && status != 422) return Repair::none;
  const std::string lowered = lower_case(text);
  if (tuning.reasoning_details && names_any(lowered, {"reasoning_details"})) return Repair::no_reasoning_details;
  if (tuning.reasoning && names_any(lowered, {"reasoning"})) return Repair::no_reasoning;
  if (tuning.max_tokens > kLeastMaxTokens &&
      names_any(lowered, {"max_tokens", "max tokens", "output tokens", "maximum tokens"}))
    return Repair::fewer_max_tokens;
  if (tuning.images && names_any(lowered, {"image", "vision", "multimodal"})) return Repair::no_images;
  return Repair::none;
}

void apply_repair(Tuning& tuning, Repair repair) {
  switch (repair) {
    case Repair::no_reasoning_details:
      tuning.reasoning_details = false;
      break;
    case Repair::no_reasoning:
      tuning.reasoning = false;
      tuning.reasoning_details = false;
      break;
    case Repair::fewer_max_tokens:
      tuning.max_tokens = tuning.max_tokens < 8002 ? kLeastMaxTokens : tuning.max_tokens / 2;
      break;
    case Repair::no_images:
      tuning.images = false;
      break;
    case Repair::overflow_compaction:
    case Repair::none:
      break;
  }
}

}  // namespace orvane::agent
