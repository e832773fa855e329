// What a later launch hands the running instance over the single-instance
// socket: its links as one JSON text, read whole until the sender closes,
// within a size and a time bound. Shared by every platform layer.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include "util/fd.h"
#include "util/result.h"

namespace orvane::shell {

// The single-instance socket's name in the data folder.
inline constexpr const char* kInstanceSocketName = "instance.sock";

// Where the single-instance socket of a data folder is bound and reached,
// whatever the length of the folder's path (a socket's address holds 108
// bytes, which a home named in Korean soon fills): the folder held open and
// a short address through that descriptor ("/proc/self/fd/7/instance.sock"),
// which names the socket in the folder while `folder` is held.
struct InstanceAddress {
  Fd folder;
  std::string path;
};

// The address of `data_dir`'s single-instance socket. Error: "{data_dir}:
// {strerror}" when the folder cannot be opened.
Result<InstanceAddress> instance_address(const std::string& data_dir);

// Withdraws `data_dir`'s single-instance socket as the program's end
// begins: its name goes, so a launch during the end finds no instance and
// starts itself (binding the name anew) rather than handing its links to
// an instance that will never show them. The caller then closes its
// listener, and never removes the name again: it may be the next
// instance's by then.
void withdraw_instance_socket(const std::string& data_dir);

// A message longer than this is not a launch's: it is dropped.
inline constexpr std::size_t kMaxHandedLinks = 64 * 1024;
// A sender that has not closed by then is not waited for any longer.
inline constexpr std::chrono::milliseconds kHandedLinksTime{2000};

// Reads the connection `fd` (blocking or not) until its sender closes, it
// fails, or `bound` has passed since the call; answers what was read, or
// nothing when more than kMaxHandedLinks bytes came. Does not close `fd`.
// Waits on the sender: never on the event loop's thread (util/main_thread.h:
// the program ends when it does).
std::optional<std::string> read_handed_links(int fd, std::chrono::milliseconds bound = kHandedLinksTime);

}  // namespace orvane::shell
