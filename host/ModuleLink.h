// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The COM link of a virtual module leads through the module's own descriptor of its
// pseudo-terminal, /proc/<pid>/fd/<n>, not to /dev/pts/<k> itself. So the link leads somewhere
// only while that module lives: once it is killed, the next program to open a pseudo-terminal may
// be handed the same /dev/pts/<k>, but the link now dangles and the map reports the COM number
// absent instead of leading into that program's terminal.
//
// A process that reuses the dead module's pid does not revive the link: it counts only while the
// process behind it is a vt640-sim.

#include <sys/types.h>

#include <filesystem>
#include <optional>

namespace vt640 {

// The link text for descriptor `fd` of process `pid`.
std::filesystem::path ModuleLinkTarget(pid_t pid, int fd);

// The pid of a module link's text; none for any other link (a user's link to a device).
std::optional<pid_t> ModuleLinkPid(const std::filesystem::path& linkText);

// Whether `pid` is a running vt640-sim.
bool ModuleAlive(pid_t pid);

}  // namespace vt640
