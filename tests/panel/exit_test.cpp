// SPDX-License-Identifier: GPL-3.0-or-later
// Exit: every close request asks the question; Cancel keeps everything running, OK releases the
// port and stops the readers; ticks and polls go on behind the question.

#include <gtest/gtest.h>

#include <QTimer>

#include "BoxAnswerer.h"
#include "PanelFixture.h"
#include "tests/support/GoldenFrames.h"
#include "tests/unit/hex.h"

namespace vt640 {
namespace {

using test::BoxAnswerer;
using test::Hex;
using namespace std::chrono_literals;

using golden::kRead;

class ExitTest : public test::PanelFixture {
protected:
    void ShowPolling() {
        OpenPort();
        Click("Button1");
        form().ShowAtStartPlace();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&form()));
    }
};

TEST_F(ExitTest, OkReleasesThePortAndStopsTheReaders) {
    ShowPolling();
    ASSERT_EQ(HexBytes(Wire(7)), kRead);
    std::string behind;
    BoxAnswerer answerer([&](QMessageBox&) {
        behind = HexBytes(Wire(7));  // a tick while the question is open
        return QMessageBox::Ok;
    });
    Click("Button2");
    ASSERT_EQ(answerer.seen().size(), 1u);
    const auto& q = answerer.seen()[0];
    EXPECT_EQ(q.title, "Confirm");
    EXPECT_EQ(q.text, "Are you sure to exit？");
    EXPECT_EQ(q.text.back(), QChar(0xFF1F));
    EXPECT_EQ(q.icon, QMessageBox::Question);
    EXPECT_EQ(q.buttons, (QStringList{"OK", "Cancel"}));
    EXPECT_EQ(q.defaultButton, "OK");
    EXPECT_EQ(q.escapeButton, "Cancel");
    EXPECT_FALSE(q.hasParent);
    EXPECT_EQ(behind, kRead);

    EXPECT_FALSE(form().isVisible());
    EXPECT_FALSE(form().link().HasPort());
    EXPECT_EQ(form().link().ReaderCount(), 0u);
    EXPECT_TRUE(form().link().PortOpen()) << "the exit leaves the flags alone";
    EXPECT_TRUE(form().AutoReading());
    ServeFor();
    EXPECT_EQ(HexBytes(peer().ReadAll(100ms)), "") << "ticks after the release write nowhere";
}

TEST_F(ExitTest, CancelOrEscOrTheQuestionsCloseButtonKeepEverything) {
    ShowPolling();
    const std::function<QMessageBox::StandardButton(QMessageBox&)> answers[] = {
        [](QMessageBox&) { return QMessageBox::Cancel; },
        [](QMessageBox& box) {
            QTest::keyClick(&box, Qt::Key_Escape);
            return QMessageBox::NoButton;
        },
        [](QMessageBox& box) {
            box.close();
            return QMessageBox::NoButton;
        },
    };
    for (const auto& answer : answers) {
        BoxAnswerer answerer(answer);
        Click("Button2");
        ASSERT_EQ(answerer.seen().size(), 1u);
        EXPECT_TRUE(form().isVisible());
        EXPECT_TRUE(form().link().HasPort());
        EXPECT_TRUE(form().AutoReading());
        EXPECT_TRUE(form().timer()->isActive());
    }
    WireDuring(50ms);
    EXPECT_EQ(HexBytes(Wire(7)), kRead) << "polling goes on";
}

TEST_F(ExitTest, EveryCloseRequestAsksTheQuestion) {
    form().ShowAtStartPlace();
    // The offscreen platform has no window manager to give the window back its activation once
    // a box has closed; a desktop does.
    const auto active = [&](QWidget& focus) {
        form().activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&form()));
        focus.setFocus();
        return &focus;
    };
    BoxAnswerer answerer(QMessageBox::Cancel);
    Click("Button2");                                                  // EXIT
    QTest::keyClick(active(Button("Button2")), Qt::Key_Escape);        // Esc on EXIT
    QTest::keyClick(active(Get<QLineEdit>("Edit1")), Qt::Key_Escape);  // Esc in the weight box
    QTest::keyClick(active(*List("ComboBox2").lineEdit()), Qt::Key_Escape);  // in a list's text
    form().close();  // the close button, the system menu's Close and Alt+F4 all come here
    EXPECT_EQ(answerer.seen().size(), 5u);
    QTest::keyClick(active(Button("Button2")), Qt::Key_Escape, Qt::ShiftModifier);
    EXPECT_EQ(answerer.seen().size(), 5u) << "not with a modifier key";
    for (const auto& q : answerer.seen()) EXPECT_EQ(q.text, "Are you sure to exit？");
    EXPECT_TRUE(form().isVisible());
}

TEST_F(ExitTest, ASecondRequestWhileTheQuestionIsOpenAsksNothingMore) {
    form().ShowAtStartPlace();
    BoxAnswerer answerer([&](QMessageBox&) {
        form().close();
        return QMessageBox::Cancel;
    });
    form().close();
    EXPECT_EQ(answerer.seen().size(), 1u);
    EXPECT_TRUE(form().isVisible());
}

TEST_F(ExitTest, AReadingArrivingBehindTheQuestionIsShown) {
    ShowPolling();
    QString shownBehind;
    BoxAnswerer answerer([&](QMessageBox&) {
        peer().Write(Hex(golden::kReply1234Stable));
        test::WaitFor([&] { return Label("Label1").text() == "12.34"; });
        shownBehind = Label("Label1").text();
        return QMessageBox::Cancel;
    });
    Click("Button2");
    EXPECT_EQ(shownBehind, "12.34");
}

TEST_F(ExitTest, WithNoPortOkReleasesNothingAndShowsNothingElse) {
    form().ShowAtStartPlace();
    BoxAnswerer answerer(QMessageBox::Ok);
    Click("Button2");
    EXPECT_EQ(answerer.seen().size(), 1u);
    EXPECT_FALSE(form().isVisible());
    EXPECT_FALSE(form().link().HasPort());
}

// Esc with a drop-down open closes the drop-down only; the next Esc asks as before. The drop-down
// is opened the operator's ways, and each key goes to the window that has it, as the desktop
// delivers it.
TEST_F(ExitTest, EscWithADropDownOpenClosesOnlyTheDropDown) {
    form().ShowAtStartPlace();
    const struct {
        const char* list;
        Qt::Key key;  // opens the drop-down from the list's text field; none: a click on the arrow
        Qt::KeyboardModifiers modifiers;
    } cases[] = {
        {"ComboBox4", Qt::Key_unknown, {}},
        {"ComboBox2", Qt::Key_unknown, {}},
        {"ComboBox6", Qt::Key_F4, {}},
        {"ComboBox3", Qt::Key_Down, Qt::AltModifier},
    };
    // The offscreen platform gives the window no activation back once a drop-down has closed; a
    // desktop does.
    const auto activate = [&] {
        form().activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&form()));
    };
    BoxAnswerer answerer(QMessageBox::Cancel);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.list);
        activate();
        QAbstractItemView* view = List(c.list).view();
        if (c.key == Qt::Key_unknown) {
            OpenDropDown(c.list);
        } else {
            List(c.list).lineEdit()->setFocus();
            QTest::keyClick(form().windowHandle(), c.key, c.modifiers);
            ASSERT_TRUE(test::WaitFor([&] { return view->isVisible(); })) << "no drop-down";
        }
        QTest::keyClick(view->window()->windowHandle(), Qt::Key_Escape);
        EXPECT_TRUE(test::WaitFor([&] { return !view->isVisible(); })) << "the drop-down stays";
        ServeFor(50ms);
        EXPECT_EQ(answerer.seen().size(), 0u) << "the exit question came with the drop-down's Esc";
        EXPECT_TRUE(form().isVisible());
    }
    activate();
    QTest::keyClick(form().windowHandle(), Qt::Key_Escape);
    ASSERT_EQ(answerer.seen().size(), 1u) << "the next Esc asks";
    EXPECT_EQ(answerer.seen()[0].text, "Are you sure to exit？");
}

}  // namespace
}  // namespace vt640
