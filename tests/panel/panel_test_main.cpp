// SPDX-License-Identifier: GPL-3.0-or-later
// One QApplication for a panel test program; the offscreen platform unless the caller chose one.

#include <gtest/gtest.h>

#include <QApplication>

#include "panel/Fonts.h"

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    QApplication application(argc, argv);
    vt640::RegisterFontSubstitutes();
    return RUN_ALL_TESTS();
}
