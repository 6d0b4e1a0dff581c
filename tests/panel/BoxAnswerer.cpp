// SPDX-License-Identifier: GPL-3.0-or-later
#include "BoxAnswerer.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

namespace vt640::test {

BoxAnswerer::BoxAnswerer(QMessageBox::StandardButton answer)
    : BoxAnswerer([answer](QMessageBox&) { return answer; }) {}

BoxAnswerer::BoxAnswerer(Decide decide) : decide_(std::move(decide)) {
    qApp->installEventFilter(this);
}

BoxAnswerer::~BoxAnswerer() {
    qApp->removeEventFilter(this);
}

bool BoxAnswerer::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::Show) return false;
    auto* box = qobject_cast<QMessageBox*>(watched);
    if (!box) return false;

    SeenBox seen;
    seen.title = box->windowTitle();
    seen.text = box->text();
    seen.icon = box->icon();
    seen.textFormat = box->textFormat();
    for (QAbstractButton* b : box->buttons()) seen.buttons << b->text().remove(QChar('&'));
    if (box->defaultButton()) seen.defaultButton = box->defaultButton()->text().remove(QChar('&'));
    if (box->escapeButton()) seen.escapeButton = box->escapeButton()->text().remove(QChar('&'));
    seen.hasParent = box->parentWidget() != nullptr;
    seen_.push_back(seen);

    // Answer from inside the box's loop, once it runs.
    QPointer<QMessageBox> guarded(box);
    QTimer::singleShot(0, box, [this, guarded] {
        if (!guarded) return;
        const QMessageBox::StandardButton answer = decide_(*guarded);
        if (!guarded || answer == QMessageBox::NoButton) return;  // it answered by itself
        if (QAbstractButton* b = guarded->button(answer))
            b->click();
        else
            guarded->done(answer);
    });
    return false;
}

}  // namespace vt640::test
