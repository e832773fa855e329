// The static preview server: a small HTTP/1.1 server on 127.0.0.1 that
// serves one folder (the root) without caching, adds the page script to every
// HTML page it sends, and answers the root's change stamp at
// /__orvane/stamp so that the script can reload the page after a change.
//
// One request per connection. Requests are read by the server's own loop
// (util/request_server), all connections at once. The loop answers a request
// itself when that cannot wait long (an error page, a redirect, a page up to
// 64 KiB, another file up to 1 MiB, sent without blocking); the change stamp,
// larger files and paths through links are answered by a task. A server
// runs until the process ends. The
// root can be re-pointed while it runs: each request copies it once, under
// the read lock, so a request that has started finishes with the root it
// read.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "util/inside.h"
#include "util/result.h"

namespace orvane::preview {

// The root as a request uses it: the path as set, the folder it lies in,
// held open since the root was set (null when it could not be opened), and
// the root's way below that folder. Every file is reached below the held
// folder's descriptor, so a name swapped for a link meanwhile never leads a
// request outside.
struct RootPaths {
  std::filesystem::path path;
  std::shared_ptr<const inside::Folder> within;
  std::filesystem::path relative;
};

// The served folder, shared by the handle, the accept loop and every
// connection's task.
struct SharedRoot {
  mutable std::shared_mutex mutex;
  std::filesystem::path path;
  std::shared_ptr<const inside::Folder> within;  // see RootPaths
  std::filesystem::path relative;

  // A copy taken under the read lock.
  std::filesystem::path get() const;
  RootPaths paths() const;
  // Re-points the server: the next request uses `folder`, reached below
  // `within` (the activity folder holding it; empty or not above it: the
  // folder itself is held). Opens that folder first, then takes the write
  // lock.
  void set(std::filesystem::path folder, const std::filesystem::path& within = {});
};

// The handle of one running server. Dropping it does not stop the server.
struct Server {
  std::shared_ptr<SharedRoot> root;
  std::uint16_t port = 0;
};

// The page script added to every HTML page (301 bytes, no line break).
extern const std::string_view kPageScript;

// Binds 127.0.0.1:0, starts the server's loop and answers the handle; the
// root is reached below `within` as SharedRoot::set says. Errors:
// "listen 127.0.0.1:0: {strerror}", "getsockname: {strerror}",
// "start thread preview: {strerror}".
Result<Server> start(std::filesystem::path root, const std::filesystem::path& within = {});

// Serves one accepted connection (`connection` is closed when it returns):
// reads one request head, answers it and closes. Never fails; a peer that
// closes, sends nothing for 10 s, or a file that cannot be read ends the
// connection without a reply.
void handle(int connection, const SharedRoot& root, std::uint16_t port);

// Writes one complete reply: the head (status line with the standard reason
// phrase, an empty one for a status that has none, Content-Type,
// Content-Length of `body`, Cache-Control: no-store, Connection: close) and,
// unless `head_only`, the body. Answers the first write failure.
Status respond(int connection, std::uint16_t status, std::string_view content_type, std::string_view body,
               bool head_only);

// A 64-bit value that changes when the path, size or modification time of an
// entry under the root changes: entries by lstat, depth first, the root first,
// at most 8 levels below it and 5,000 entries; hidden names, "venv", "dist",
// "build", "__pycache__" and "node_modules" below the root are left out.
// Never fails: what cannot be read adds nothing. The walk goes by
// descriptor from the held folder, links not followed.
std::uint64_t stamp(const RootPaths& root);

// The Content-Type for `path` by its extension, compared without regard to
// ASCII case; "application/octet-stream" when unknown or absent.
std::string_view mime(const std::filesystem::path& path);

// `page` with the page script inserted before its last "</body>" (any ASCII
// case), or appended when it has none. Added every time.
std::string inject(std::string_view page);

// "&", "<", ">" and '"' escaped for HTML; single quotes stay.
std::string html_escape(std::string_view text);

}  // namespace orvane::preview
