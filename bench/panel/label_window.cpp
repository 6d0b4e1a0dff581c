// SPDX-License-Identifier: GPL-3.0-or-later
// The yardstick of bench_panel: what a Qt 6 Widgets window with one line of text must cost, the
// panel's size, one label in the system font.

#include <QApplication>
#include <QLabel>
#include <QWidget>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QWidget window;
    window.setWindowTitle("label");
    window.setFixedSize(552, 520);
    QLabel label("0", &window);
    label.move(216, 40);
    window.show();
    return QApplication::exec();
}
