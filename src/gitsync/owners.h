// Small owners for libgit2 objects and the one way a libgit2 failure becomes
// a text. Every libgit2 object the module holds lives in an Owned<> so no
// path leaks one; the library is initialised once per process.
#pragma once

#include <git2.h>

#include <memory>
#include <string>
#include <string_view>

namespace orvane::gitsync {

template <typename T, void (*Free)(T*)>
struct Freer {
  void operator()(T* object) const { Free(object); }
};

template <typename T, void (*Free)(T*)>
using Owned = std::unique_ptr<T, Freer<T, Free>>;

using Repository = Owned<git_repository, git_repository_free>;
using Reference = Owned<git_reference, git_reference_free>;
using Remote = Owned<git_remote, git_remote_free>;
using Index = Owned<git_index, git_index_free>;
using Commit = Owned<git_commit, git_commit_free>;
using Tree = Owned<git_tree, git_tree_free>;
using TreeEntry = Owned<git_tree_entry, git_tree_entry_free>;
using Signature = Owned<git_signature, git_signature_free>;
using StatusList = Owned<git_status_list, git_status_list_free>;
using ReferenceIterator = Owned<git_reference_iterator, git_reference_iterator_free>;
using TreeBuilder = Owned<git_treebuilder, git_treebuilder_free>;
using Diff = Owned<git_diff, git_diff_free>;
using Blob = Owned<git_blob, git_blob_free>;
using Object = Owned<git_object, git_object_free>;
using Odb = Owned<git_odb, git_odb_free>;

// Calls git_libgit2_init the first time (thread-safe); later calls do nothing.
void ensure_libgit2();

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
