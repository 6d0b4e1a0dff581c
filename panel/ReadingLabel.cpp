// SPDX-License-Identifier: GPL-3.0-or-later
#include "panel/ReadingLabel.h"

#include <QGlyphRun>
#include <QPainter>
#include <QStyle>
#include <QTextDocument>
#include <QTextLayout>
#include <cmath>

namespace vt640 {
namespace {

// Sub-pixel steps of a glyph position: Qt places glyphs in 26.6 fixed point.
constexpr int kSteps = 64;

}  // namespace

ReadingLabel::ReadingLabel(QWidget* parent) : QLabel(parent) {}

void ReadingLabel::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    if (PaintFromCache(painter)) return;
    painter.end();
    QLabel::paintEvent(event);
}

bool ReadingLabel::PaintFromCache(QPainter& painter) {
    const QString content = text();
    if (content.isEmpty()) return true;  // the plain label paints nothing either
    // What the plain label would do other than draw one line of plain text through the style.
    if (!isEnabled() || wordWrap() || frameWidth() != 0 || margin() != 0 || indent() > 0 ||
        textFormat() == Qt::RichText || textFormat() == Qt::MarkdownText ||
        (textFormat() == Qt::AutoText && Qt::mightBeRichText(content)) ||
        content.front().isSpace() || content.contains(QLatin1Char('\n')) ||
        content.contains(QLatin1Char('&')) || !pixmap().isNull())
        return false;

    // The same line the label's style lays out (QPainter::drawText of the contents rectangle).
    const QRect r = contentsRect();
    const Qt::Alignment align = QStyle::visualAlignment(layoutDirection(), alignment());
    QTextLayout layout(content, font());
    QTextOption option(align);
    option.setTextDirection(layoutDirection());
    layout.setTextOption(option);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    line.setLineWidth(0x01000000);
    line.setPosition(QPointF(0, 0));
    if (layout.createLine().isValid()) return false;  // more than one line
    layout.endLayout();
    const qreal height = line.height();
    const qreal advance = line.horizontalAdvance();
    qreal xoff = 0, yoff = 0;
    if (align & Qt::AlignBottom)
        yoff = r.height() - height;
    else if (align & Qt::AlignVCenter)
        yoff = (r.height() - height) / 2;
    if (align & Qt::AlignRight)
        xoff = r.width() - advance;
    else if (align & Qt::AlignHCenter)
        xoff = (r.width() - advance) / 2;
    const QPointF origin(r.x() + xoff, r.y() + yoff);

    const QPalette::ColorGroup group = isActiveWindow() ? QPalette::Active : QPalette::Inactive;
    const QBrush brush = palette().brush(group, foregroundRole());
    if (brush.style() != Qt::SolidPattern) return false;
    const QRgb colour = brush.color().rgba();

    painter.setClipRect(r, Qt::IntersectClip);
    for (const QGlyphRun& run : line.glyphRuns()) {
        const QRawFont raw = run.rawFont();
        const QList<quint32> indexes = run.glyphIndexes();
        const QList<QPointF> positions = run.positions();
        for (qsizetype i = 0; i < indexes.size(); ++i) {
            // Whole pixels and the 1/64 steps of the position, as Qt rounds it.
            const QPointF at = origin + positions[i];
            const long x64 = std::lround(at.x() * kSteps), y64 = std::lround(at.y() * kSteps);
            const long x = x64 >= 0 ? x64 / kSteps : -((-x64 + kSteps - 1) / kSteps);
            const long y = y64 >= 0 ? y64 / kSteps : -((-y64 + kSteps - 1) / kSteps);
            const Glyph& glyph = GlyphImage(raw, indexes[i], static_cast<int>(x64 - x * kSteps),
                                            static_cast<int>(y64 - y * kSteps), colour);
            if (!glyph.image.isNull())
                painter.drawImage(QPoint(static_cast<int>(x), static_cast<int>(y)) + glyph.offset,
                                  glyph.image);
        }
    }
    return true;
}

const ReadingLabel::Glyph& ReadingLabel::GlyphImage(const QRawFont& font, std::uint32_t index,
                                                    int fx, int fy, QRgb colour) {
    if (font != font_) {
        glyphs_.clear();
        font_ = font;
    }
    // Index, offsets and colour in one key; a reading needs a dozen glyphs at a few offsets.
    const std::uint64_t key = (std::uint64_t{index} << 44) | (std::uint64_t(fx) << 38) |
                              (std::uint64_t(fy) << 32) | colour;
    const auto found = glyphs_.find(key);
    if (found != glyphs_.end()) return found->second;

    Glyph glyph;
    const QRectF bounds = font.boundingRect(index);
    const qreal dx = qreal(fx) / kSteps, dy = qreal(fy) / kSteps;
    // A pixel of room each side for the antialiased edge.
    const int left = static_cast<int>(std::floor(bounds.left() + dx)) - 1;
    const int top = static_cast<int>(std::floor(bounds.top() + dy)) - 1;
    const int right = static_cast<int>(std::ceil(bounds.right() + dx)) + 1;
    const int bottom = static_cast<int>(std::ceil(bounds.bottom() + dy)) + 1;
    if (right > left && bottom > top) {
        glyph.image = QImage(right - left, bottom - top, QImage::Format_ARGB32_Premultiplied);
        glyph.image.fill(Qt::transparent);
        glyph.offset = QPoint(left, top);
        QGlyphRun one;
        one.setRawFont(font);
        one.setGlyphIndexes({index});
        one.setPositions({QPointF(dx - left, dy - top)});
        QPainter painter(&glyph.image);
        painter.setPen(QColor::fromRgba(colour));
        painter.drawGlyphRun(QPointF(0, 0), one);
    }
    return glyphs_.emplace(key, std::move(glyph)).first->second;
}

}  // namespace vt640
