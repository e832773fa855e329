// libgit2, opened with the first repository operation. Linked, it and the
// libraries only it pulls in (TLS, SSH, GSSAPI, the HTTP parser) would be
// loaded and bound before every start of the program, and most starts never
// touch a repository.
#pragma once

#include <git2.h>
#include <git2/sys/odb_backend.h>

#include "util/result.h"

namespace orvane::gitsync {

// Every libgit2 function the module (and `orvane-cmd git`, which resolves
// revisions) calls, named without the "git_" prefix.
// A new call is one more line here; its type comes from libgit2's header.
// git_libgit2_init is not listed: the opening runs it, once.
#define ORVANE_GIT_FUNCTIONS(X) \
  X(blob_free) \
  X(blob_lookup) \
  X(blob_rawcontent) \
  X(blob_rawsize) \
  X(buf_dispose) \
  X(checkout_tree) \
  X(commit_create) \
  X(commit_free) \
  X(commit_id) \
  X(commit_lookup) \
  X(commit_message) \
  X(commit_parent) \
  X(commit_parentcount) \
  X(commit_tree) \
  X(commit_tree_id) \
  X(config_entry_free) \
  X(config_free) \
  X(config_get_bool) \
  X(config_get_entry) \
  X(diff_free) \
  X(diff_get_delta) \
  X(diff_index_to_workdir) \
  X(diff_num_deltas) \
  X(diff_tree_to_tree) \
  X(error_clear) \
  X(error_set_str) \
  X(error_last) \
  X(graph_descendant_of) \
  X(index_add) \
  X(index_add_bypath) \
  X(index_caps) \
  X(index_clear) \
  X(index_entrycount) \
  X(index_free) \
  X(index_get_byindex) \
  X(index_has_conflicts) \
  X(index_read) \
  X(index_read_tree) \
  X(index_remove_bypath) \
  X(index_update_all) \
  X(index_write) \
  X(index_write_tree) \
  X(index_write_tree_to) \
  X(libgit2_features) \
  X(libgit2_opts) \
  X(object_free) \
  X(object_id) \
  X(object_peel) \
  X(odb_add_backend) \
  X(odb_backend_data_alloc) \
  X(odb_exists) \
  X(odb_free) \
  X(odb_get_backend) \
  X(odb_hash) \
  X(odb_init_backend) \
  X(odb_num_backends) \
  X(odb_write) \
  X(oid_equal) \
  X(oid_fromstrn) \
  X(reference_create) \
  X(reference_delete) \
  X(reference_free) \
  X(reference_iterator_free) \
  X(reference_iterator_glob_new) \
  X(reference_lookup) \
  X(reference_name) \
  X(reference_name_to_id) \
  X(reference_next) \
  X(reference_next_name) \
  X(reference_symbolic_target) \
  X(reference_target) \
  X(reference_type) \
  X(remote_create) \
  X(remote_create_detached) \
  X(remote_create_with_opts) \
  X(remote_fetch) \
  X(remote_free) \
  X(remote_lookup) \
  X(remote_push) \
  X(remote_set_url) \
  X(remote_url) \
  X(repository_config_snapshot) \
  X(repository_free) \
  X(repository_hashfile) \
  X(repository_index) \
  X(repository_init_ext) \
  X(repository_item_path) \
  X(repository_odb) \
  X(repository_open_ext) \
  X(repository_path) \
  X(repository_set_head) \
  X(repository_workdir) \
  X(reset) \
  X(revert_commit) \
  X(revparse_single) \
  X(signature_free) \
  X(signature_now) \
  X(status_byindex) \
  X(status_list_entrycount) \
  X(status_list_free) \
  X(status_list_new) \
  X(tree_create_updated) \
  X(tree_entry_bypath) \
  X(tree_entry_filemode) \
  X(tree_entry_free) \
  X(tree_entry_id) \
  X(tree_entry_name) \
  X(tree_entry_type) \
  X(tree_entrycount) \
  X(tree_free) \
  X(tree_lookup) \
  X(tree_walk) \
  X(treebuilder_free) \
  X(treebuilder_new) \
  X(treebuilder_write)

// The functions of ORVANE_GIT_FUNCTIONS, found in the opened library.
struct GitLibrary {
#define ORVANE_GIT_MEMBER(name) decltype(&::git_##name) name = nullptr;
  ORVANE_GIT_FUNCTIONS(ORVANE_GIT_MEMBER)
#undef ORVANE_GIT_MEMBER
};

// Opens the library, finds every function and runs git_libgit2_init once, on
// whichever thread asks first, and keeps it for the rest of the run.
// Thread-safe. Error: "git: the git library could not be loaded: {cause}".
const Result<GitLibrary>& git_library();

// The opened library, for code past an entry point's ensure_libgit2()
// (owners.h), which has turned a failed opening into that entry point's
// error. Reached without that, when the library cannot be opened, it ends
// the program with the cause: a fault of the program, never of the student's
// folder.
const GitLibrary& git();

}  // namespace orvane::gitsync
