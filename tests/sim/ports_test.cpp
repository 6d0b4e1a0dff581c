// SPDX-License-Identifier: GPL-3.0-or-later
// The module's end of the cable: the pseudo-terminal and its COMn link in the map directory.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "host/ModuleLink.h"
#include "sim/PortMap.h"
#include "sim/PseudoTerminal.h"
#include "tests/support/TempDir.h"

namespace vt640::sim {
namespace {

namespace fs = std::filesystem;

using vt640::test::TempDir;

TEST(MapDirectory, FollowsTheEnvironmentInOrder) {
    struct Case {
        MapEnvironment env;
        const char* expected;
    };
    const Case cases[] = {
        {{"/tmp/ports", "/xdg", "/home/u"}, "/tmp/ports"},
        {{std::nullopt, "/xdg", "/home/u"}, "/xdg/vt640-tool/ports"},
        {{"", "/xdg", "/home/u"}, "/xdg/vt640-tool/ports"},
        {{std::nullopt, "", "/home/u"}, "/home/u/.config/vt640-tool/ports"},
        {{std::nullopt, "relative/xdg", "/home/u"}, "/home/u/.config/vt640-tool/ports"},
        {{std::nullopt, std::nullopt, "/home/u"}, "/home/u/.config/vt640-tool/ports"},
    };
    for (const auto& c : cases) EXPECT_EQ(MapDirectory(c.env), fs::path(c.expected));
    EXPECT_THROW(MapDirectory({}), std::runtime_error);
}

TEST(ComLink, LinksWhileItLivesAndRemovesOnlyItsOwnLink) {
    TempDir dir;
    const fs::path ports = dir.path() / "made" / "on" / "demand";
    {
        ComLink link(ports, 7, "/dev/null");
        EXPECT_EQ(link.path(), ports / "COM7");
        EXPECT_EQ(fs::read_symlink(ports / "COM7"), "/dev/null");
        // Someone else's live link is never taken over.
        EXPECT_THROW(ComLink(ports, 7, "/dev/zero"), std::runtime_error);
    }
    EXPECT_FALSE(fs::exists(fs::symlink_status(ports / "COM7")));

    // Replaced meanwhile by someone else: left alone.
    {
        ComLink link(ports, 8, "/dev/null");
        fs::remove(ports / "COM8");
        fs::create_symlink("/dev/zero", ports / "COM8");
    }
    EXPECT_EQ(fs::read_symlink(ports / "COM8"), "/dev/zero");
    EXPECT_EQ(std::distance(fs::directory_iterator(ports), fs::directory_iterator()), 1)
        << "no temporary left";
}

TEST(ComLink, ReplacesALinkLeftDanglingByAKilledModule) {
    TempDir dir;
    fs::create_symlink("/dev/pts/no-such-terminal", dir.path() / "COM1");
    ComLink link(dir.path(), 1, "/dev/null");
    EXPECT_EQ(fs::read_symlink(dir.path() / "COM1"), "/dev/null");
}

TEST(ComLink, AModulesLinkCountsOnlyWhileAModuleHasItsPid) {
    TempDir dir;
    // Our own pid and a descriptor that exists: alive, but no module, as when a killed module's
    // pid has gone to another program.
    fs::create_symlink(vt640::ModuleLinkTarget(::getpid(), 0), dir.path() / "COM1");
    ASSERT_TRUE(fs::exists(dir.path() / "COM1"));
    ComLink link(dir.path(), 1, "/dev/null");
    EXPECT_EQ(fs::read_symlink(dir.path() / "COM1"), "/dev/null");

    const std::pair<const char*, std::optional<pid_t>> texts[] = {
        {"/proc/812/fd/5", 812},           {"/proc/812/fd/", std::nullopt},
        {"/proc/self/fd/5", std::nullopt}, {"/dev/pts/5", std::nullopt},
        {"proc/812/fd/5", std::nullopt},   {"/proc/812/fd/5/x", std::nullopt},
    };
    for (const auto& [text, pid] : texts) EXPECT_EQ(vt640::ModuleLinkPid(text), pid) << text;
}

TEST(PseudoTerminal, SeesThePeersBaudRateAndHangsUpOnIt) {
    PseudoTerminal pty;
    const UniqueFd peerFd(::open(pty.slavePath().c_str(), O_RDWR | O_NOCTTY));
    ASSERT_TRUE(peerFd.Valid());
    const int peer = peerFd.Get();
    // Nothing is set before the far end sets it: the kernel's defaults, as on a real device.
    termios fresh{};
    ASSERT_EQ(::tcgetattr(peer, &fresh), 0);
    EXPECT_NE(fresh.c_lflag & ICANON, 0u);
    EXPECT_NE(fresh.c_iflag & IXON, 0u);
    for (auto [speed, baud] : {std::pair{B2400, 2400u}, {B19200, 19200u}, {B57600, 57600u}}) {
        termios t{};
        ASSERT_EQ(::tcgetattr(peer, &t), 0);
        ::cfmakeraw(&t);  // as the tool sets its port
        ::cfsetspeed(&t, speed);
        ASSERT_EQ(::tcsetattr(peer, TCSANOW, &t), 0);
        EXPECT_EQ(pty.PeerBaud(), baud);
    }
    // Bytes pass unchanged once the far end has made the line raw.
    const std::uint8_t frame[] = {0x02, 0x0D, 0x0A, 0x11, 0x7F, 0x0D};
    ASSERT_EQ(::write(pty.master(), frame, sizeof frame), static_cast<ssize_t>(sizeof frame));
    std::uint8_t back[16] = {};
    pollfd p{peer, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 1000), 1);
    ASSERT_EQ(::read(peer, back, sizeof back), static_cast<ssize_t>(sizeof frame));
    EXPECT_EQ(std::vector<std::uint8_t>(back, back + sizeof frame),
              std::vector<std::uint8_t>(frame, frame + sizeof frame));

    pty.HangUp();
    EXPECT_EQ(pty.PeerBaud(), std::nullopt);
    p = {peer, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 1000), 1);
    EXPECT_NE(p.revents & (POLLHUP | POLLERR), 0) << "the peer sees the cable pulled";
}

}  // namespace
}  // namespace vt640::sim
