// What a run does when a model call of a step has failed for good (after its
// retries): once per run it compacts the conversation hard when the server
// says the request is too long, and for a few kinds of refused requests it
// switches off the request feature the server complained about and tries the
// step again. Otherwise the run ends with that same failure.
//
// Each switch goes off at most once and max_tokens only shrinks, down to
// 4000, so the repairs are bounded.
#pragma once

#include <cstdint>
#include <string_view>

#include "agent/compaction.h"
#include "agent/host.h"
#include "agent/model/stream_turn.h"
#include "agent/model/tuning.h"
#include "agent/model/turn.h"
#include "agent/model/errors.h"

namespace orvane::agent {

// The repair that applies to a failure, in the order they are tried.
enum class Repair {
  overflow_compaction,     // the request was too long: compact once per run
  no_reasoning_details,    // stop sending reasoning details back
  no_reasoning,            // drop "reasoning" (and the details with it)
  fewer_max_tokens,        // 4000 below 8002, else half
  no_images,               // no screenshot tool, pictures sent as text
  none,                    // end the run with the failure
};

// The first repair that applies to the failure (`status`, `text`): the
// overflow compaction when it is not used yet and the failure looks like an
// overflow; then, for 400, 404 and 422 only, the first of the switches that
// is still on and named by the lower-cased text; else none.
Repair repair_for(const Tuning& tuning, std::uint16_t status, std::string_view text, bool overflow_used);

// Changes the tuning as a switch repair says. Does nothing for
// `overflow_compaction` and `none`.
void apply_repair(Tuning& tuning, Repair repair);

// What the run keeps for its repairs.
struct RepairState {
  bool overflow_used = false;  // the overflow compaction was tried in this run
};

// What the step loop does after a failed model call.
enum class AfterFailure {
  next_step,            // the request was changed: take the next step
  next_step_compacted,  // the conversation was compacted: forget the usage-based estimate, take the next step
  end_run,              // end the run with the failure, unchanged
};

// Repairs the run after `failure` (the last failure of a step's model call):
// chooses the repair, changes `tuning` or compacts the host's conversation
// (through `env`, the run's model environment, keeping `overflow_keep` of
// the tuning) and answers what the step loop does next. The overflow
// compaction is tried once per run, whether or not it compacted.
template <Host H>
AfterFailure repair_after_failure(const H& host, const ModelEnv& env, Tuning& tuning, RepairState& repairs,
                                  const CallError& failure) {
  const Repair repair = repair_for(tuning, failure.status, failure.message, repairs.overflow_used);
  switch (repair) {
    case Repair::none:
      return AfterFailure::end_run;
    case Repair::overflow_compaction:
      repairs.overflow_used = true;
      return compact(host, env, overflow_keep(tuning)) ? AfterFailure::next_step_compacted : AfterFailure::end_run;
    default:
      apply_repair(tuning, repair);
      return AfterFailure::next_step;
  }
}

}  // namespace orvane::agent
