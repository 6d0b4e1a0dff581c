// SPDX-License-Identifier: GPL-3.0-or-later
// vt640-tool started where no display is named: one line that says so and a non-zero exit code,
// not Qt's abort with a core dump.

#include <gtest/gtest.h>

#include <QProcess>

namespace vt640 {
namespace {

TEST(NoDisplay, OneLineAndExitCodeOne) {
    const struct {
        const char* name;
        QStringList set;  // NAME=value; DISPLAY, WAYLAND_DISPLAY and QT_QPA_PLATFORM are removed
    } cases[] = {
        {"none named", {}},
        {"empty names", {"DISPLAY=", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM="}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env.remove(name);
        for (const QString& entry : c.set)
            env.insert(entry.section('=', 0, 0), entry.section('=', 1));
        QProcess tool;
        tool.setProcessEnvironment(env);
        tool.start(VT640_TOOL_PATH, {});
        ASSERT_TRUE(tool.waitForFinished(20000));
        const QString err = QString::fromLocal8Bit(tool.readAllStandardError());
        EXPECT_EQ(tool.exitStatus(), QProcess::NormalExit) << "Qt aborts without a display";
        EXPECT_EQ(tool.exitCode(), 1) << err.toStdString();
        EXPECT_EQ(QString::fromLocal8Bit(tool.readAllStandardOutput()), "");
        EXPECT_EQ(err.count('\n'), 1) << err.toStdString();
        EXPECT_TRUE(err.startsWith("vt640-tool: ")) << err.toStdString();
        EXPECT_TRUE(err.contains("display")) << err.toStdString();
    }
}

}  // namespace
}  // namespace vt640
