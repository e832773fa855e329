#include "gitsync/git_library.h"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>

#include "util/dynamic_library.h"

namespace orvane::gitsync {
namespace {

// The soname of the runtime package the development package builds against,
// read from it when the build is configured (libgit2's soname carries its
// minor version, so it cannot be written down once).
constexpr const char* kLibrary = ORVANE_LIBGIT2_SONAME;

Result<GitLibrary> open_library() {
  const dynamic_library::Library opened = TRY(dynamic_library::open(kLibrary));
  GitLibrary git;
#define ORVANE_GIT_FIND(name) TRY_STATUS(opened.find("git_" #name, git.name));
  ORVANE_GIT_FUNCTIONS(ORVANE_GIT_FIND)
#undef ORVANE_GIT_FIND
  decltype(&::git_libgit2_init) init = nullptr;
  TRY_STATUS(opened.find("git_libgit2_init", init));
  // Before any other call, as libgit2 asks; open_once runs this once.
  if (int code = init(); code < 0) return fail(fmt::format("its set-up failed (code {})", code));
  return git;
}

}  // namespace

const Result<GitLibrary>& git_library() {
  return dynamic_library::open_once<open_library>("git: the git library could not be loaded");
}

const GitLibrary& git() {
  const Result<GitLibrary>& library = git_library();
  if (!library) {
    std::fprintf(stderr, "orvane: git used without its library: %s\n", library.error().c_str());
    std::abort();
  }
  return *library;
}

}  // namespace orvane::gitsync
