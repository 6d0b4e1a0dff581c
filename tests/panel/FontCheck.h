// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Which characters of a text a font would draw as a missing glyph, after Qt's own fallback.

#include <QFont>
#include <QGlyphRun>
#include <QRawFont>
#include <QString>
#include <QTextLayout>

namespace vt640::test {

// The characters that no font reachable from `font` can draw; empty when all render.
inline QString MissingGlyphs(const QFont& font, const QString& text) {
    QString missing;
    QTextLayout layout(text, font);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    for (const QGlyphRun& run : layout.glyphRuns()) {
        const QRawFont raw = run.rawFont();
        for (quint32 glyph : run.glyphIndexes())
            if (glyph == 0) missing += QStringLiteral("[missing in %1]").arg(raw.familyName());
    }
    if (layout.glyphRuns().isEmpty() && !text.trimmed().isEmpty()) return text;
    return missing;
}

}  // namespace vt640::test
