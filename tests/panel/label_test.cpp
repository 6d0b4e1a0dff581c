// SPDX-License-Identifier: GPL-3.0-or-later
// The reading's label paints from its glyph cache exactly what a plain QLabel of the same font,
// colour, size and alignment paints: for every character a reading has and for the widest texts.

#include <gtest/gtest.h>

#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <algorithm>
#include <cstdlib>
#include <string>

#include "panel/ReadingLabel.h"
#include "protocol/ReadingText.h"
#include "tests/panel/PanelFixture.h"

namespace vt640 {
namespace {

class ReadingLabelTest : public test::PanelFixture {
protected:
    // A plain label set up as the layout sets up the reading's.
    void CopyLook(const QLabel& from, QLabel& to) {
        to.setFont(from.font());
        to.setPalette(from.palette());
        to.setAlignment(from.alignment());
        to.setFixedSize(from.size());
    }

    static QImage Render(QLabel& label, const QString& text) {
        label.setText(text);
        return label.grab().toImage().convertToFormat(QImage::Format_RGB32);
    }

    // Pixels that differ at all, and those that differ by more than antialiasing rounds.
    struct Difference {
        int any = 0;
        int large = 0;
    };
    static Difference Compare(const QImage& a, const QImage& b) {
        Difference d;
        for (int y = 0; y < a.height(); ++y)
            for (int x = 0; x < a.width(); ++x) {
                const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
                if (p == q) continue;
                ++d.any;
                const int diff =
                    std::max({std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                              std::abs(qBlue(p) - qBlue(q))});
                if (diff > 2) ++d.large;
            }
        return d;
    }
};

TEST_F(ReadingLabelTest, PaintsWhatAPlainLabelPaints) {
    auto* reading = form().findChild<ReadingLabel*>(QStringLiteral("Label1"));
    ASSERT_NE(reading, nullptr) << "Label1 is not the cached reading label";
    ReadingLabel cached;
    QLabel plain;
    CopyLook(*reading, cached);
    CopyLook(*reading, plain);

    std::vector<std::string> texts;
    for (const char c : std::string("0123456789.")) texts.emplace_back(1, c);
    // The widest readings: the frame's largest value and the widest digits, at each decimal place.
    for (unsigned decimals = 0; decimals < 4; ++decimals) {
        texts.push_back(ReadingText(0xFFFFF, decimals));
        texts.push_back(ReadingText(8888888, decimals));
        texts.push_back(ReadingText(0, decimals));
    }
    texts.push_back("0123456789.");  // wider than the box: clipped alike
    texts.push_back("11111111");
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        const QString t = QString::fromStdString(text);
        const QImage want = Render(plain, t);
        const QImage got = Render(cached, t);
        ASSERT_EQ(want.size(), got.size());
        const Difference d = Compare(want, got);
        EXPECT_EQ(d.large, 0) << d.any << " pixels differ";
        int ink = 0;  // the text is there at all
        for (int y = 0; y < got.height(); ++y)
            for (int x = 0; x < got.width(); ++x) ink += got.pixel(x, y) == qRgb(0, 128, 0);
        EXPECT_GT(ink, 20);
    }

    // Every glyph image is made once: the same texts again make none.
    const std::size_t made = cached.CachedGlyphs();
    for (const std::string& text : texts) Render(cached, QString::fromStdString(text));
    EXPECT_EQ(cached.CachedGlyphs(), made);
}

TEST_F(ReadingLabelTest, OtherTextsAreThePlainLabels) {
    // What the cache does not draw (a disabled label, several lines) still looks as a QLabel's.
    auto* reading = form().findChild<ReadingLabel*>(QStringLiteral("Label1"));
    ASSERT_NE(reading, nullptr);
    const struct {
        const char* name;
        QString text;
        bool enabled;
    } cases[] = {
        {"disabled", QStringLiteral("12.34"), false},
        {"two lines", QStringLiteral("1\n2"), true},
        {"rich text", QStringLiteral("<b>1</b>"), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ReadingLabel cached;
        QLabel plain;
        CopyLook(*reading, cached);
        CopyLook(*reading, plain);
        cached.setEnabled(c.enabled);
        plain.setEnabled(c.enabled);
        EXPECT_EQ(Compare(Render(plain, c.text), Render(cached, c.text)).any, 0);
    }
}

}  // namespace
}  // namespace vt640
