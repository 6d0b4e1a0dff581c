// SPDX-License-Identifier: GPL-3.0-or-later
// The yardstick of bench_panel: a bare Qt 6 Widgets window of the panel's size.

#include <QApplication>
#include <QWidget>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QWidget window;
    window.setWindowTitle("bare");
    window.setFixedSize(552, 520);
    window.show();
    return QApplication::exec();
}
