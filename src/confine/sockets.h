// The watch's side of a command's sockets, where the kernel cannot keep
// them in (Landlock governs no connect() to a socket file, and before ABI 6
// no abstract name either): the command's filter (confine/mark.h) hands
// its connect(), bind() and addressed sends here, and the watch, outside
// the command's confinement, decides.
//   - connect(): made here on the command's behalf, on a duplicate of its
//     socket's descriptor, with the address read once from its memory: a
//     socket file is opened first (as the command names it: from its root,
//     or its working folder for a relative name) and admitted only when
//     what was opened is a socket lying in one of the command's own folders
//     (its activity folder, its temporary folder); it is then connected
//     through that open descriptor, so no other thread of the command can
//     swap the name or the file after the check. An abstract name is
//     admitted only when a process of the same command bound it. Anything
//     else is refused: EACCES for a file, EPERM for an abstract name.
//     Other families (TCP, UDP) connect as asked. A blocking socket's
//     connect that cannot finish at once is finished in the background: the
//     watch never waits on it, and answers when it is done (at most
//     kConnectBound).
//   - bind(): an abstract or automatic name is bound here and recorded as
//     the command's; a path goes on (Landlock decides where a socket file
//     may be made).
//   - sendto(), sendmsg(), sendmmsg() with an address on a unix datagram
//     socket: refused unless every address is admitted as for connect, then
//     the call goes on as the command made it. (The kernel reads the
//     address again then: a thread of the command that rewrites it in that
//     moment can send one datagram to a socket file or name outside. No
//     stream, and so no display, bus, terminal multiplexer or agent, is
//     reachable that way.)
// The command's processes must be dumpable for the watch to read them (a
// process that makes itself undumpable gets EACCES from every connect).
#pragma once

#include <poll.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "util/fd.h"

namespace orvane::confine {

inline constexpr std::chrono::seconds kConnectBound{120};

class SocketMediator {
 public:
  // `listener` from mark_as_command; `own` the folders whose socket files
  // the command may reach (made before: missing ones are left out).
  SocketMediator(Fd listener, const std::vector<std::filesystem::path>& own);

  // What the watch polls for: the listener first, then each connect in the
  // background (POLLOUT).
  std::vector<pollfd> polls() const;
  // How long the watch may wait before serve() is due again (-1: no limit).
  int timeout_ms() const;
  // Answers the notifications waiting (as `polls` said) and the connects
  // that finished or ran out of time. Never waits long: a notification that
  // vanished before it was read gives up after a few ms.
  void serve(const std::vector<pollfd>& ready);

 private:
  struct Pending {
    std::uint64_t id;
    Fd socket;
    Fd target;            // the socket file a unix address names through
    std::string address;  // a unix connect's, tried again; empty for TCP's
    std::chrono::steady_clock::time_point retry;
    std::chrono::steady_clock::time_point deadline;
  };
  void answer_one();
  void finish_pending();
  bool valid(std::uint64_t id) const;
  void reply(std::uint64_t id, long result, bool go_on = false) const;

  Fd listener_;
  std::vector<std::string> own_;         // canonical paths
  std::set<std::string> abstract_names_;  // bound by the command
  std::vector<Pending> pending_;
  bool hung_up_ = false;
  std::size_t notif_size_ = 0;
  std::size_t response_size_ = 0;
};

}  // namespace orvane::confine
