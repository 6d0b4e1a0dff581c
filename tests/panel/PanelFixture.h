// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The real window offscreen, with a hermetic COM-port map and, where a byte must be seen, a
// pseudo-terminal peer on COM3.

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QComboBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "panel/CircleShape.h"
#include "panel/ListField.h"
#include "panel/Unit1.h"
#include "tests/support/PtyPeer.h"

namespace vt640::test {

using namespace std::chrono_literals;

// Serves the event loop until the condition holds or the time is up; gives the condition.
inline bool WaitFor(const std::function<bool()>& condition,
                    std::chrono::milliseconds timeout = 3s) {
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > timeout.count()) return condition();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QTest::qSleep(1);
    }
    return true;
}

class PanelFixture : public ::testing::Test {
protected:
    static constexpr int kPeerCom = 3;

    // Puts a peer on COM3; call before the form is first used, so that the scan lists it.
    PtyPeer& AddPeer() {
        peer_ = std::make_unique<PtyPeer>();
        ports_.Link(kPeerCom, *peer_);
        return *peer_;
    }
    PtyPeer& peer() { return *peer_; }
    PortMapDir& ports() { return ports_; }

    // Built on first use: the scan sees the map as the test left it.
    TForm1& form() {
        if (!form_) form_ = std::make_unique<TForm1>();
        return *form_;
    }
    void DestroyForm() { form_.reset(); }

    template <class W = QWidget>
    W& Get(const char* name) {
        W* w = form().findChild<W*>(QString::fromLatin1(name));
        if (!w) throw std::runtime_error(std::string("no control ") + name);
        return *w;
    }
    QPushButton& Button(const char* name) { return Get<QPushButton>(name); }
    QComboBox& List(const char* name) { return Get<QComboBox>(name); }
    QLabel& Label(const char* name) { return Get<QLabel>(name); }
    CircleShape& Shape(const char* name) { return Get<CircleShape>(name); }

    void Click(const char* name) { QTest::mouseClick(&Button(name), Qt::LeftButton); }

    // The operator picks a row of a list (the keyboard's way: the row is current and its text
    // shown, the change event raised), or types a text into it.
    void Pick(const char* list, int row) {
        QComboBox& box = List(list);
        box.setFocus();
        box.setCurrentIndex(row);
    }
    void Type(const char* list, const QString& text) {
        QLineEdit* edit = List(list).lineEdit();
        edit->selectAll();
        QTest::keyClicks(edit, text);
    }
    void SetWeight(const QString& text) { Get<QLineEdit>("Edit1").setText(text); }

    // The operator's way to a drop-down: a click on the list's arrow (the window must be shown).
    QAbstractItemView& OpenDropDown(const char* list) {
        QComboBox& box = List(list);
        QTest::mouseClick(&box, Qt::LeftButton, {}, QPoint(box.width() - 6, box.height() / 2));
        if (!WaitFor([&] { return box.view()->isVisible(); }))
            throw std::runtime_error(std::string("no drop-down on ") + list);
        return *box.view();
    }
    // Opens the drop-down, moves to the row with the arrow keys and takes it with Return.
    void PickFromDropDown(const char* list, int row) {
        QAbstractItemView& view = OpenDropDown(list);
        int at = view.currentIndex().row();
        for (; at < row; ++at) QTest::keyClick(&view, Qt::Key_Down);
        for (; at > row; --at) QTest::keyClick(&view, Qt::Key_Up);
        QTest::keyClick(&view, Qt::Key_Return);
        if (!WaitFor([&] { return !view.isVisible(); }))
            throw std::runtime_error(std::string("the drop-down of ") + list + " stays open");
    }

    // Serves the event loop for a while.
    void ServeFor(std::chrono::milliseconds time = 100ms) {
        WaitFor([] { return false; }, time);
    }

    // Opens the peer's port with OPEN COM.
    void OpenPort() {
        if (!peer_) AddPeer();
        form();
        Click("Button3");
        ASSERT_TRUE(form().link().PortOpen());
        ASSERT_TRUE(form().link().HasPort());
    }

    // Bytes the peer received, serving the event loop meanwhile.
    std::vector<std::uint8_t> Wire(std::size_t count, std::chrono::milliseconds timeout = 3s) {
        std::vector<std::uint8_t> got;
        QElapsedTimer clock;
        clock.start();
        while (got.size() < count && clock.elapsed() < timeout.count()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            const auto part = peer_->Read(count - got.size(), 2ms);
            got.insert(got.end(), part.begin(), part.end());
        }
        return got;
    }
    // Everything that reaches the peer within the time, serving the event loop.
    std::vector<std::uint8_t> WireDuring(std::chrono::milliseconds time) {
        std::vector<std::uint8_t> got;
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < time.count()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            const auto part = peer_->ReadAll(2ms, 1ms);
            got.insert(got.end(), part.begin(), part.end());
        }
        return got;
    }

private:
    PortMapDir ports_;  // first: the form's scan reads it
    std::unique_ptr<PtyPeer> peer_;
    std::unique_ptr<TForm1> form_;  // last: gone before the peer and the map
};

}  // namespace vt640::test
