// SPDX-License-Identifier: GPL-3.0-or-later
// The command buttons: the exact frame on the wire for each, the port guard, and ANY SPAN's
// reading of the weight with the reports it gives.

#include <gtest/gtest.h>

#include <QTimer>
#include <map>

#include "BoxAnswerer.h"
#include "PanelFixture.h"
#include "tests/support/GoldenFrames.h"
#include "tests/unit/hex.h"

namespace vt640 {
namespace {

using test::BoxAnswerer;
using test::Hex;
using namespace std::chrono_literals;

constexpr int kNoRow = -1;  // typed text that matches no row

struct CommandCase {
    const char* button;
    std::map<const char*, int> rows;  // lists away from their start rows
    const char* frame;
};

const CommandCase kCommands[] = {
    // every list on its start row, module 1
    {"Button4", {}, golden::kZeroSpan},           // ZERO SPAN
    {"Button14", {}, golden::kFullSpan},          // FULL SPAN
    {"Button11", {}, golden::kAnySpan60000},      // ANY SPAN 60000
    {"Button5", {}, golden::kModuleNoSet},        // MODULE No. SET
    {"Button9", {}, golden::kInitial},            // INITIAL
    {"Button12", {}, golden::kAutoSend},          // AUTO SEND
    {"Button20", {}, golden::kBaudrate9600},      // BAUDRATE SET
    {"Button6", {}, golden::kAdSample10Sps},      // AD SAMPLE SET
    {"Button13", {}, golden::kAdFilter2},         // AD FILTER SET
    {"Button17", {}, golden::kDelay13},           // DELAY SET, the checksum bumped from 0D
    {"Button7", {}, golden::kZeroTraceCloseNo},   // ZERO TRACE + DIVISION SET
    {"Button10", {}, golden::kStartZero0Point0},  // START ZERO + POINT SET
    // other rows
    {"Button4", {{"ComboBox6", 1}}, "02 30 2F 33 42 54 0D"},
    {"Button4", {{"ComboBox6", kNoRow}}, "02 30 2F 33 40 52 0D"},
    {"Button14", {{"ComboBox6", 31}}, "02 46 4C 4C 60 3E 0D"},
    {"Button5", {{"ComboBox6", 4}}, "02 53 4E 4D 45 33 0D"},
    {"Button9", {{"ComboBox6", kNoRow}}, "02 52 53 54 40 39 0D"},
    {"Button12", {{"ComboBox6", 1}}, "02 43 54 4E 42 27 0D"},
    {"Button11", {{"ComboBox6", 2}}, "02 43 43 30 36 3A 3E 30 14 0D"},
    {"Button20", {{"ComboBox7", 5}}, "02 42 54 36 40 0C 0D"},
    {"Button20", {{"ComboBox7", kNoRow}}, "02 42 54 30 40 06 0D"},
    {"Button6", {{"ComboBox4", 3}}, "02 53 52 34 40 19 0D"},
    {"Button6", {{"ComboBox4", 0}}, "02 53 52 31 40 16 0D"},
    {"Button13", {{"ComboBox5", 2}}, "02 46 44 33 40 7D 0D"},
    {"Button13", {{"ComboBox5", kNoRow}}, "02 46 44 30 40 7A 0D"},
    {"Button17", {{"ComboBox2", 2}}, "02 44 4C 32 40 03 0D"},
    {"Button17", {{"ComboBox2", 3}}, "02 44 4C 33 40 03 0D"},
    {"Button17", {{"ComboBox2", 50}}, "02 44 4C 62 40 32 0D"},
    {"Button17", {{"ComboBox2", kNoRow}}, "02 44 4C 2F 40 7F 0D"},
    {"Button7", {{"ComboBox8", 1}, {"ComboBox9", 7}}, "02 44 54 3F 41 18 0D"},
    {"Button7", {{"ComboBox8", kNoRow}, {"ComboBox9", kNoRow}}, "02 44 54 2D 41 06 0D"},
    {"Button10", {{"ComboBox10", 3}, {"ComboBox11", 3}}, "02 5A 50 3F 41 2A 0D"},
    {"Button10", {{"ComboBox10", kNoRow}, {"ComboBox11", kNoRow}}, "02 5A 50 2B 41 16 0D"},
};

class HandlersTest : public test::PanelFixture {
protected:
    void StartRows() {
        const std::pair<const char*, int> start[] = {
            {"ComboBox2", 13}, {"ComboBox3", 2}, {"ComboBox4", 1}, {"ComboBox5", 1},
            {"ComboBox6", 0},  {"ComboBox7", 2}, {"ComboBox8", 0}, {"ComboBox9", 0},
            {"ComboBox10", 0}, {"ComboBox11", 0}};
        for (const auto& [list, row] : start) Pick(list, row);
    }
};

TEST_F(HandlersTest, EveryCommandButtonSendsItsFrame) {
    OpenPort();
    for (const CommandCase& c : kCommands) {
        StartRows();
        std::string where = c.button;
        for (const auto& [list, row] : c.rows) {
            if (row == kNoRow)
                Type(list, "none");
            else
                Pick(list, row);
            where += std::string(" ") + list + "=" + std::to_string(row);
        }
        SCOPED_TRACE(where);
        Click(c.button);
        const auto expected = Hex(c.frame);
        EXPECT_EQ(HexBytes(Wire(expected.size())), c.frame);
    }
    EXPECT_EQ(HexBytes(WireDuring(100ms)), "") << "one frame per click, nothing more";
}

TEST_F(HandlersTest, PortGuardStopsEveryButtonAndChangesNothing) {
    form();
    const char* buttons[] = {"Button4",  "Button14", "Button11", "Button5",  "Button9",
                             "Button12", "Button20", "Button6",  "Button13", "Button17",
                             "Button7",  "Button10", "Button1"};
    Pick("ComboBox4", 3);  // AD SAMPLE SET would make it 25 ms
    BoxAnswerer answerer;
    for (const char* b : buttons) Click(b);
    ASSERT_EQ(answerer.seen().size(), std::size(buttons));
    for (const auto& box : answerer.seen()) {
        EXPECT_EQ(box.title, "Operation error.");
        EXPECT_EQ(box.text, "COM port is not open, please open it.");
        EXPECT_EQ(box.icon, QMessageBox::NoIcon);
        EXPECT_EQ(box.buttons, QStringList{"OK"});
        EXPECT_FALSE(box.hasParent);
    }
    EXPECT_EQ(form().timer()->interval(), 100);
    EXPECT_FALSE(form().timer()->isActive());
    EXPECT_FALSE(form().AutoReading());
    EXPECT_EQ(Button("Button1").text(), "START AUTO READ");
    EXPECT_TRUE(Shape("Shape5").isButtonFace());
}

// What ANY SPAN does with each INPUT WEIGHT text: a frame, or a box and nothing on the wire.
TEST_F(HandlersTest, AnySpanWeights) {
    const QString app = QCoreApplication::applicationName();
    const struct {
        QString text;
        const char* frame;  // or null: a box
        QString boxText;
    } cases[] = {
        {"60000", golden::kAnySpan60000, ""},
        {"1048575", "02 41 43 3F 3F 3F 3F 3F 3F 0D", ""},
        {"0", "02 41 43 30 30 30 30 30 74 0D", ""},
        {"14", "02 41 43 3E 30 30 30 30 03 0D", ""},  // checksum raised from 02
        {"+5", "02 41 43 35 30 30 30 30 79 0D", ""},
        {" 42 ", "02 41 43 3A 32 30 30 30 00 0D", ""},
        {"", nullptr, "'' is not a valid integer value."},
        {"abc", nullptr, "'abc' is not a valid integer value."},
        {"1e3", nullptr, "'1e3' is not a valid integer value."},
        {"0x10", nullptr, "'0x10' is not a valid integer value."},
        {"2147483648", nullptr, "'2147483648' is not a valid integer value."},
        {"-2147483649", nullptr, "'-2147483649' is not a valid integer value."},
        {"-1", nullptr, "'-1' is outside the weight range 0 to 1048575."},
        {"1048576", nullptr, "'1048576' is outside the weight range 0 to 1048575."},
    };
    OpenPort();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        SetWeight(c.text);
        BoxAnswerer answerer;
        Click("Button11");
        if (c.frame) {
            EXPECT_TRUE(answerer.seen().empty());
            EXPECT_EQ(HexBytes(Wire(Hex(c.frame).size())), c.frame);
        } else {
            ASSERT_EQ(answerer.seen().size(), 1u);
            const auto& box = answerer.seen()[0];
            EXPECT_EQ(box.title, app);
            EXPECT_EQ(box.text, c.boxText);
            EXPECT_EQ(box.icon, QMessageBox::Critical);
            EXPECT_EQ(box.buttons, QStringList{"OK"});
            EXPECT_FALSE(box.hasParent);
            EXPECT_EQ(HexBytes(WireDuring(30ms)), "") << "nothing sent after a box";
        }
    }
}

TEST_F(HandlersTest, AWeightErrorComesBeforeThePortGuard) {
    form();
    for (const char* text : {"abc", "-1"}) {
        SetWeight(text);
        BoxAnswerer answerer;
        Click("Button11");
        ASSERT_EQ(answerer.seen().size(), 1u) << text;
        EXPECT_EQ(answerer.seen()[0].icon, QMessageBox::Critical) << text;
        EXPECT_TRUE(answerer.seen()[0].text.startsWith(QStringLiteral("'%1' is").arg(text)));
    }
}

// The error report does not stop the loop: polling goes on behind the box and after it.
TEST_F(HandlersTest, ErrorReportKeepsTheLoopGoing) {
    OpenPort();
    Click("Button1");
    ASSERT_EQ(HexBytes(Wire(7)), golden::kRead);
    SetWeight("abc");
    std::string behind;
    BoxAnswerer answerer([&](QMessageBox&) {
        behind = HexBytes(Wire(7));
        return QMessageBox::Ok;
    });
    Click("Button11");
    ASSERT_EQ(answerer.seen().size(), 1u);
    EXPECT_EQ(answerer.seen()[0].text, "'abc' is not a valid integer value.");
    EXPECT_EQ(behind, golden::kRead) << "a tick behind the box";
    EXPECT_EQ(HexBytes(Wire(7)), golden::kRead) << "and after it";
    SetWeight("7");
    Click("Button1");  // stop polling, then the weight goes through
    WireDuring(150ms);
    Click("Button11");
    EXPECT_EQ(HexBytes(Wire(10)), "02 41 43 37 30 30 30 30 7B 0D");
}

// The two lists that drive the connection raise their change event on a pick and on typing; the
// link then reopens the port with the row the text selects.
TEST_F(HandlersTest, PortAndBaudRateListsReopenThePort) {
    OpenPort();
    EXPECT_EQ(peer().BaudRate(), 9600);
    Pick("ComboBox3", 5);
    EXPECT_EQ(peer().BaudRate(), 57600);
    Type("ComboBox3", "  2400");
    EXPECT_EQ(peer().BaudRate(), 2400);
    Type("ComboBox3", "2400");  // no row without the blanks: 9600
    EXPECT_EQ(peer().BaudRate(), 9600);
    EXPECT_TRUE(form().link().HasPort());

    BoxAnswerer answerer;
    Type("ComboBox1", "x");  // no port row
    ASSERT_EQ(answerer.seen().size(), 1u);
    EXPECT_EQ(answerer.seen()[0].text, "You choice COM port is not exist.");
    EXPECT_EQ(answerer.seen()[0].title, "COM port setting is wrong.");
    EXPECT_FALSE(form().link().HasPort());
    EXPECT_TRUE(form().link().PortOpen());
    Pick("ComboBox1", 0);  // COM3 again
    EXPECT_TRUE(form().link().HasPort());
    EXPECT_EQ(List("ComboBox1").currentText(), "COM3");
    EXPECT_EQ(answerer.seen().size(), 1u);
}

// Open without port (after a hang-up or a failed reopen), the operator picks the same port again
// once the adapter is back: that retries the open, though the list's text does not change.
TEST_F(HandlersTest, ThePortPickedAgainWithoutAPortIsOpenedAgain) {
    test::PtyPeer second;  // COM4, row 1: listed at the scan, gone before it is picked
    ports().Link(4, second);
    OpenPort();
    form().ShowAtStartPlace();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form()));
    ASSERT_EQ(List("ComboBox1").count(), 2);
    ports().Unlink(4);

    // A pick of the same row while the port is held changes nothing: no reopen resets the line.
    termios line = peer().LineSettings();
    cfsetispeed(&line, B4800);
    cfsetospeed(&line, B4800);
    peer().SetLineSettings(line);
    BoxAnswerer answerer;
    PickFromDropDown("ComboBox1", 0);
    EXPECT_EQ(peer().BaudRate(), 4800) << "reopened by a pick that changed nothing";

    peer().HangUp();
    ASSERT_TRUE(test::WaitFor([&] { return !form().link().HasPort(); }));
    ASSERT_TRUE(form().link().PortOpen()) << "open without port";
    test::PtyPeer back;  // the adapter plugged in again
    ports().Link(kPeerCom, back);

    // Another row that does not open: one box, as for any change, and still no port.
    PickFromDropDown("ComboBox1", 1);
    EXPECT_EQ(answerer.seen().size(), 1u);
    EXPECT_FALSE(form().link().HasPort());
    PickFromDropDown("ComboBox1", 1);  // the same row again: it retries, and fails again
    EXPECT_EQ(answerer.seen().size(), 2u);

    PickFromDropDown("ComboBox1", 0);  // a change: COM3 is opened as before
    ASSERT_TRUE(form().link().HasPort());
    back.HangUp();
    ASSERT_TRUE(test::WaitFor([&] { return !form().link().HasPort(); }));
    test::PtyPeer again;
    ports().Link(kPeerCom, again);
    PickFromDropDown("ComboBox1", 0);  // the same row: no change of text
    EXPECT_TRUE(form().link().HasPort());
    EXPECT_EQ(List("ComboBox1").currentText(), "COM3");
    Click("Button4");
    EXPECT_EQ(HexBytes(again.Read(7, 3s)), golden::kZeroSpan) << "the frame reaches the new port";
    EXPECT_EQ(answerer.seen().size(), 2u);

    // Closed, the same pick opens nothing.
    Click("Button3");
    PickFromDropDown("ComboBox1", 0);
    EXPECT_FALSE(form().link().HasPort());
    EXPECT_FALSE(form().link().PortOpen());
    EXPECT_EQ(answerer.seen().size(), 2u);
}

}  // namespace
}  // namespace vt640
