// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A filled circle with an optional outline: the panel's SEND, REC and STAB lights.

#include <QColor>
#include <QWidget>

namespace vt640 {

class CircleShape : public QWidget {
    Q_OBJECT
    // An invalid brush colour stands for the button face: it follows the palette, so an unlit
    // light stays the colour of the window behind it.
    Q_PROPERTY(QColor brushColor READ brushColor WRITE setBrushColor)
    Q_PROPERTY(QColor penColor READ penColor WRITE setPenColor)
    Q_PROPERTY(int penWidth READ penWidth WRITE setPenWidth)
public:
    explicit CircleShape(QWidget* parent = nullptr);

    QColor brushColor() const { return brush_; }
    void setBrushColor(const QColor& colour);
    void setButtonFace() { setBrushColor(QColor()); }
    bool isButtonFace() const { return !brush_.isValid(); }
    QColor paintedBrush() const;  // what is painted inside, the button face resolved

    QColor penColor() const { return pen_; }
    void setPenColor(const QColor& colour);
    int penWidth() const { return penWidth_; }  // 0: no outline
    void setPenWidth(int width);

    QSize sizeHint() const override { return {17, 17}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor brush_;
    QColor pen_{Qt::black};
    int penWidth_ = 0;
};

}  // namespace vt640
