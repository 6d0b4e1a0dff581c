// SPDX-License-Identifier: GPL-3.0-or-later
// The panel's message boxes show their text as it stands, never as rich text, and a long weight
// is cut in the box so that the box and its OK button stay on the screen.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QImage>
#include <QScreen>
#include <QTemporaryDir>
#include <functional>

#include "BoxAnswerer.h"
#include "PanelFixture.h"

namespace vt640 {
namespace {

using test::BoxAnswerer;
using namespace std::chrono_literals;

// A long text as a failure message shows it: its length and its start.
std::string Short(const QString& text) {
    return std::to_string(text.size()) + " characters: " + text.left(100).toStdString();
}

class BoxesTest : public test::PanelFixture {
public:
    // For the case table.
    using PanelFixture::AddPeer;
    using PanelFixture::Click;
    using PanelFixture::form;
    using PanelFixture::kPeerCom;
    using PanelFixture::ports;
    using PanelFixture::SetWeight;
};

struct BoxCase {
    const char* name;
    std::function<void(BoxesTest&)> raise;  // makes the panel show one box
    QMessageBox::StandardButton answer = QMessageBox::Ok;
};

class EveryBox : public BoxesTest, public testing::WithParamInterface<BoxCase> {};

TEST_P(EveryBox, ShowsItsTextAsPlainText) {
    BoxAnswerer answerer(GetParam().answer);
    GetParam().raise(*this);
    ASSERT_EQ(answerer.seen().size(), 1u);
    EXPECT_EQ(answerer.seen()[0].textFormat, Qt::PlainText)
        << answerer.seen()[0].text.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Panel, EveryBox,
    testing::Values(BoxCase{"PortGuard", [](BoxesTest& panel) { panel.Click("Button4"); }},
                    BoxCase{"ErrorReport",
                            [](BoxesTest& panel) {
                                panel.SetWeight("<b>abc</b>");
                                panel.Click("Button11");
                            }},
                    BoxCase{"WeightRange",
                            [](BoxesTest& panel) {
                                panel.SetWeight("-1");
                                panel.Click("Button11");
                            }},
                    BoxCase{"ExitQuestion", [](BoxesTest& panel) { panel.Click("Button2"); },
                            QMessageBox::Cancel},
                    BoxCase{"PortDoesNotExist",
                            [](BoxesTest& panel) {
                                panel.AddPeer();
                                panel.ports().Unlink(panel.kPeerCom);
                                panel.Click("Button3");
                            }},
                    BoxCase{"SettingsRefused",
                            [](BoxesTest& panel) {
                                panel.AddPeer();
                                panel.form();  // scanned with the peer: COM3 is listed
                                panel.ports().Link(panel.kPeerCom, "/dev/null");
                                panel.Click("Button3");
                            }}),
    [](const testing::TestParamInfo<BoxCase>& param) { return std::string(param.param.name); });

// A weight naming a local picture: as rich text the box would load and show it (and with
// /dev/zero read until memory runs out). Shown as it stands, no pixel of the picture appears.
TEST_F(BoxesTest, APictureNamedInTheWeightIsNotLoaded) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QColor magenta(255, 0, 255);
    QImage picture(64, 64, QImage::Format_RGB32);
    picture.fill(magenta);
    const QString file = dir.filePath("picture.png");
    ASSERT_TRUE(picture.save(file));

    const QString weight = QStringLiteral("<img src=\"%1\">").arg(file);
    SetWeight(weight);
    int magentaPixels = -1;
    BoxAnswerer answerer([&](QMessageBox& box) {
        const QImage shown = box.grab().toImage();
        magentaPixels = 0;
        for (int y = 0; y < shown.height(); ++y)
            for (int x = 0; x < shown.width(); ++x)
                magentaPixels += shown.pixelColor(x, y) == magenta;
        return QMessageBox::Ok;
    });
    Click("Button11");
    ASSERT_EQ(answerer.seen().size(), 1u);
    EXPECT_EQ(answerer.seen()[0].text, "'" + weight + "' is not a valid integer value.");
    EXPECT_EQ(magentaPixels, 0);
}

// The weight field takes 32,767 characters. The box keeps the first 60 of a longer text, marks
// the cut, and stays on the screen with its OK button.
TEST_F(BoxesTest, ALongWeightIsCutAndTheBoxStaysOnTheScreen) {
    constexpr int kMax = 32767;
    const QString x60(60, QChar('x'));
    const QString smiley = QString::fromUtf8("\xF0\x9F\x98\x80");  // two UTF-16 units
    const struct {
        const char* name;
        QString weight;
        QString shown;  // the quoted part of the box's text
        bool range = false;
    } cases[] = {
        {"60 characters", x60, x60},
        {"61 characters", x60 + "y", x60 + QChar(0x2026)},
        {"one long word", QString(kMax, QChar('x')), x60 + QChar(0x2026)},
        {"many short words", QString("a ").repeated(kMax / 2),
         QString("a ").repeated(30) + QChar(0x2026)},
        {"digits beyond 32 bits", QString(kMax, QChar('9')),
         QString(60, QChar('9')) + QChar(0x2026)},
        {"rich text", QString("<br>").repeated(kMax / 4),
         QString("<br>").repeated(15) + QChar(0x2026)},
        {"zeros then a weight out of range", QString(kMax - 7, QChar('0')) + "1048576",
         QString(60, QChar('0')) + QChar(0x2026), true},
        // the cut never splits a character made of two UTF-16 units
        {"a pair at the cut", QString(59, QChar('x')) + smiley.repeated(2),
         QString(59, QChar('x')) + QChar(0x2026)},
    };
    form();
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetWeight(c.weight);
        ASSERT_EQ(Get<QLineEdit>("Edit1").text(), c.weight) << "the field takes the text";
        QRect box, ok;
        BoxAnswerer answerer([&](QMessageBox& b) {
            box = b.frameGeometry();
            QAbstractButton* button = b.button(QMessageBox::Ok);
            ok = QRect(button->mapToGlobal(QPoint(0, 0)), button->size());
            return QMessageBox::Ok;
        });
        Click("Button11");
        ASSERT_EQ(answerer.seen().size(), 1u);
        const QString tail = c.range ? QStringLiteral("' is outside the weight range 0 to 1048575.")
                                     : QStringLiteral("' is not a valid integer value.");
        EXPECT_EQ(Short(answerer.seen()[0].text), Short("'" + c.shown + tail));
        EXPECT_TRUE(screen.contains(box))
            << "box " << box.x() << "," << box.y() << " " << box.width() << "x" << box.height();
        EXPECT_TRUE(screen.contains(ok)) << "OK at " << ok.x() << "," << ok.y();
    }
}

}  // namespace
}  // namespace vt640
