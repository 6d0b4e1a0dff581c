// SPDX-License-Identifier: GPL-3.0-or-later
// The real vt640-tool on a virtual display of its own: opened, polling, then ended by EXIT with
// OK or by a signal; the process ends with code 0 and leaves the port free.

#include <gtest/gtest.h>
#include <signal.h>

#include <QElapsedTimer>
#include <QProcess>
#include <QSerialPort>
#include <QStandardPaths>
#include <QTest>
#include <filesystem>

#include "serial/PortProbe.h"
#include "tests/support/PtyPeer.h"
#include "tests/unit/hex.h"

namespace vt640 {
namespace {

using namespace std::chrono_literals;

// Xvfb on a display number it picks itself; ended with the test.
class VirtualDisplay {
public:
    VirtualDisplay() {
        xvfb_.start("Xvfb",
                    {"-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"});
        if (!xvfb_.waitForStarted(5000)) return;
        QElapsedTimer clock;
        clock.start();
        while (!xvfb_.canReadLine() && clock.elapsed() < 10000) xvfb_.waitForReadyRead(100);
        const QByteArray number = xvfb_.readLine().trimmed();
        if (!number.isEmpty()) name_ = ":" + QString::fromLatin1(number);
    }
    ~VirtualDisplay() {
        xvfb_.terminate();
        if (!xvfb_.waitForFinished(3000)) xvfb_.kill();
    }
    const QString& name() const { return name_; }

private:
    QProcess xvfb_;
    QString name_;
};

class ToolProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* program : {"Xvfb", "xdotool"})
            if (QStandardPaths::findExecutable(program).isEmpty())
                GTEST_SKIP() << program << " is not installed (scripts/install-deps)";
        display_ = std::make_unique<VirtualDisplay>();
        ASSERT_FALSE(display_->name().isEmpty()) << "Xvfb did not start";
    }
    void TearDown() override {
        if (tool_.state() != QProcess::NotRunning) {
            tool_.kill();
            tool_.waitForFinished(3000);
        }
    }

    // Runs xdotool on the virtual display; gives its output.
    QString XDo(const QStringList& args) {
        QProcess xdo;
        xdo.setProcessEnvironment(environment_);
        xdo.start("xdotool", args);
        xdo.waitForFinished(20000);
        return QString::fromLatin1(xdo.readAllStandardOutput()).trimmed();
    }
    QString FindWindow(const QString& title) {
        return XDo({"search", "--sync", "--onlyvisible", "--name", "^" + title + "$"})
            .section('\n', 0, 0);
    }
    void ClickAt(const QString& window, int x, int y) {
        XDo({"mousemove", "--window", window, QString::number(x), QString::number(y), "click",
             "1"});
    }
    void Key(const QString& window, const QString& key) {
        XDo({"windowfocus", "--sync", window});
        XDo({"key", key});
    }

    // The tool on COM3 = `peer`, its port opened and auto read started with clicks; gives the
    // window once the peer sees the first read command, else an empty text.
    QString StartPolling(test::PtyPeer& peer) {
        ports_.Link(3, peer);
        environment_.insert("DISPLAY", display_->name());
        environment_.insert("QT_QPA_PLATFORM", "xcb");
        environment_.insert("VT640_PORTS_DIR", QString::fromStdString(ports_.Path().string()));
        // A sanitizer build of the tool: system libraries of the X11 platform leak a little.
        environment_.insert("LSAN_OPTIONS", "suppressions=" VT640_LSAN_SUPPRESSIONS);
        tool_.setProcessEnvironment(environment_);
        tool_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        tool_.start(VT640_TOOL_PATH, {});
        if (!tool_.waitForStarted(5000)) return {};
        const QString window = FindWindow("VT640 TEST TOOL Beta0.91");
        if (window.isEmpty()) return {};
        ClickAt(window, 16 + 44, 216 + 16);   // OPEN COM
        ClickAt(window, 208 + 92, 152 + 29);  // START AUTO READ
        if (HexBytes(peer.Read(7, 5s)) != "02 52 44 53 41 2A 0D") return {};
        return window;
    }

    test::PortMapDir ports_;
    std::unique_ptr<VirtualDisplay> display_;
    QProcessEnvironment environment_ = QProcessEnvironment::systemEnvironment();
    QProcess tool_;
};

TEST_F(ToolProcessTest, ExitWhileAutoReadingEndsWithCodeZero) {
    test::PtyPeer peer;
    const QString window = StartPolling(peer);
    ASSERT_FALSE(window.isEmpty());

    Key(window, "Escape");
    const QString question = FindWindow("Confirm");
    ASSERT_FALSE(question.isEmpty());
    Key(question, "Return");  // OK is the default button
    ASSERT_TRUE(tool_.waitForFinished(10000));
    EXPECT_EQ(tool_.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(tool_.exitCode(), 0);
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
        const QString window = StartPolling(peer);
        ASSERT_FALSE(window.isEmpty());
        const std::filesystem::path lock = LockFilePath(peer.DevicePath());
        ASSERT_FALSE(lock.empty());
        ASSERT_TRUE(std::filesystem::exists(lock)) << "the open port's lock file " << lock;
        if (c.box) {
            Key(window, "Escape");
            ASSERT_FALSE(FindWindow(c.box).isEmpty());
        }

        ASSERT_EQ(::kill(static_cast<pid_t>(tool_.processId()), c.signal), 0);
        ASSERT_TRUE(tool_.waitForFinished(10000)) << "still running";
        EXPECT_EQ(tool_.exitStatus(), QProcess::NormalExit) << "ended by the signal itself";
        EXPECT_EQ(tool_.exitCode(), 0);
        EXPECT_FALSE(std::filesystem::exists(lock)) << "the lock file stays: others see it busy";
        QSerialPort again(QString::fromStdString(peer.DevicePath().string()));
        EXPECT_TRUE(again.open(QIODevice::ReadWrite)) << again.errorString().toStdString();
    }
}

}  // namespace
}  // namespace vt640
