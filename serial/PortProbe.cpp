// SPDX-License-Identifier: GPL-3.0-or-later
#include "serial/PortProbe.h"

#include <fcntl.h>
#include <termios.h>

#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QStandardPaths>
#include <array>
#include <cerrno>
#include <system_error>

#include "serial/UniqueFd.h"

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

fs::path LockFilePath(const fs::path& device) {
    // Must pick the same file as QSerialPort does, or the probe would not see its locks: the name
    // without "/dev/", slashes as underscores, in the first readable directory of this list that
    // holds the file already or is writable.
    std::string name = device.string();
    if (name.starts_with("/dev/")) name.erase(0, 5);
    for (char& c : name)
        if (c == '/') c = '_';
    const QString fileName = QStringLiteral("/LCK..") + QString::fromStdString(name);

    static const std::array<QString, 8> kFixedDirs = {QStringLiteral("/var/lock"),
                                                      QStringLiteral("/etc/locks"),
                                                      QStringLiteral("/var/spool/locks"),
                                                      QStringLiteral("/var/spool/uucp"),
                                                      QStringLiteral("/tmp"),
                                                      QStringLiteral("/var/tmp"),
                                                      QStringLiteral("/var/lock/lockdev"),
                                                      QStringLiteral("/run/lock")};
    auto usable = [&](const QString& dir) {
        const QFileInfo info(dir);
        return info.isReadable() && (QFile::exists(dir + fileName) || info.isWritable());
    };
    for (const QString& dir : kFixedDirs)
        if (usable(dir)) return fs::path((dir + fileName).toStdString());
    const QString temp = QStandardPaths::writableLocation(QStandardPaths::TempLocation);
    if (usable(temp)) return fs::path((temp + fileName).toStdString());
    return {};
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

    const fs::path lockPath = LockFilePath(device);
    if (lockPath.empty()) return Result(PortState::Free, device, 0, "no lock directory usable");
    QLockFile lock(QString::fromStdString(lockPath.string()));
    if (!lock.tryLock(0)) {
        switch (lock.error()) {
            case QLockFile::LockFailedError: {
                qint64 pid = 0;
                QString host, app;
                std::string detail = "locked in " + lockPath.string();
                if (lock.getLockInfo(&pid, &host, &app))
                    detail += " by " + app.toStdString() + " (pid " + std::to_string(pid) + ")";
                return Result(PortState::Busy, device, EBUSY, std::move(detail));
            }
            case QLockFile::PermissionError:
                return Result(PortState::PermissionDenied, device, EACCES,
                              "cannot create " + lockPath.string());
            default:
                return Result(PortState::Failed, device, 0, "cannot lock " + lockPath.string());
        }
    }
    return Result(PortState::Free, device, 0, "");
}

ProbeResult ProbeComPort(int n, const PortMapConfig& config, const PortFileSystem& files) {
    const std::optional<fs::path> device = ResolveComPort(n, config, files);
    if (!device) return Result(PortState::Absent, {}, ENOENT, ComName(n) + " maps to no device");
    return ProbeDevice(*device);
}

}  // namespace vt640
