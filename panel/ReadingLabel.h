// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The reading's label: a QLabel that paints its digits from glyph images rendered once per font,
// colour and sub-pixel offset. At the reading's 80 pixels Qt keeps no glyph cache of its own and
// would fill every glyph's outline again for each new reading.

#include <QImage>
#include <QLabel>
#include <QPoint>
#include <QRawFont>
#include <QRgb>
#include <cstdint>
#include <unordered_map>

class QPainter;

namespace vt640 {

class ReadingLabel : public QLabel {
    Q_OBJECT
public:
    explicit ReadingLabel(QWidget* parent = nullptr);

    // The glyph images made so far (for the tests: a new reading of known digits makes none).
    std::size_t CachedGlyphs() const { return glyphs_.size(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // One glyph of one font in one colour, placed at a sub-pixel offset (in 1/64 pixel).
    struct Glyph {
        QImage image;
        QPoint offset;  // of the image's top left from the glyph's whole-pixel origin
    };
    // False where the plain label's painting is needed (rich text, wrapping, a frame, disabled).
    bool PaintFromCache(QPainter& painter);
    const Glyph& GlyphImage(const QRawFont& font, std::uint32_t index, int fx, int fy, QRgb colour);

    QRawFont font_;  // the font the cached images belong to
    std::unordered_map<std::uint64_t, Glyph> glyphs_;
};

}  // namespace vt640
