// The manifest of an undo snapshot, read as the program reads it: the
// snapshot folder reached below the activity's own folder, then its manifest
// read from that folder's descriptor.
#pragma once

#include <filesystem>

#include "activity/snapshot.h"
#include "runtime/own_folder.h"
#include "util/result.h"

namespace orvane::test_support {

// `snapshot` is `<activity>/.orvane/undo/<stamp>`. A missing snapshot reads
// as an empty manifest, as the program's undo takes it.
inline Result<activity::Manifest> read_undo_manifest(const std::filesystem::path& snapshot) {
  const std::filesystem::path activity = snapshot.parent_path().parent_path().parent_path();
  auto folder = runtime::own_folder_at(activity, snapshot, false);
  if (!folder) return activity::Manifest{};
  return activity::read_manifest_at(folder->fd.get());
}

// read_undo_manifest, an error read as an empty manifest.
inline activity::Manifest undo_manifest(const std::filesystem::path& snapshot) {
  return read_undo_manifest(snapshot).value_or(activity::Manifest{});
}

}  // namespace orvane::test_support
