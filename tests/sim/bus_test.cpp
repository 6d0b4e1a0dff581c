// SPDX-License-Identifier: GPL-3.0-or-later
// The bus: who answers, when, at which baud rate, and with which faults. The PC's side decodes
// every reply with the protocol core's own assembler.

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

#include "../unit/hex.h"
#include "protocol/Commands.h"
#include "protocol/ReplyFrame.h"
#include "rig.h"
#include "tests/support/GoldenFrames.h"

namespace vt640::sim {
namespace {

using namespace std::chrono_literals;
using test::Rig;
using vt640::test::Hex;
using vt640::test::HexBytes;

// Drives the simulated bus through a Rig, which plays the PC at the other end of the line: command
// frames go in, time moves on in exact steps, and the written bytes, their times and the trace are
// checked. Writes and trace pile up over a test, so several tests take a count before a step and
// compare it afterwards. The baud rate is held both at the module and on the line, and where the
// line's rate is known the two must agree for a frame to be heard.
BusOptions Modules(std::vector<ModuleAtRate> numbers) {
    BusOptions o;
    o.modules = std::move(numbers);
    return o;
}

// Splits a copy of the trace as it stands, so call it after the last step that is to be checked.
std::vector<std::string> TraceLines(const Rig& rig) {
    std::vector<std::string> lines;
    std::istringstream in(rig.traceText.str());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(Bus, ReadReplyIsTheFrameThePanelDecodes) {
    Rig rig;
    // A factory module samples every 100 ms, so one second gives it about ten equal samples,
    // enough for the stable flag in the expected reply.
    rig.Wait(1s);
    rig.Send(ReadCommand(0));
    ASSERT_EQ(rig.line.writes.size(), 1u);
    EXPECT_EQ(HexBytes(rig.line.writes[0]), golden::kReply1234Stable);
    EXPECT_EQ(rig.Readings(), (std::vector<Reading>{{1234, 2, false, true}}));
}

TEST(Bus, EachModuleAnswersOnlyItsOwnAddress) {
    Rig rig(Modules({1, 2, 5}));
    rig.Wait(1s);
    // The k-th module on the bus weighs k times the load, so the replies tell them apart.
    for (auto [row, value, address] :
         {std::tuple{0, 1234u, 'A'}, {1, 2468u, 'B'}, {4, 3702u, 'E'}}) {
        const std::size_t before = rig.line.writes.size();
        EXPECT_EQ(rig.Ask(ReadCommand(row)), (std::vector<Reading>{{value, 2, false, true}}))
            << "row " << row;
        // One new write means that no second module answered as well. Rows start at 0, so row 4
        // asks module 5, whose address letter is 'E'.
        ASSERT_EQ(rig.line.writes.size(), before + 1);
        EXPECT_EQ(rig.line.writes.back()[1], address);
    }
    for (int row : {2, 31, -1}) EXPECT_TRUE(rig.Ask(ReadCommand(row)).empty()) << "row " << row;
}

TEST(Bus, SettingsWithoutAddressReachEveryModule) {
    Rig rig(Modules({1, 2}));
    rig.Send(AdSampleSetCommand(3));
    rig.Send(DelaySetCommand(7));
    for (std::size_t i = 0; i < 2; ++i) {
        // module(i) counts positions on the bus, not module numbers. Row 3 of the sample list is
        // code 4, while a delay row is the delay in milliseconds.
        EXPECT_EQ(rig.bus.module(i).settings().sampleCode, 4);
        EXPECT_EQ(rig.bus.module(i).settings().delayMs, 7);
    }
    rig.Send(StartZeroPointSetCommand(1, 0, 1));  // addressed: module 2 alone
    EXPECT_EQ(rig.bus.module(0).settings().point, 2);
    EXPECT_EQ(rig.bus.module(1).settings().point, 1);
}

TEST(Bus, HearsAndAnswersOnlyAtItsOwnBaudRate) {
    Rig rig;
    rig.Wait(1s);
    rig.line.baud = 19200;
    EXPECT_TRUE(rig.Ask(ReadCommand(0)).empty());
    rig.Send(AdSampleSetCommand(3));
    EXPECT_EQ(rig.bus.module(0).settings().sampleCode, 2) << "a frame at the wrong rate is noise";

    rig.line.baud = 9600;
    ASSERT_EQ(rig.Ask(ReadCommand(0)).size(), 1u);
    rig.Send(BaudrateSetCommand(3));  // 19200, at once
    EXPECT_TRUE(rig.Ask(ReadCommand(0)).empty());
    rig.line.baud = 19200;
    EXPECT_EQ(rig.Ask(ReadCommand(0)).size(), 1u);

    rig.line.baud.reset();  // a line whose speed cannot be read counts as matching
    EXPECT_EQ(rig.Ask(ReadCommand(0)).size(), 1u);
    const auto lines = TraceLines(rig);
    // A frame at the wrong rate still leaves a trace line, with the rate the line had. This one
    // comes from the first question, asked at 19200 while the module was at 9600.
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
        return l.find("RDS module 1 (not heard: line at 19200 baud)") != std::string::npos;
    }));
}

TEST(Bus, AutoSendRepliesEverySamplePeriodUntilTheNextCommand) {
    for (auto [row, period] : {std::pair{1, 100ms}, {3, 25ms}, {0, 200ms}}) {
        Rig rig;
        rig.Send(AdSampleSetCommand(row));
        rig.Wait(1s);
        rig.Send(AutoSendCommand(0));
        const std::size_t first = rig.line.writes.size();
        rig.Wait(2s);
        const std::size_t sent = rig.line.writes.size() - first;
        // Counting starts after the command, so 2 s give 20 replies at 100 ms, 80 at 25 ms and 10
        // at 200 ms.
        EXPECT_EQ(sent, static_cast<std::size_t>(2s / period)) << "row " << row;
        for (std::size_t i = first + 1; i < rig.line.times.size(); ++i)
            EXPECT_EQ(rig.line.times[i] - rig.line.times[i - 1], period);
        EXPECT_EQ(rig.Readings().size(), sent);
        EXPECT_TRUE(rig.bus.autoSending(0));

        // Zero span writes no reply of its own, so the count below must stand still from here on.
        rig.Send(ZeroSpanCommand(0));
        EXPECT_FALSE(rig.bus.autoSending(0));
        rig.Wait(1s);
        EXPECT_EQ(rig.line.writes.size() - first, sent) << "nothing after the next command";
    }
}

TEST(Bus, AutoSendToAnotherModuleLeavesThisOneQuiet) {
    Rig rig;
    rig.Send(AutoSendCommand(1));
    rig.Wait(1s);
    EXPECT_TRUE(rig.line.writes.empty());
}

TEST(Bus, ReplyWaitsForTheDelayAndABusyModuleSkipsARead) {
    Rig rig;
    rig.Send(DelaySetCommand(13));
    rig.Wait(1s);
    const TimePoint asked = rig.now;
    rig.Send(ReadCommand(0));
    rig.Wait(5ms);
    // At 5 ms the first reply is still 8 ms away. This second question is dropped, not queued, so
    // the wait below ends with a single write.
    rig.Send(ReadCommand(0));  // still waiting to answer the first
    rig.Wait(100ms);
    ASSERT_EQ(rig.line.writes.size(), 1u);
    EXPECT_EQ(rig.line.times[0] - asked, 13ms);
    EXPECT_NE(rig.traceText.str().find("busy, no reply"), std::string::npos);
}

TEST(Bus, ReceiverSkipsNoiseBrokenFramesAndBadChecksums) {
    Rig rig;
    rig.Wait(1s);
    // Noise, a frame broken off by an STX, a bad checksum, a short frame, then a read split in
    // three.
    rig.SendBytes(Hex("41 0D 55 02 52 44"));
    // The leading 02 cuts off the 02 52 44 left over from the line above. In the next frame 52 44
    // 53 41 add up to 12A hex, so the matching check byte is 2A and 2B is off by one.
    rig.SendBytes(Hex("02 52 44 53 41 2B 0D 02 52 44 41 0D"));
    EXPECT_TRUE(rig.line.writes.empty());
    rig.SendBytes(Hex("02 52 44"));
    rig.SendBytes(Hex("53 41"));
    rig.SendBytes(Hex("2A 0D"));
    EXPECT_EQ(rig.Readings().size(), 1u);

    const auto lines = TraceLines(rig);
    std::vector<std::string> rx;
    for (const auto& l : lines)
        if (l.find("\trx\t") != std::string::npos) rx.push_back(l.substr(l.find("\trx\t") + 4));
    // The bytes before the first STX get no entry, and the frame sent in three pieces gets one,
    // like a frame sent whole.
    EXPECT_EQ(rx, (std::vector<std::string>{"02 52 44\tbroken: no CR",
                                            "02 52 44 53 41 2B 0D\tinvalid: checksum",
                                            "02 52 44 41 0D\tinvalid: length 5",
                                            std::string(golden::kRead) + "\tRDS module 1"}));
}

TEST(Bus, TraceHasOneLinePerFrameWithTimeDirectionHexAndMeaning) {
    Rig rig;
    rig.Wait(1s);
    rig.Send(AnySpanCommand(0, 60000));
    rig.Wait(20ms);
    rig.Send(ReadCommand(0));
    const auto lines = TraceLines(rig);
    // The span command is carried out without a reply, so the three lines are two received frames
    // and one sent. With no delay set, the reply has the same time as its question.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], std::string("1.000000\trx\t") + golden::kAnySpan60000 +
                            "\tAC module 1 weight 60000 -> span: this load shows 60000 counts");
    EXPECT_EQ(lines[1], std::string("1.020000\trx\t") + golden::kRead + "\tRDS module 1");
    const auto reply = BuildReplyFrame({60000, 2, false, true}, 'A', '0');
    EXPECT_EQ(lines[2], "1.020000\ttx\t" + HexBytes(reply) + "\treply module 1: 600.00 stable");
}

TEST(Bus, DropAndCorruptSpoilRepliesTheWayTheyClaim) {
    BusOptions drop;
    drop.faults.drop = 1.0;
    Rig dropped(drop);
    EXPECT_TRUE(dropped.Ask(ReadCommand(0)).empty());
    EXPECT_TRUE(dropped.line.writes.empty());
    EXPECT_NE(dropped.traceText.str().find("# 0.000000 reply of module 1 dropped"),
              std::string::npos);

    BusOptions corrupt;
    corrupt.faults.corrupt = 1.0;
    Rig corrupted(corrupt);
    for (int i = 0; i < 50; ++i) {
        corrupted.Send(AnySpanCommand(0, 1000 + 37 * i));  // a different checksum each time
        EXPECT_TRUE(corrupted.Ask(ReadCommand(0)).empty());
        const auto& frame = corrupted.line.writes.back();
        ASSERT_EQ(frame.size(), 11u);
        // Byte 9 of 11 is the check byte, just before the closing CR. A spoiled value equal to STX
        // or CR would break the framing instead of the checksum, so the fault must avoid both and
        // stay within seven bits.
        EXPECT_NE(frame[9], kStx);
        EXPECT_NE(frame[9], kCr);
        EXPECT_LT(frame[9], 0x80);
    }
}

TEST(Bus, GarbageAndFloodLeaveTheRepliesWhole) {
    BusOptions o;
    o.faults.garbage = 1.0;
    o.faults.floodBytesPerSecond = 2000;
    Rig rig(o);
    std::size_t readings = 0;
    // Twenty questions fill the 2 s of flood, so each Ask lets 100 ms pass. At 2000 bytes a second
    // that makes 4000 bytes, with 50 allowed either way.
    for (int i = 0; i < 20; ++i) readings += rig.Ask(ReadCommand(0)).size();
    EXPECT_EQ(readings, 20u);
    // 2 s of flood, give or take one tick, plus up to 8 junk bytes and 11 frame bytes per reply.
    const std::size_t total = rig.line.Bytes().size();
    EXPECT_GE(total, 3950u + 20 * 12);
    EXPECT_LE(total, 4050u + 20 * 19);
}

TEST(Bus, SplitFramesArriveInPiecesThatJoinUp) {
    BusOptions o;
    o.faults.split = true;
    Rig rig(o);
    rig.Wait(1s);
    for (int i = 0; i < 20; ++i) {
        const std::size_t before = rig.line.writes.size();
        ASSERT_EQ(rig.Ask(ReadCommand(0)).size(), 1u);
        const std::size_t pieces = rig.line.writes.size() - before;
        EXPECT_GE(pieces, 2u);
        EXPECT_LE(pieces, 4u);
        for (std::size_t k = before + 1; k < rig.line.writes.size(); ++k)
            EXPECT_GE(rig.line.times[k] - rig.line.times[k - 1], VirtualBus::kSplitGap);
    }
}

TEST(Bus, WireTimePacesBytesAtTheModulesBaudRate) {
    for (auto [baud, byteTime] : {std::pair{9600u, 1041666ns}, {57600u, 173611ns}}) {
        BusOptions o;
        o.wireTime = true;
        o.baudRate = baud;
        Rig rig(o);
        rig.line.baud = baud;
        ASSERT_EQ(rig.Ask(ReadCommand(0)).size(), 1u);
        // With wire time on, each byte is a write of its own. It takes ten bit times: 10 / 9600 s
        // is 1041666 ns, cut to whole nanoseconds.
        ASSERT_EQ(rig.line.writes.size(), 11u);
        for (std::size_t k = 1; k < 11; ++k)
            EXPECT_EQ(rig.line.times[k] - rig.line.times[k - 1], byteTime);
    }
}

TEST(Bus, HangsUpAfterTheGivenNumberOfFrames) {
    BusOptions o;
    o.faults.hangupAfter = 3;
    Rig rig(o);
    rig.Send(AutoSendCommand(0));
    rig.Wait(2s);
    EXPECT_TRUE(rig.bus.HungUp());
    EXPECT_EQ(rig.line.writes.size(), 3u);
    rig.Send(ReadCommand(0));
    EXPECT_EQ(rig.line.writes.size(), 3u);
    EXPECT_NE(rig.traceText.str().find("hung up after 3 frames"), std::string::npos);
}

TEST(Bus, RefusesOptionsNoModuleCouldHave) {
    test::FakeLine line;
    Trace trace(nullptr, test::kStart);
    auto make = [&](BusOptions o) { VirtualBus bus(std::move(o), line, trace, test::kStart); };
    BusOptions none = Modules({});
    // Module 1 is valid, so the refusal comes from 33, beyond the highest number, 32.
    BusOptions high = Modules({1, 33});
    BusOptions baud;
    baud.baudRate = 1200;
    BusOptions chance;
    chance.faults.drop = 1.5;
    for (const auto& o : {none, high, baud, chance}) EXPECT_THROW(make(o), std::invalid_argument);
}

}  // namespace
}  // namespace vt640::sim
