// SPDX-License-Identifier: GPL-3.0-or-later
// Automatic reading: START/STOP AUTO READ, the ticks of Timer1, the poll interval that AD SAMPLE
// SET chooses, and the ways polling ends.

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTimer>

#include "BoxAnswerer.h"
#include "PanelFixture.h"
#include "tests/support/GoldenFrames.h"
#include "tests/unit/hex.h"

namespace vt640 {
namespace {

using namespace std::chrono_literals;

const std::string kReadModule2 = "02 52 44 53 42 2B 0D";

class AutoReadTest : public test::PanelFixture {
protected:
    // Read commands (7 bytes each) that reach the peer within the time.
    std::size_t ReadsDuring(std::chrono::milliseconds time) {
        const auto bytes = WireDuring(time);
        EXPECT_EQ(bytes.size() % 7, 0u);
        return bytes.size() / 7;
    }
};

TEST_F(AutoReadTest, FirstReadOneIntervalAfterStartThenEveryTick) {
    OpenPort();
    QElapsedTimer clock;
    clock.start();
    Click("Button1");
    EXPECT_EQ(Button("Button1").text(), "STOP AUTO READ");
    EXPECT_TRUE(form().AutoReading());
    EXPECT_TRUE(form().timer()->isActive());
    ASSERT_EQ(HexBytes(Wire(7)), golden::kRead);
    // (a coarse timer may fire up to 5 % early)
    EXPECT_GE(clock.elapsed(), 85) << "nothing is sent at once";
    ASSERT_EQ(HexBytes(Wire(7)), golden::kRead);
    EXPECT_GE(clock.elapsed(), 170);

    Click("Button1");
    EXPECT_EQ(Button("Button1").text(), "START AUTO READ");
    EXPECT_FALSE(form().AutoReading());
    EXPECT_FALSE(form().timer()->isActive());
    EXPECT_EQ(ReadsDuring(250ms), 0u);
}

TEST_F(AutoReadTest, AdSampleSetChoosesTheInterval) {
    OpenPort();
    const struct {
        int row;
        int interval;
        const char* frame;
    } cases[] = {
        {3, 25, "02 53 52 34 40 19 0D"},   {0, 200, "02 53 52 31 40 16 0D"},
        {2, 50, "02 53 52 33 40 18 0D"},   {1, 100, golden::kAdSample10Sps},
        {-1, 100, "02 53 52 30 40 15 0D"},  // no row: the interval stays
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        if (c.row < 0)
            Type("ComboBox4", "none");
        else
            Pick("ComboBox4", c.row);
        Click("Button6");
        EXPECT_EQ(HexBytes(Wire(7)), c.frame);
        EXPECT_EQ(form().timer()->interval(), c.interval);
        EXPECT_FALSE(form().timer()->isActive()) << "the on/off state is not touched";
    }
    // Set while off, the interval holds for the next start.
    Pick("ComboBox4", 2);
    Click("Button6");
    Wire(7);
    Click("Button1");
    EXPECT_EQ(form().timer()->interval(), 50);
    EXPECT_TRUE(form().timer()->isActive());
}

TEST_F(AutoReadTest, ANewIntervalTakesEffectWhilePolling) {
    OpenPort();
    Click("Button1");
    Pick("ComboBox4", 0);  // 200 ms
    Click("Button6");
    ASSERT_EQ(HexBytes(Wire(7)), "02 53 52 31 40 16 0D");
    const std::size_t slow = ReadsDuring(600ms);
    Pick("ComboBox4", 3);  // 25 ms
    Click("Button6");
    ASSERT_EQ(HexBytes(Wire(7)), "02 53 52 34 40 19 0D");
    const std::size_t fast = ReadsDuring(600ms);
    // 3 against 24 when on time; a loaded machine delays ticks, it never adds any.
    EXPECT_LE(slow, 4u);
    EXPECT_GE(fast, 2 * slow + 3);
}

// QTimer::setInterval restarts a running timer. SET pressed again with the rate already in force
// must leave the next tick where it was: pressed every 150 ms at 200 ms, no tick would ever come.
TEST_F(AutoReadTest, AdSampleSetWithTheRateInForceKeepsTheNextTickDue) {
    OpenPort();
    for (const int row : {0, 1}) {  // 200 ms, then 100 ms
        SCOPED_TRACE(row);
        Pick("ComboBox4", row);
        Click("Button6");
        if (!form().timer()->isActive()) Click("Button1");
        const int interval = form().timer()->interval();
        for (int press = 0; press < 4; ++press) {
            // Halfway to the next tick; a restart would put it a whole interval away again.
            ASSERT_TRUE(test::WaitFor([&] {
                const int left = form().timer()->remainingTime();
                return left >= 0 && left <= interval / 2;
            }));
            const int before = form().timer()->remainingTime();
            Click("Button6");
            EXPECT_LE(form().timer()->remainingTime(), before) << "press " << press;
            EXPECT_EQ(form().timer()->interval(), interval);
            EXPECT_TRUE(form().timer()->isActive());
        }
    }
}

TEST_F(AutoReadTest, AModuleChangeWhilePollingPollsTheNewModule) {
    OpenPort();
    Click("Button1");
    ASSERT_EQ(HexBytes(Wire(7)), golden::kRead);
    Pick("ComboBox6", 1);
    // at most one tick may have been on its way already
    auto next = HexBytes(Wire(7));
    if (next == golden::kRead) next = HexBytes(Wire(7));
    EXPECT_EQ(next, kReadModule2);
    Type("ComboBox6", "99");  // no such module: the address character of row -1
    auto none = HexBytes(Wire(7));
    if (none == kReadModule2) none = HexBytes(Wire(7));
    EXPECT_EQ(none, "02 52 44 53 40 29 0D");
}

TEST_F(AutoReadTest, AutoSendEndsPollingWithItsOwnCaption) {
    OpenPort();
    Click("Button1");
    ASSERT_EQ(HexBytes(Wire(7)), golden::kRead);
    Click("Button12");
    EXPECT_EQ(HexBytes(Wire(7)), golden::kAutoSend);
    EXPECT_EQ(Button("Button1").text(), "开始自动读取模块");
    EXPECT_FALSE(form().AutoReading());
    EXPECT_FALSE(form().timer()->isActive());
    EXPECT_EQ(ReadsDuring(250ms), 0u);

    Click("Button1");  // works by the flag, not by the caption
    EXPECT_EQ(Button("Button1").text(), "STOP AUTO READ");
    EXPECT_EQ(HexBytes(Wire(7)), golden::kRead);

    // While off, AUTO SEND changes only the caption.
    Click("Button1");
    Click("Button12");
    EXPECT_EQ(HexBytes(Wire(7)), golden::kAutoSend);
    EXPECT_EQ(Button("Button1").text(), "开始自动读取模块");
    EXPECT_FALSE(form().timer()->isActive());
}

TEST_F(AutoReadTest, CloseComEndsPolling) {
    OpenPort();
    Click("Button1");
    ASSERT_EQ(HexBytes(Wire(7)), golden::kRead);
    Click("Button3");
    EXPECT_FALSE(form().link().PortOpen());
    EXPECT_EQ(Button("Button3").text(), "OPEN COM");
    EXPECT_EQ(Button("Button1").text(), "START AUTO READ");
    EXPECT_FALSE(form().AutoReading());
    EXPECT_FALSE(form().timer()->isActive());
    test::BoxAnswerer answerer;
    Click("Button1");
    EXPECT_EQ(answerer.seen().size(), 1u) << "the port guard again";
}

TEST_F(AutoReadTest, SendLightCycleGoesOnAcrossARestart) {
    OpenPort();
    const QColor red(255, 0, 0), green(0, 128, 0);
    std::vector<QColor> seen;
    const auto nextTick = [&] {
        const std::uint8_t before = form().SendBlink();
        EXPECT_TRUE(test::WaitFor([&] { return form().SendBlink() != before; }));
        seen.push_back(Shape("Shape5").brushColor());
    };
    EXPECT_TRUE(Shape("Shape5").isButtonFace());
    Click("Button1");
    nextTick();
    nextTick();
    Click("Button1");  // stopped after two ticks: the light stays green
    EXPECT_EQ(HexBytes(Wire(14)), std::string(golden::kRead) + " " + golden::kRead);
    EXPECT_EQ(ReadsDuring(250ms), 0u);
    EXPECT_EQ(Shape("Shape5").brushColor(), green);
    Click("Button1");
    nextTick();
    nextTick();
    nextTick();
    Click("Button1");
    const std::vector<QColor> expected{red, green, red, red, green};
    EXPECT_EQ(seen, expected);
}

TEST_F(AutoReadTest, TicksWithoutAPortSendNothingButStillBlink) {
    form();
    form().Timer1Timer();  // a tick that finds the port closed
    EXPECT_EQ(form().SendBlink(), 1);
    EXPECT_EQ(Shape("Shape5").brushColor(), QColor(255, 0, 0));
}

}  // namespace
}  // namespace vt640
