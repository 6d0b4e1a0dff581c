// SPDX-License-Identifier: GPL-3.0-or-later
#include "serial/PortProbe.h"

#include <fcntl.h>
#include <sys/file.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "host/UniqueFd.h"
#include "serial/DeviceLock.h"

namespace vt640 {
namespace fs = std::filesystem;

PortState ClassifyOpenError(int error) {
    switch (error) {
        case 0:
            return PortState::Free;
        case ENOENT:
        case ENODEV:
        case ENXIO:
            return PortState::Absent;
        case EBUSY:
            return PortState::Busy;
        case EACCES:
        case EPERM:
            return PortState::PermissionDenied;
        case ENOTTY:
            return PortState::NotSerial;
        default:
            return PortState::Failed;
    }
}

std::string_view PortStateName(PortState state) {
    switch (state) {
        case PortState::Free:
            return "free";
        case PortState::Busy:
            return "busy";
        case PortState::StaleLock:
            return "stale lock";
        case PortState::PermissionDenied:
            return "permission denied";
        case PortState::Absent:
            return "absent";
        case PortState::NotSerial:
            return "not a serial device";
        case PortState::Failed:
            return "failed";
    }
    return "failed";
}

namespace {

ProbeResult Result(PortState state, const fs::path& device, int error, std::string detail) {
    return {state, device, error, std::move(detail)};
}

std::string ErrnoText(int error) {
    return std::system_category().message(error);
}

}  // namespace

ProbeResult ProbeDevice(const fs::path& device) {
    // O_NONBLOCK: a modem line without carrier must not hold the scan; O_NOCTTY: never become
    // our controlling terminal.
    UniqueFd fd(::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.Valid()) {
        const int error = errno;
        return Result(ClassifyOpenError(error), device, error, ErrnoText(error));
    }
    termios settings{};
    if (::tcgetattr(fd.Get(), &settings) != 0) {
        const int error = errno;
        return Result(PortState::NotSerial, device, error, ErrnoText(error));
    }

    // Only looked at: a live lock stays as it is, and so does a stale one until an open removes it.
    std::string note;
    if (const fs::path lockPath = LockFilePath(device); !lockPath.empty()) {
        const LockHolder holder = ReadLock(lockPath);
        switch (holder.kind) {
            case LockHolder::Kind::Live:
            case LockHolder::Kind::Unreadable:
                return Result(PortState::Busy, device, EBUSY, holder.Describe());
            case LockHolder::Kind::Stale:
                if (!holder.removable)
                    return Result(PortState::StaleLock, device, EBUSY, holder.Describe());
                note = holder.Describe();
                break;
            case LockHolder::Kind::None:
                if (::access(lockPath.parent_path().c_str(), W_OK) != 0)
                    return Result(PortState::PermissionDenied, device, EACCES,
                                  "cannot create " + lockPath.string());
                break;
        }
    }
    // Another open file of the device holds a flock: ours fails without waiting. Ours is gone
    // again with the descriptor.
    if (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK)
        return Result(PortState::Busy, device, EBUSY, DescribeFlockHolder(device));
    return Result(PortState::Free, device, 0, std::move(note));
}

ProbeResult ProbeComPort(int n, const PortMapConfig& config, const PortFileSystem& files) {
    const std::optional<fs::path> device = ResolveComPort(n, config, files);
    if (!device) return Result(PortState::Absent, {}, ENOENT, ComName(n) + " maps to no device");
    return ProbeDevice(*device);
}

}  // namespace vt640
