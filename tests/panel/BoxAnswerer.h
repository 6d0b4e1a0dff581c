// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Answers the modal message boxes that open while it lives, and records what each showed.

#include <QMessageBox>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

namespace vt640::test {

struct SeenBox {
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    Qt::TextFormat textFormat = Qt::AutoText;
    QStringList buttons;  // button texts, in the box's order
    QString defaultButton;
    QString escapeButton;
    bool hasParent = false;
};

class BoxAnswerer : public QObject {
public:
    // Decides the answer for one open box; runs inside the box's own event loop, so it may wait
    // for something to happen behind the box. NoButton: the function has answered by itself (a
    // key, the close button).
    using Decide = std::function<QMessageBox::StandardButton(QMessageBox&)>;

    explicit BoxAnswerer(QMessageBox::StandardButton answer = QMessageBox::Ok);
    explicit BoxAnswerer(Decide decide);
    ~BoxAnswerer() override;

    const std::vector<SeenBox>& seen() const { return seen_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    Decide decide_;
    std::vector<SeenBox> seen_;
};

}  // namespace vt640::test
