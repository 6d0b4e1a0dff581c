// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/Link.h"

#include <grp.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <algorithm>
#include <array>
#include <cerrno>
#include <vector>

#include "cli/Console.h"

namespace vt640::cli {
namespace {

std::string GroupName(gid_t gid) {
    std::array<char, 4096> buf{};
    group g{};
    group* found = nullptr;
    if (getgrgid_r(gid, &g, buf.data(), buf.size(), &found) != 0 || found == nullptr)
        return "gid " + std::to_string(gid);
    return found->gr_name;
}

bool ProcessHasGroup(gid_t gid) {
    if (getegid() == gid) return true;
    const int n = getgroups(0, nullptr);
    if (n <= 0) return false;
    std::vector<gid_t> groups(static_cast<std::size_t>(n));
    const int got = getgroups(n, groups.data());
    for (int i = 0; i < got; ++i)
        if (groups[static_cast<std::size_t>(i)] == gid) return true;
    return false;
}

}  // namespace

std::string PermissionFixText(const AccessFacts& f) {
    if (f.group.empty()) return "ask the administrator for read and write access to " + f.path;
    if (!f.groupMayWrite)
        return "its group '" + f.group + "' may not write " + f.path +
               " either; ask the administrator for access (a udev rule)";
    if (f.inGroupNow)
        return "you are in the group '" + f.group + "' that owns " + f.path +
               ", yet access is refused; ask the administrator";
    return "add your user to the group '" + f.group + "' that owns " + f.path +
           " (sudo usermod -aG " + f.group + " $USER), then log out and in again";
}

std::string PermissionFix(const std::filesystem::path& device) {
    std::filesystem::path refusing = device;
    // The device is open to us: then it was the lock directory that refused.
    if (::access(device.c_str(), R_OK | W_OK) == 0) {
        const auto lock = LockFilePath(device);
        if (!lock.empty()) refusing = lock.parent_path();
    }
    struct stat st {};
    if (::stat(refusing.c_str(), &st) != 0) return PermissionFixText({refusing.string()});
    return PermissionFixText({refusing.string(), GroupName(st.st_gid), (st.st_mode & S_IWGRP) != 0,
                              ProcessHasGroup(st.st_gid)});
}

std::string DescribeFailure(const std::string& name, const ProbeResult& probe) {
    // A stale lock's text names itself ("stale lock of dead pid ..."): no state word before it.
    std::string text = name;
    if (probe.state != PortState::StaleLock || probe.detail.empty())
        text += ": " + std::string(PortStateName(probe.state));
    if (!probe.detail.empty()) text += ": " + probe.detail;
    if (probe.state == PortState::PermissionDenied) text += "; " + PermissionFix(probe.device);
    return text;
}

int WithPortErrorsReported(const std::function<int()>& run) {
    try {
        return run();
    } catch (const PortError& e) {
        PrintError(e.what());
        return kExitPortError;
    }
}

OpenedLink OpenLink(const LinkOptions& o, ComPort::Callbacks callbacks) {
    std::filesystem::path device = o.port.path;
    std::string name = o.port.path;
    if (o.port.comNumber != 0) {
        name = ComName(o.port.comNumber);
        const auto resolved = ResolveComPort(o.port.comNumber);
        if (!resolved)
            throw PortError(name + ": absent: maps to no device (vt640ctl ports lists the map)");
        device = *resolved;
        name += " (" + device.string() + ")";
    }

    // The probe tells absent, busy, refused and "no terminal" apart, which Qt does not.
    if (ProbeResult probe = ProbeDevice(device); probe.state != PortState::Free)
        throw PortError(DescribeFailure(name, probe));

    ComPort::OpenResult r = ComPort::Open(device, o.baud, std::move(callbacks));
    switch (r.status) {
        case ComPort::OpenStatus::Opened:
            return {std::move(r.port), name};
        case ComPort::OpenStatus::SettingsRefused:
            throw PortError(name + ": line settings refused (" + std::to_string(o.baud) +
                            " 8N1): " + r.detail.toStdString());
        case ComPort::OpenStatus::NotOpened:
            break;
    }
    // Taken between the probe and the open: ask again why.
    ProbeResult probe = ProbeDevice(device);
    if (probe.state == PortState::Free) {
        probe.state = PortState::Failed;
        probe.detail = r.detail.toStdString();
    }
    throw PortError(DescribeFailure(name, probe));
}

void DrainOutput(ComPort& port, const std::string& name, std::size_t bytes,
                 std::chrono::milliseconds timeout) {
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        int driver = 0;
        const bool driverKnown = ::ioctl(port.Handle(), TIOCOUTQ, &driver) == 0;
        if (port.QueuedForWrite() == 0 && (!driverKnown || driver == 0)) break;
        if (clock.elapsed() > timeout.count())
            throw PortError(name + ": the frame was not sent within " +
                            std::to_string(timeout.count()) + " ms (line held by flow control?)");
        QThread::msleep(1);
    }
    // The driver's queue does not count the UART's FIFO, and a USB adapter holds bytes of its own:
    // wait for the transmitter, then for the frame's time on the wire (10 bits a byte) and a
    // margin.
    ::tcdrain(port.Handle());
    const auto baud = static_cast<std::size_t>(std::max<std::int32_t>(port.BaudRate(), 1));
    const auto wire = static_cast<unsigned long>(bytes * 10 * 1000 / baud);
    QThread::msleep(wire + 20);
}

}  // namespace vt640::cli
