// SPDX-License-Identifier: GPL-3.0-or-later
#include "panel/WindowPlace.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>
#include <algorithm>

namespace vt640 {
namespace {

QPoint PlaceFor(QPoint wanted, const QSize& outer) {
    QScreen* target = QGuiApplication::screenAt(wanted);
    if (!target) target = QGuiApplication::primaryScreen();
    return target ? StartPlace(target->availableGeometry(), outer, wanted) : wanted;
}

// Waits for the first expose of the window: by then the window manager has framed it.
class PlaceWhenFramed : public QObject {
public:
    PlaceWhenFramed(QWidget& window, QPoint wanted)
        : QObject(&window), window_(window), wanted_(wanted) {
        window.windowHandle()->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Expose && window_.windowHandle()->isExposed()) {
            watched->removeEventFilter(this);
            const QRect outer = window_.frameGeometry();
            const QPoint place = PlaceFor(wanted_, outer.size());
            if (outer.topLeft() != place) window_.move(place);
            deleteLater();
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QWidget& window_;
    QPoint wanted_;
};

}  // namespace

QPoint StartPlace(const QRect& available, const QSize& outer, QPoint wanted) {
    const int x = std::min(wanted.x(), available.x() + available.width() - outer.width());
    const int y = std::min(wanted.y(), available.y() + available.height() - outer.height());
    return {std::max(x, available.x()), std::max(y, available.y())};
}

void ShowAtPlace(QWidget& window, QPoint wanted, QMargins frameGuess) {
    window.move(PlaceFor(wanted, window.size().grownBy(frameGuess)));
    window.winId();  // the native window, so that its first expose can be watched
    new PlaceWhenFramed(window, wanted);  // owned by the window until then
    window.show();
}

}  // namespace vt640
