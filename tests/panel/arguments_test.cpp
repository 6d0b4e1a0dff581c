// SPDX-License-Identifier: GPL-3.0-or-later
// vt640-tool's command line: --version and --help answer without a window, anything else is one
// line and exit code 2. No display is reachable, so a window the tool tried to open would fail.

#include <gtest/gtest.h>

#include <QProcess>

namespace vt640 {
namespace {

struct Outcome {
    int code = -1;
    QString out, err;
};

Outcome Tool(const QStringList& args) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) env.remove(name);
    env.insert("QT_QPA_PLATFORM", "xcb");
    QProcess tool;
    tool.setProcessEnvironment(env);
    tool.start(VT640_TOOL_PATH, args);
    Outcome r;
    if (!tool.waitForFinished(20000) || tool.exitStatus() != QProcess::NormalExit) return r;
    r.code = tool.exitCode();
    r.out = QString::fromLocal8Bit(tool.readAllStandardOutput());
    r.err = QString::fromLocal8Bit(tool.readAllStandardError());
    return r;
}

TEST(ToolArguments, VersionAndHelpAnswerWithoutAWindow) {
    const Outcome version = Tool({"--version"});
    EXPECT_EQ(version.code, 0) << version.err.toStdString();
    EXPECT_EQ(version.out, "vt640-tool " VT640_VERSION "\n");
    EXPECT_EQ(version.err, "");

    const Outcome help = Tool({"--help"});
    EXPECT_EQ(help.code, 0) << help.err.toStdString();
    EXPECT_TRUE(help.out.startsWith("Usage: vt640-tool")) << help.out.toStdString();
}

TEST(ToolArguments, AnythingElseIsOneLineAndExitCodeTwo) {
    struct Case {
        QStringList args;
        const char* named;
    };
    const Case cases[] = {
        {{"--verbose"}, "'--verbose'"},
        {{"COM3"}, "'COM3'"},
        {{"-platform", "offscreen"}, "'-platform'"},  // Qt's own options are not taken either
        {{"--version", "extra"}, "'extra'"},
        {{"--help", "--version"}, "'--version'"},
        {{""}, "''"},
    };
    for (const Case& c : cases) {
        const Outcome r = Tool(c.args);
        const std::string what = c.args.join(' ').toStdString();
        EXPECT_EQ(r.code, 2) << what << ": " << r.err.toStdString();
        EXPECT_EQ(r.out, "") << what;
        EXPECT_EQ(r.err.count('\n'), 1) << what << ": " << r.err.toStdString();
        EXPECT_TRUE(r.err.startsWith("vt640-tool: ")) << what;
        EXPECT_TRUE(r.err.contains(c.named)) << what << ": " << r.err.toStdString();
    }
}

}  // namespace
}  // namespace vt640
