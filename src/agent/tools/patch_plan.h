// Planning a patch: every section's disk step computed against the files as
// they are, before anything is written. The first refusal stops planning.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "activity/paths.h"
#include "agent/tools/patch_hunks.h"
#include "agent/tools/patch_parse.h"
#include "util/result.h"

namespace orvane::agent {

struct Planned {
  enum class Kind { remove, write, move };
  Kind kind = Kind::write;
  std::filesystem::path file;  // remove: the file; write, move: the file written
  std::string name;            // the path as the patch wrote it
  std::string content;         // write, move
  std::string summary;         // write, move
  std::filesystem::path source;  // move: the file that goes away
  std::string source_name;       // move
  bool new_file = false;         // write, move: the plan found no file at `file` (an Add)

  static Planned remove(std::filesystem::path file, std::string name) {
    Planned step;
    step.kind = Kind::remove;
    step.file = std::move(file);
    step.name = std::move(name);
    return step;
  }
  static Planned write(std::filesystem::path file, std::string name, std::string content, std::string summary) {
    Planned step;
    step.file = std::move(file);
    step.name = std::move(name);
    step.content = std::move(content);
    step.summary = std::move(summary);
    return step;
  }
};

// The disk steps of `ops`, in order. Refusals: resolve's texts, "{path}: not
// a file", "{path}: already exists (…)", "{path}: {reason}" for an unreadable
// or non-UTF-8 file, "{path}: apply_patch: hunk …", and "apply_patch: …"
// for a file that two sections would change.
Result<std::vector<Planned>> plan_patch(const std::filesystem::path& activity, const std::vector<PatchOp>& ops);

// plan_patch, handing back the activity folder it opened (`root`, set when
// the plan is made) so that carrying the plan out need not open it again.
Result<std::vector<Planned>> plan_patch(const std::filesystem::path& activity, const std::vector<PatchOp>& ops,
                                        std::optional<activity::Root>& root);

}  // namespace orvane::agent
