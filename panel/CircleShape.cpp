// SPDX-License-Identifier: GPL-3.0-or-later
#include "panel/CircleShape.h"

#include <QPainter>
#include <algorithm>

namespace vt640 {

CircleShape::CircleShape(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
}

void CircleShape::setBrushColor(const QColor& colour) {
    if (colour == brush_) return;
    brush_ = colour;
    update();
}

QColor CircleShape::paintedBrush() const {
    return brush_.isValid() ? brush_ : palette().color(QPalette::Window);
}

void CircleShape::setPenColor(const QColor& colour) {
    pen_ = colour;
    update();
}

void CircleShape::setPenWidth(int width) {
    penWidth_ = std::max(0, width);
    update();
}

void CircleShape::paintEvent(QPaintEvent*) {
    // Not antialiased: a light is one exact colour, which the end-to-end pixel checks rely on.
    QPainter painter(this);
    painter.setPen(penWidth_ > 0 ? QPen(pen_, penWidth_) : QPen(Qt::NoPen));
    painter.setBrush(paintedBrush());
    // The largest circle that fits, centred; an outline is drawn inside the widget.
    const int side = std::min(width(), height());
    const int inset = penWidth_ > 0 ? penWidth_ : 0;
    painter.drawEllipse(QRect((width() - side) / 2 + inset / 2, (height() - side) / 2 + inset / 2,
                              side - inset, side - inset));
}

}  // namespace vt640
