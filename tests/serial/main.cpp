// SPDX-License-Identifier: GPL-3.0-or-later
// The serial tests need an event loop: the port's notifiers and the readers' calls run in it.
#include <gtest/gtest.h>

#include <QCoreApplication>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
