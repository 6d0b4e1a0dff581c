// SPDX-License-Identifier: GPL-3.0-or-later
// The COM-port map as a pure function over a faked file system, plus the real file system once.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>

#include "serial/ComPortMap.h"
#include "serial/PortProbe.h"
#include "tests/support/PtyPeer.h"
#include "tests/support/ScopedEnv.h"

namespace vt640 {
namespace {
namespace fs = std::filesystem;

// Answers from plain containers what ResolveComPort asks of a file system, so a case depends on
// its own rows and not on the devices of the machine running it. What a case leaves out counts as
// an answer too: no entry, no device, or no readable UART type.
class FakeFs : public PortFileSystem {
public:
    std::map<fs::path, MapEntry> entries;
    std::set<fs::path> devices;
    std::map<std::string, int> uartTypes;

    MapEntry Lookup(const fs::path& entry) const override {
        const auto it = entries.find(entry);
        // An unknown name gives a default MapEntry, which must stay distinct from Entry{true,
        // std::nullopt}. The first lets the built-in rule apply, as in BuiltInTtyS0; the second is
        // a dangling link and ends the search with no device, even if /dev/ttyS0 exists.
        return it == entries.end() ? MapEntry{} : it->second;
    }
    bool Exists(const fs::path& device) const override { return devices.contains(device); }
    // The key is the bare device name, such as ttyS0, not its path. nullopt means the type could
    // not be read and differs from 0: ttyS2 without a type is kept, while ttyS1 with type 0 is
    // expected to be not found.
    std::optional<int> UartType(const std::string& name) const override {
        const auto it = uartTypes.find(name);
        if (it == uartTypes.end()) return std::nullopt;
        return it->second;
    }
};

// Used only to build and compare keys in FakeFs, so the directory need not exist.
const fs::path kMap = "/home/op/.config/vt640-tool/ports";
// With the rule on, a number without a map entry falls back to a fixed device name. The table pins
// the ends of the ranges: 1 is ttyS0 and 32 is ttyS31, 33 is ttyUSB0 and 64 is ttyUSB31, 65 is
// ttyACM0, 97 is ttyAMA0, 129 is rfcomm0 and 160 is rfcomm31.
const PortMapConfig kWithRule{kMap, true};
const PortMapConfig kMapOnly{kMap, false};

using Entry = PortFileSystem::MapEntry;

// One row of the table: the number and configuration to resolve, the contents of the faked file
// system, and the device expected. The numbers run past both limits: 0 and 257 must give nothing,
// and 257 does so although its link and device are both there.
struct ResolveCase {
    // Becomes the last part of the test's name through the lambda at the end of the table, so it
    // must be unique and hold only letters, digits and underscores, as GoogleTest requires.
    const char* name;
    int n;
    PortMapConfig config;
    std::map<fs::path, Entry> entries;
    std::set<fs::path> devices;
    std::map<std::string, int> uartTypes;
    // nullopt means that no device may be returned, whatever the reason.
    std::optional<fs::path> expected;
};

class ResolveTest : public testing::TestWithParam<ResolveCase> {};

// Each case fills a fresh FakeFs, so no entry or device carries over from one row to the next.
TEST_P(ResolveTest, Resolves) {
    const ResolveCase& c = GetParam();
    FakeFs files;
    files.entries = c.entries;
    files.devices = c.devices;
    files.uartTypes = c.uartTypes;
    EXPECT_EQ(ResolveComPort(c.n, c.config, files), c.expected);
}

// Serves as link target, existing device and expected result at once, so the resolver must hand
// back the target as the file system reported it.
const fs::path kById = "/dev/serial/by-id/usb-FTDI-if00-port0";

// clang-format off: one case a line reads better as a table
INSTANTIATE_TEST_SUITE_P(
    Map, ResolveTest,
    testing::Values(
        ResolveCase{"LinkToAdapter",
                    5,
                    kWithRule,
                    {{kMap / "COM5", Entry{true, "/dev/ttyUSB0"}}},
                    {"/dev/ttyUSB0"},
                    {},
                    fs::path("/dev/ttyUSB0")},
        ResolveCase{"LinkBeatsBuiltIn",
                    1,
                    kWithRule,
                    {{kMap / "COM1", Entry{true, "/dev/ttyUSB3"}}},
                    {"/dev/ttyS0", "/dev/ttyUSB3"},
                    {{"ttyS0", 4}},
                    fs::path("/dev/ttyUSB3")},
        ResolveCase{"DanglingLinkIsNotFoundAndDoesNotFallThrough",
                    1,
                    kWithRule,
                    {{kMap / "COM1", Entry{true, std::nullopt}}},
                    {"/dev/ttyS0"},
                    {{"ttyS0", 4}},
                    std::nullopt},
        ResolveCase{"BuiltInTtyS0",
                    1,
                    kWithRule,
                    {},
                    {"/dev/ttyS0"},
                    {{"ttyS0", 4}},
                    fs::path("/dev/ttyS0")},
        ResolveCase{"BuiltInTtyS31",
                    32,
                    kWithRule,
                    {},
                    {"/dev/ttyS31"},
                    {{"ttyS31", 4}},
                    fs::path("/dev/ttyS31")},
        ResolveCase{"TtySWithoutUartIsNotFound",
                    2,
                    kWithRule,
                    {},
                    {"/dev/ttyS1"},
                    {{"ttyS1", 0}},
                    std::nullopt},
        ResolveCase{"TtySWithUnreadableTypeIsKept",
                    3,
                    kWithRule,
                    {},
                    {"/dev/ttyS2"},
                    {},
                    fs::path("/dev/ttyS2")},
        ResolveCase{"LinkToTtySWithoutUartIsNotFound",
                    7,
                    kWithRule,
                    {{kMap / "COM7", Entry{true, "/dev/ttyS3"}}},
                    {"/dev/ttyS3"},
                    {{"ttyS3", 0}},
                    std::nullopt},
        ResolveCase{"MissingBuiltInDevice", 4, kWithRule, {}, {}, {}, std::nullopt},
        ResolveCase{"Usb0", 33, kWithRule, {}, {"/dev/ttyUSB0"}, {}, fs::path("/dev/ttyUSB0")},
        ResolveCase{"Usb31", 64, kWithRule, {}, {"/dev/ttyUSB31"}, {}, fs::path("/dev/ttyUSB31")},
        ResolveCase{"Acm0", 65, kWithRule, {}, {"/dev/ttyACM0"}, {}, fs::path("/dev/ttyACM0")},
        ResolveCase{"Ama0", 97, kWithRule, {}, {"/dev/ttyAMA0"}, {}, fs::path("/dev/ttyAMA0")},
        ResolveCase{"Rfcomm0", 129, kWithRule, {}, {"/dev/rfcomm0"}, {}, fs::path("/dev/rfcomm0")},
        ResolveCase{
            "Rfcomm31", 160, kWithRule, {}, {"/dev/rfcomm31"}, {}, fs::path("/dev/rfcomm31")},
        ResolveCase{"NoBuiltInAbove160", 161, kWithRule, {}, {"/dev/ttyS0"}, {}, std::nullopt},
        ResolveCase{"LinkAbove160",
                    161,
                    kWithRule,
                    {{kMap / "COM161", Entry{true, kById}}},
                    {kById},
                    {},
                    kById},
        ResolveCase{"Com256ByLink",
                    256,
                    kWithRule,
                    {{kMap / "COM256", Entry{true, "/dev/pts/9"}}},
                    {"/dev/pts/9"},
                    {},
                    fs::path("/dev/pts/9")},
        ResolveCase{
            "MapOnlyIgnoresBuiltIn", 1, kMapOnly, {}, {"/dev/ttyS0"}, {{"ttyS0", 4}}, std::nullopt},
        ResolveCase{"MapOnlyUsesLinks",
                    1,
                    kMapOnly,
                    {{kMap / "COM1", Entry{true, "/dev/pts/3"}}},
                    {"/dev/pts/3"},
                    {},
                    fs::path("/dev/pts/3")},
        ResolveCase{"NoMapDirBuiltInOnly",
                    33,
                    PortMapConfig{fs::path(), true},
                    {},
                    {"/dev/ttyUSB0"},
                    {},
                    fs::path("/dev/ttyUSB0")},
        ResolveCase{"Zero", 0, kWithRule, {}, {"/dev/ttyS0"}, {}, std::nullopt},
        ResolveCase{"Above256",
                    257,
                    kWithRule,
                    {{kMap / "COM257", Entry{true, "/dev/pts/1"}}},
                    {"/dev/pts/1"},
                    {},
                    std::nullopt}),
    [](const testing::TestParamInfo<ResolveCase>& p) { return p.param.name; });
// clang-format on

TEST(ComName, DecimalWithoutLeadingZeros) {
    // One, two and three digits. The map entries in the table above are spelled the same way, from
    // COM1 to COM257.
    EXPECT_EQ(ComName(1), "COM1");
    EXPECT_EQ(ComName(12), "COM12");
    EXPECT_EQ(ComName(256), "COM256");
}

using EnvVar = test::ScopedEnv;

// Pins the order of precedence: VT640_PORTS_DIR first, then XDG_CONFIG_HOME, then HOME. Only the
// first is used as it stands and turns the built-in rule off; the other two get a subdirectory
// appended and leave the rule on.
TEST(PortMapConfig, FromEnvironment) {
    struct Case {
        // A null pointer stands for an unset variable and "" for one set to nothing. The fourth
        // case expects both to be treated alike.
        const char* portsDir;
        const char* xdg;
        const char* home;
        PortMapConfig expected;
    };
    const Case cases[] = {
        {"/tmp/ports", "/x", "/home/op", {"/tmp/ports", false}},
        {nullptr, "/x", "/home/op", {"/x/vt640-tool/ports", true}},
        {nullptr, nullptr, "/home/op", {"/home/op/.config/vt640-tool/ports", true}},
        {"", "", "/home/op", {"/home/op/.config/vt640-tool/ports", true}},
        // A relative XDG_CONFIG_HOME is ignored, as the XDG base-directory rules say.
        {nullptr, "relative/x", "/home/op", {"/home/op/.config/vt640-tool/ports", true}},
        {nullptr, nullptr, nullptr, {fs::path(), true}},
    };
    for (const Case& c : cases) {
        // All three variables are given for every case, the null ones included, so that a value
        // from the environment running the tests cannot decide the result. The objects must still
        // be in scope when FromEnvironment reads the variables.
        EnvVar a("VT640_PORTS_DIR", c.portsDir), b("XDG_CONFIG_HOME", c.xdg), h("HOME", c.home);
        const PortMapConfig got = PortMapConfig::FromEnvironment();
        EXPECT_EQ(got.mapDir, c.expected.mapDir) << (c.portsDir ? c.portsDir : "(unset)");
        EXPECT_EQ(got.builtInRule, c.expected.builtInRule);
    }
}

TEST(RealFileSystem, LinksAreFollowedToTheDevice) {
    test::PortMapDir ports;
    test::PtyPeer peer;
    ports.Link(3, peer.DevicePath());
    // The target is never created, which makes COM4 a dangling link.
    ports.Link(4, ports.Path() / "gone");
    const fs::path plain = ports.Path() / "COM6";
    // The temporary stream is destroyed at the end of the statement, so the file is written and
    // closed before anything looks at it.
    std::ofstream(plain) << "x";

    // Both sides name the device itself: the link in the map directory must be followed, not
    // returned.
    EXPECT_EQ(ResolveComPort(3), fs::canonical(peer.DevicePath()));
    EXPECT_EQ(ResolveComPort(4), std::nullopt);
    // COM5 has no entry at all. With the built-in rule on, 5 would mean /dev/ttyS4, so this also
    // relies on the rule being off for the test directory.
    EXPECT_EQ(ResolveComPort(5), std::nullopt);
    EXPECT_EQ(ResolveComPort(6), plain);  // a plain file stands for itself; the probe rejects it
}

TEST(ClassifyOpenError, ErrnoToState) {
    // Several errno values share a state, and 0 stands for an open that succeeded. EIO and EINVAL
    // are expected to end in the general Failed state.
    const std::pair<int, PortState> cases[] = {
        {0, PortState::Free},
        {ENOENT, PortState::Absent},
        {ENODEV, PortState::Absent},
        {ENXIO, PortState::Absent},
        {EBUSY, PortState::Busy},
        {EACCES, PortState::PermissionDenied},
        {EPERM, PortState::PermissionDenied},
        {ENOTTY, PortState::NotSerial},
        {EIO, PortState::Failed},
        {EINVAL, PortState::Failed},
    };
    // The errno goes into the message because EXPECT_EQ does not stop the loop, and several pairs
    // may fail in one run.
    for (const auto& [error, state] : cases)
        EXPECT_EQ(ClassifyOpenError(error), state) << "errno " << error;
}

}  // namespace
}  // namespace vt640
