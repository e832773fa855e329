// Where the files the C library's name service reads lie. `/etc/resolv.conf`
// is often a link into /run (a resolver's stub file, a network manager's
// file); a process allowed to read only the system's folders would then find
// no resolver file and ask 127.0.0.1, which answers nothing.
#pragma once

#include <filesystem>
#include <vector>

namespace orvane::runtime {

// The files of /etc that name lookups read (resolv.conf, hosts,
// nsswitch.conf, host.conf, gai.conf), each where its links lead when that
// is outside the system's folders (kSystemFolders): where it is in a
// keeper's folder below /run (/run/systemd/resolve), that folder, since the
// keeper replaces the file whole when the network changes and a rule or a
// bind follows the file it was made on, not its name; elsewhere the file
// alone. Reads the links now; never fails.
std::vector<std::filesystem::path> name_service_reads();

}  // namespace orvane::runtime
