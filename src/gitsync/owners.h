// Small owners for libgit2 objects and the one way a libgit2 failure becomes
// a text. Every libgit2 object the module holds lives in an Owned<> so no
// path leaks one; the library is opened and initialised once per process.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "gitsync/git_library.h"
#include "util/result.h"

namespace orvane::gitsync {

// Frees through the opened library's `Free` member.
template <typename T, void (*GitLibrary::*Free)(T*)>
struct Freer {
  void operator()(T* object) const { (git().*Free)(object); }
};

template <typename T, void (*GitLibrary::*Free)(T*)>
using Owned = std::unique_ptr<T, Freer<T, Free>>;

using Repository = Owned<git_repository, &GitLibrary::repository_free>;
using Reference = Owned<git_reference, &GitLibrary::reference_free>;
using Remote = Owned<git_remote, &GitLibrary::remote_free>;
using Index = Owned<git_index, &GitLibrary::index_free>;
using Commit = Owned<git_commit, &GitLibrary::commit_free>;
using Tree = Owned<git_tree, &GitLibrary::tree_free>;
using TreeEntry = Owned<git_tree_entry, &GitLibrary::tree_entry_free>;
using Signature = Owned<git_signature, &GitLibrary::signature_free>;
using StatusList = Owned<git_status_list, &GitLibrary::status_list_free>;
using ReferenceIterator = Owned<git_reference_iterator, &GitLibrary::reference_iterator_free>;
using TreeBuilder = Owned<git_treebuilder, &GitLibrary::treebuilder_free>;
using Diff = Owned<git_diff, &GitLibrary::diff_free>;
using Blob = Owned<git_blob, &GitLibrary::blob_free>;
using Object = Owned<git_object, &GitLibrary::object_free>;
using Odb = Owned<git_odb, &GitLibrary::odb_free>;
using Config = Owned<git_config, &GitLibrary::config_free>;

// Opens the library and runs git_libgit2_init the first time (thread-safe);
// later calls answer the first one's outcome. Every entry point of the module
// calls it first and returns its error, "git: the git library could not be
// loaded: {cause}"; past it, git() is the library.
Status ensure_libgit2();

// The message of the last libgit2 error on this thread (the text alone, no
// class or code); "an unknown git error occurred" when the library set none.
std::string last_error_message();

// "{context}: {last libgit2 message}".
std::string err(std::string_view context);

// "{context}: {strerror(error_number)}".
std::string io_err(std::string_view context, int error_number);

// The cause libgit2 gives for a text that holds a NUL byte.
inline constexpr std::string_view nul_byte_cause =
    "data contained a nul byte that could not be represented as a string";

// True when `text` holds a NUL byte (it cannot become a C string).
inline bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

}  // namespace orvane::gitsync
