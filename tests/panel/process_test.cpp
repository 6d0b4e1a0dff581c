// SPDX-License-Identifier: GPL-3.0-or-later
// The real vt640-tool on a virtual display of its own: opened, polling, then ended by EXIT with
// OK or by a signal; the process ends with code 0 and leaves the port free.

#include <gtest/gtest.h>
#include <signal.h>

#include <QSerialPort>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "serial/PortProbe.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/GoldenFrames.h"
#include "tests/support/PtyPeer.h"
#include "tests/support/VirtualDisplay.h"
#include "tests/unit/hex.h"

namespace vt640 {
namespace {

using namespace std::chrono_literals;

class ToolProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* program : {"Xvfb", "xdotool"})
            if (!test::VirtualDisplay::Installed(program))
                GTEST_SKIP() << program << " is not installed (scripts/install-deps)";
        display_.emplace();
    }

    // Runs xdotool on the virtual display; gives its output.
    std::string XDo(std::vector<std::string> args) {
        args.insert(args.begin(), "xdotool");
        const auto r = test::Run(std::move(args), {display_->Env()}, 20s);
        return r.out.substr(0, r.out.find_last_not_of("\n") + 1);
    }
    std::string FindWindow(const std::string& title) {
        const std::string ids =
            XDo({"search", "--sync", "--onlyvisible", "--name", "^" + title + "$"});
        return ids.substr(0, ids.find('\n'));
    }
    void ClickAt(const std::string& window, int x, int y) {
        XDo({"mousemove", "--window", window, std::to_string(x), std::to_string(y), "click", "1"});
    }
    void Key(const std::string& window, const std::string& key) {
        XDo({"windowfocus", "--sync", window});
        XDo({"key", key});
    }

    // The tool on COM3 = `peer`, its port opened and auto read started with clicks; gives the
    // window once the peer sees the first read command, else an empty text.
    std::string StartPolling(test::PtyPeer& peer) {
        ports_.Link(3, peer);
        std::vector<std::string> env = display_->Env();
        env.push_back("QT_QPA_PLATFORM=xcb");
        env.push_back("VT640_PORTS_DIR=" + ports_.Path().string());
        // A sanitizer build of the tool: system libraries of the X11 platform leak a little.
        env.push_back("LSAN_OPTIONS=suppressions=" VT640_LSAN_SUPPRESSIONS);
        tool_.emplace(std::vector<std::string>{VT640_TOOL_PATH},
                      test::ChildProcess::Options{env, test::ChildProcess::Errors::Apart});
        const std::string window = FindWindow("VT640 TEST TOOL Beta0.91");
        if (window.empty()) return {};
        ClickAt(window, 16 + 44, 216 + 16);   // OPEN COM
        ClickAt(window, 208 + 92, 152 + 29);  // START AUTO READ
        if (HexBytes(peer.Read(7, 5s)) != golden::kRead) return {};
        return window;
    }

    test::PortMapDir ports_;
    std::optional<test::VirtualDisplay> display_;
    std::optional<test::ChildProcess> tool_;  // ended before the display
};

TEST_F(ToolProcessTest, ExitWhileAutoReadingEndsWithCodeZero) {
    test::PtyPeer peer;
    const std::string window = StartPolling(peer);
    ASSERT_FALSE(window.empty());

    Key(window, "Escape");
    const std::string question = FindWindow("Confirm");
    ASSERT_FALSE(question.empty());
    Key(question, "Return");  // OK is the default button
    EXPECT_EQ(tool_->Wait(10s), 0) << tool_->Err();
}

// SIGTERM, SIGINT and SIGHUP end the tool as a confirmed exit does, without the question: the port
// is released with its lock file, and the exit code is 0. Also while a box is open.
TEST_F(ToolProcessTest, ExitSignalsEndItAsAConfirmedExit) {
    const struct {
        const char* name;
        int signal;
        const char* box;  // a box open when the signal comes, or null
    } cases[] = {
        {"SIGTERM", SIGTERM, nullptr},
        {"SIGINT", SIGINT, nullptr},
        {"SIGHUP", SIGHUP, nullptr},
        {"SIGTERM behind the exit question", SIGTERM, "Confirm"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::PtyPeer peer;
        const std::string window = StartPolling(peer);
        ASSERT_FALSE(window.empty());
        const std::filesystem::path lock = LockFilePath(peer.DevicePath());
        ASSERT_FALSE(lock.empty());
        ASSERT_TRUE(std::filesystem::exists(lock)) << "the open port's lock file " << lock;
        if (c.box) {
            Key(window, "Escape");
            ASSERT_FALSE(FindWindow(c.box).empty());
        }

        tool_->Signal(c.signal);
        // A child ended by the signal itself gives 128 + the signal.
        EXPECT_EQ(tool_->Wait(10s), 0) << "still running, or ended by the signal itself";
        EXPECT_FALSE(std::filesystem::exists(lock)) << "the lock file stays: others see it busy";
        QSerialPort again(QString::fromStdString(peer.DevicePath().string()));
        EXPECT_TRUE(again.open(QIODevice::ReadWrite)) << again.errorString().toStdString();
    }
}

}  // namespace
}  // namespace vt640
