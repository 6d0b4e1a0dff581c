// SPDX-License-Identifier: GPL-3.0-or-later
// The line as other programs, the kernel or a plug-in left it: whatever the starting settings,
// every reply arrives, software flow control is off while the port is open, and hardware flow
// control stays as it was.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/ReplyFrame.h"
#include "serial/SerialLink.h"
#include "tests/serial/LinkTestSupport.h"
#include "tests/support/PtyPeer.h"

namespace vt640 {
namespace {

struct Start {
    const char* name;
    void (*arrange)(termios& t);
};

const Start kStarts[] = {
    {"KernelDefaults", [](termios&) {}},
    {"Raw", [](termios& t) { ::cfmakeraw(&t); }},
    {"IxonOnly",
     [](termios& t) {
         ::cfmakeraw(&t);
         t.c_iflag |= IXON;
     }},
    {"AllSoftwareFlowControl", [](termios& t) { t.c_iflag |= IXON | IXOFF | IXANY; }},
    {"HardwareFlowControl", [](termios& t) { t.c_cflag |= CRTSCTS; }},
};

struct Sent {
    Reading reading;
    std::uint8_t pos1;  // the module's address character
};

// Replies whose checksum (byte 9) is XON 0x11 or XOFF 0x13, and a few others.
const Sent kReplies[] = {
    {{0, 0, false, false}, 'A'},  {{0, 2, false, false}, 'A'},   {{1, 1, false, false}, 'A'},
    {{2, 0, false, false}, 'A'},  {{17, 0, false, false}, 'A'},  {{32, 0, false, false}, 'A'},
    {{17, 0, false, false}, 'B'}, {{1234, 2, false, true}, 'A'}, {{99999, 0, true, true}, 'C'},
    {{0, 0, false, false}, 0x60},
};

class LineSettings : public testing::TestWithParam<Start> {};

TEST_P(LineSettings, EveryReplyArrivesAndOnlyHardwareFlowControlIsKept) {
    test::PortMapDir ports;
    test::PtyPeer peer;
    ports.Link(3, peer);
    termios start = peer.LineSettings();
    GetParam().arrange(start);
    peer.SetLineSettings(start);
    const termios before = peer.LineSettings();

    test::FakePanel panel;
    SerialLink link{panel};
    link.ScanComPorts();
    link.Button3Click();
    ASSERT_TRUE(link.HasPort()) << (panel.messages.empty() ? ""
                                                           : panel.messages[0].text.toStdString());

    const termios open = peer.LineSettings();
    EXPECT_EQ(open.c_iflag & (IXON | IXOFF | IXANY), 0u);
    EXPECT_EQ(open.c_cflag & CRTSCTS, before.c_cflag & CRTSCTS);

    std::vector<Reading> want;
    bool xon = false, xoff = false;
    for (const Sent& s : kReplies) {
        const ReplyFrameBytes frame = BuildReplyFrame(s.reading, s.pos1);
        xon = xon || frame[9] == 0x11;
        xoff = xoff || frame[9] == 0x13;
        peer.Write(frame);
        want.push_back(s.reading);
    }
    ASSERT_TRUE(xon && xoff) << "the table lost its XON and XOFF checksums";
    EXPECT_TRUE(test::SpinUntil([&] { return panel.readings.size() >= want.size(); }));
    EXPECT_EQ(panel.readings, want);

    // Our output is not held by a received XOFF either.
    const std::vector<std::uint8_t> frame = {0x02, 0x52, 0x44, 0x53, 0x41, 0x2A, 0x0D};
    peer.Write(std::vector<std::uint8_t>{0x13});
    test::SpinFor(std::chrono::milliseconds(20));
    link.SendFrame(frame);
    EXPECT_EQ(peer.Read(frame.size(), std::chrono::seconds(2)), frame);

    link.Button3Click();  // closed: the line is as it was found
    const termios after = peer.LineSettings();
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
}

INSTANTIATE_TEST_SUITE_P(Start, LineSettings, testing::ValuesIn(kStarts),
                         [](const testing::TestParamInfo<Start>& p) { return p.param.name; });

}  // namespace
}  // namespace vt640
