// Undo snapshots of a request: `.orvane/undo/<stamp>/` in the activity folder
// with `manifest.json` and a copy of each changed file as it was before the
// request first changed it. Written by the changing tools (activity/snapshot.h),
// read back by `agent_undo`, bounded by pruning.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "activity/snapshot.h"
#include "agent/state.h"
#include "util/inside.h"
#include "util/result.h"

namespace orvane::agent {

using Stamp = unsigned __int128;

// The number formed by the leading decimal digits of the path's last name;
// 0 without digits or when it does not fit in 128 bits.
Stamp stamp_of(const std::filesystem::path& path);

// Keeps the `keep` entries of the held folder with the greatest stamps and
// removes the others, listed and removed from its descriptor (a link is
// removed itself, never what it points to). Never fails.
void prune_entries(const inside::Folder& folder, std::size_t keep);

// Ends a run's snapshot folder `snapshot` (in the activity's own undo folder,
// or elsewhere as given): removed when its manifest lists nothing, then the
// folder holding it pruned to `keep` entries. Answers the number of files
// the manifest lists. Never fails.
std::size_t settle_snapshot(const std::filesystem::path& activity, const std::filesystem::path& snapshot,
                            std::size_t keep);

// Removes the snapshot folders of the activity's undo folder that hold no
// manifest, except the call's own `current`: a change killed before its
// first manifest was written leaves one, with copies nothing lists, and the
// newest of them would stand before the snapshots undo can use. Links are
// passed over, never followed. Never fails.
void remove_unlisted_snapshots(const std::filesystem::path& activity, const std::filesystem::path& current);

// The name of the newest snapshot folder in the held undo folder, or
// nothing. Symbolic links there are passed over.
std::optional<std::string> undo_latest(const inside::Folder& undo);

// Puts back every file of the newest snapshot and removes it; answers the
// number of its entries. A snapshot whose manifest cannot be read is kept
// and answered as "undo snapshot {name}: manifest.json cannot be read
// ({detail}); nothing was restored and the snapshot was kept". Errors: "작업 폴더가 아니에요", "AI가 작업 중이에요.
// 끝난 뒤에 되돌려 주세요.", "되돌릴 변경이 없어요", resolve's text, the
// copy's "{path}: {error}", and the refusal of a backup name that this
// system never writes.
Result<std::size_t> agent_undo(AgentState& state, const std::string& conversation, const std::string& dir);

}  // namespace orvane::agent
