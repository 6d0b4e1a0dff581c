// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Whether a serial device could be opened now, and if not, why. Shared by the port scan and the
// command-line tool, so that both tell the same story about a port.

#include <filesystem>
#include <string>
#include <string_view>

#include "serial/ComPortMap.h"
#include "serial/DeviceLock.h"

namespace vt640 {

enum class PortState {
    Free,              // opened and closed again
    Busy,              // another program holds it (UUCP lock, flock, or an exclusive open)
    StaleLock,         // the lock file of a dead process, which we may not remove
    PermissionDenied,  // EACCES / EPERM: not in the dialout group, or similar
    Absent,            // the COM number maps to no device, or the device is gone
    NotSerial,         // opens, but is no terminal device
    Failed,            // any other reason; see the errno
};

struct ProbeResult {
    PortState state = PortState::Absent;
    std::filesystem::path device;  // empty when the COM number maps to nothing
    int error = 0;                 // errno behind the state, 0 when none
    std::string detail;            // one line for a person
    bool console = false;          // the device is an active kernel console

    // The scan lists every port but the absent ones; only a free one can become the selection.
    bool Listed() const { return state != PortState::Absent; }
};

// Whether the tty `name` (e.g. "ttyS0") with device number major:minor is an active kernel console,
// given the text of /sys/class/tty/console/active and of /proc/consoles.
bool IsConsoleOf(const std::string& name, unsigned major, unsigned minor,
                 const std::string& activeText, const std::string& consolesText);
// The same for a device on this machine.
bool IsConsole(const std::filesystem::path& device);

// errno of a failed open(2) -> state.
PortState ClassifyOpenError(int error);

// "free", "busy", "stale lock", "permission denied", "absent", "not a serial device", "failed".
std::string_view PortStateName(PortState state);

// Opens and closes the device without touching its line settings, so that probing a console
// port cannot disturb it. Reads the UUCP lock in every form and asks for a flock, but never takes
// a port or a lock file from its holder.
ProbeResult ProbeDevice(const std::filesystem::path& device);

// Resolves COM n through the map, then probes it.
ProbeResult ProbeComPort(int n, const PortMapConfig& config, const PortFileSystem& fs);
inline ProbeResult ProbeComPort(int n) {
    return ProbeComPort(n, PortMapConfig::FromEnvironment(), SystemFileSystem());
}

}  // namespace vt640
