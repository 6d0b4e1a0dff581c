// SPDX-License-Identifier: GPL-3.0-or-later
// vt640-tool: the operator panel. Takes no arguments and always ends with exit code 0.

#include <QApplication>

#include "panel/ErrorReport.h"
#include "panel/Fonts.h"
#include "panel/Unit1.h"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    // Lets the desktop match the window to its menu entry and icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("vt640-tool"));
    vt640::RegisterFontSubstitutes();
    vt640::RunReported([] {
        vt640::TForm1 Form1;
        Form1.ShowAtStartPlace();
        QApplication::exec();
    });
    return 0;
}
