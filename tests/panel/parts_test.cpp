// SPDX-License-Identifier: GPL-3.0-or-later
// The panel's small parts on their own: the error report, the weight conversion, the lists, the
// circle shape, the start place and the font substitutes.

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QFontInfo>
#include <QImage>
#include <QLineEdit>
#include <QTest>
#include <functional>
#include <stdexcept>

#include "BoxAnswerer.h"
#include "FontCheck.h"
#include "panel/CircleShape.h"
#include "panel/ErrorReport.h"
#include "panel/ListField.h"
#include "panel/WeightInput.h"
#include "panel/WindowPlace.h"

namespace vt640 {
namespace {

using test::BoxAnswerer;

TEST(ErrorReport, FullStopOnlyAfterCharactersThatSortAfterIt) {
    const struct {
        QString in, out;
    } cases[] = {
        {"", ""},
        {"'abc' is not a valid integer value", "'abc' is not a valid integer value."},
        {"ends with a stop.", "ends with a stop."},
        {"ends with a comma,", "ends with a comma,"},   // ',' sorts before '.'
        {"ends with a bang!", "ends with a bang!"},     // '!' too
        {"ends with a slash/", "ends with a slash/."},  // '/' sorts after
        {"7", "7."},
        {"错误", "错误."},
    };
    for (const auto& c : cases) EXPECT_EQ(ErrorReportText(c.in), c.out) << c.in.toStdString();
}

TEST(ErrorReport, BoundaryShowsTheTextUnderTheApplicationTitleAndGoesOn) {
    BoxAnswerer answerer;
    EXPECT_FALSE(RunReported([] { throw PanelError("Something is wrong"); }));
    EXPECT_FALSE(RunReported([] { throw 42; }));  // not an error of ours: an empty text
    EXPECT_TRUE(RunReported([] {}));
    ASSERT_EQ(answerer.seen().size(), 2u);
    const auto& first = answerer.seen()[0];
    EXPECT_EQ(first.title, QStringLiteral("test_panel_parts"));
    EXPECT_EQ(first.title, QCoreApplication::applicationName());
    EXPECT_EQ(first.text, QStringLiteral("Something is wrong."));
    EXPECT_EQ(first.icon, QMessageBox::Critical);
    EXPECT_EQ(first.buttons, QStringList{"OK"});
    EXPECT_FALSE(first.hasParent);
    EXPECT_EQ(answerer.seen()[1].text, QString());
}

// What ANY SPAN makes of the INPUT WEIGHT text: the weight, or the report's text.
TEST(WeightInput, NotationsAndRanges) {
    const struct {
        QString text;
        std::int32_t weight;  // when error is empty
        QString error;
    } cases[] = {
        {"60000", 60000, ""},
        {"0", 0, ""},
        {"1048575", 1048575, ""},
        {"+5", 5, ""},
        {"007", 7, ""},
        {"  42  ", 42, ""},  // blanks around the number are ignored
        {"-0", 0, ""},
        {"", 0, "'' is not a valid integer value"},
        {"   ", 0, "'   ' is not a valid integer value"},
        {"abc", 0, "'abc' is not a valid integer value"},
        {"1e3", 0, "'1e3' is not a valid integer value"},
        {"12.5", 0, "'12.5' is not a valid integer value"},
        {"1 000", 0, "'1 000' is not a valid integer value"},
        {"+", 0, "'+' is not a valid integer value"},
        {"--1", 0, "'--1' is not a valid integer value"},
        {"0x10", 0, "'0x10' is not a valid integer value"},
        {"$10", 0, "'$10' is not a valid integer value"},
        {"１２", 0, "'１２' is not a valid integer value"},  // full-width digits
        {"\t5", 0, "'\t5' is not a valid integer value"},
        {"2147483648", 0, "'2147483648' is not a valid integer value"},
        {"-2147483649", 0, "'-2147483649' is not a valid integer value"},
        {"99999999999999999999", 0, "'99999999999999999999' is not a valid integer value"},
        {"-1", 0, "'-1' is outside the weight range 0 to 1048575"},
        {"1048576", 0, "'1048576' is outside the weight range 0 to 1048575"},
        {"2147483647", 0, "'2147483647' is outside the weight range 0 to 1048575"},
        {"-2147483648", 0, "'-2147483648' is outside the weight range 0 to 1048575"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        if (c.error.isEmpty()) {
            EXPECT_EQ(SpanWeightFromText(c.text), c.weight);
        } else {
            try {
                SpanWeightFromText(c.text);
                ADD_FAILURE() << "no error";
            } catch (const PanelError& e) {
                EXPECT_EQ(QString::fromUtf8(e.what()), c.error);
            }
        }
    }
    EXPECT_EQ(IntegerFromText("-2147483648"), INT32_MIN);
    EXPECT_EQ(IntegerFromText("2147483647"), INT32_MAX);
}

class ListFieldTest : public ::testing::Test {
protected:
    void SetUp() override {
        list.addItems({"  2400", "  4800", "  9600"});
        MakeListField(list, 16);
        SelectRow(list, 2);
        // as the panel listens: the index a change sees is the one its text selects
        QObject::connect(&list, &QComboBox::editTextChanged,
                         [this] { changes.push_back(RowIndex(list)); });
    }
    QComboBox list;
    std::vector<int> changes;  // the row index each raised change saw
};

TEST_F(ListFieldTest, TypingSelectsOnlyAnExactRowAndAddsNone) {
    ASSERT_EQ(RowIndex(list), 2);
    list.lineEdit()->selectAll();
    QTest::keyClicks(list.lineEdit(), "  48");
    EXPECT_EQ(list.currentText(), "  48");  // nothing completed
    EXPECT_EQ(RowIndex(list), -1);
    QTest::keyClicks(list.lineEdit(), "00");
    EXPECT_EQ(RowIndex(list), 1);
    QTest::keyClick(list.lineEdit(), Qt::Key_Return);
    QTest::keyClicks(list.lineEdit(), "x");
    QTest::keyClick(list.lineEdit(), Qt::Key_Return);
    EXPECT_EQ(list.count(), 3);
    EXPECT_EQ(RowIndex(list), -1);
    // one change per keystroke, each seeing the index of the text at that moment
    const std::vector<int> expected{-1, -1, -1, -1, -1, 1, -1};
    EXPECT_EQ(changes, expected);

    list.lineEdit()->selectAll();
    QTest::keyClicks(list.lineEdit(), "2400");  // no leading blanks: no row
    EXPECT_EQ(RowIndex(list), -1);
}

TEST_F(ListFieldTest, APickRaisesOneChangeAndRestoresTheRowText) {
    list.setEditText("garbage");
    changes.clear();
    // a pick of the row that was current before the typing must still select it
    QTest::keyClick(&list, Qt::Key_Up);  // the keyboard's pick: row 1
    EXPECT_EQ(RowIndex(list), 1);
    EXPECT_EQ(list.currentText(), "  4800");
    EXPECT_EQ(changes, std::vector<int>{1});
}

TEST_F(ListFieldTest, QuietChangesRaiseNothing) {
    SelectRow(list, 0);
    SelectRow(list, -1);
    EXPECT_EQ(list.currentText(), "");
    EXPECT_EQ(RowIndex(list), -1);
    ClearRowsQuietly(list);
    AddRowQuietly(list, "COM1");  // the first row of an empty list stays unselected
    AddRowQuietly(list, "COM2");
    EXPECT_EQ(RowIndex(list), -1);
    SelectRow(list, 0);
    EXPECT_EQ(list.currentText(), "COM1");
    EXPECT_EQ(RowIndex(list), 0);
    EXPECT_TRUE(changes.empty());
}

// A pick from the drop-down that leaves the text as it was is reported on its own; a pick that
// changes the text raises the change event only, and typing after the drop-down opened forgets
// the text it opened with.
TEST_F(ListFieldTest, ASameRowPickIsSeenOnItsOwn) {
    int samePicks = 0;
    OnSameRowPicked(list, [&] { ++samePicks; });
    list.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
    const auto pick = [&](std::initializer_list<Qt::Key> keys) {
        list.showPopup();
        QAbstractItemView* view = list.view();
        for (const Qt::Key key : keys) QTest::keyClick(view, key);
        list.hidePopup();  // where a key has not closed it
    };
    const struct {
        const char* name;
        std::function<void()> act;
        int same, changes;  // same-row picks and change events it raises
    } cases[] = {
        {"the shown row again", [&] { pick({Qt::Key_Return}); }, 1, 0},
        {"another row",
         [&] {
             pick({Qt::Key_Up, Qt::Key_Return});
         },
         0, 1},
        {"the drop-down left with Esc", [&] { pick({Qt::Key_Escape}); }, 0, 0},
        {"typed away, then its row picked",
         [&] {
             list.showPopup();
             list.setEditText("typed");
             QTest::keyClick(list.view(), Qt::Key_Return);
         },
         0, 2},
        {"the keyboard's pick without the drop-down", [&] { QTest::keyClick(&list, Qt::Key_Down); },
         0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        samePicks = 0;
        changes.clear();
        c.act();
        EXPECT_EQ(samePicks, c.same);
        EXPECT_EQ(static_cast<int>(changes.size()), c.changes);
    }
}

QColor CentrePixel(CircleShape& shape) {
    const QImage image = shape.grab().toImage();
    return image.pixelColor(image.width() / 2, image.height() / 2);
}

TEST(CircleShapeTest, PaintsItsBrushAndOutline) {
    QWidget window;
    window.resize(40, 40);
    auto* shape = new CircleShape(&window);
    shape->setGeometry(10, 10, 17, 17);
    window.show();
    EXPECT_TRUE(shape->isButtonFace());
    EXPECT_EQ(CentrePixel(*shape), window.palette().color(QPalette::Window));

    shape->setBrushColor(QColor(0, 128, 0));
    EXPECT_EQ(CentrePixel(*shape), QColor(0, 128, 0));
    EXPECT_EQ(shape->paintedBrush(), QColor(0, 128, 0));

    shape->setPenWidth(1);
    shape->setButtonFace();
    const QImage ring = shape->grab().toImage();
    EXPECT_EQ(ring.pixelColor(8, 0), QColor(Qt::black)) << "outline at the top";
    EXPECT_EQ(ring.pixelColor(8, 8), window.palette().color(QPalette::Window)) << "face inside";
    EXPECT_EQ(ring.pixelColor(0, 0), window.palette().color(QPalette::Window))
        << "corner stays clear";
}

TEST(StartPlaceTest, StaysAtItsPlaceOrMovesInJustEnough) {
    const QSize outer(560, 554);
    EXPECT_EQ(StartPlace({0, 0, 1920, 1080}, outer), QPoint(197, 476));
    EXPECT_EQ(StartPlace({0, 0, 1024, 768}, outer), QPoint(197, 214));
    EXPECT_EQ(StartPlace({0, 0, 640, 480}, outer), QPoint(80, 0));  // lower than the window
    EXPECT_EQ(StartPlace({0, 0, 500, 400}, outer), QPoint(0, 0));   // smaller in both
    EXPECT_EQ(StartPlace({1920, 30, 1280, 1024}, outer), QPoint(1920, 476));
    EXPECT_EQ(StartPlace({0, 0, 700, 1000}, outer), QPoint(140, 446));
}

TEST(FontsTest, SubstitutesResolveAndCoverTheChineseTexts) {
    const struct {
        const char* family;
        const char* substitute;
        QString text;
    } cases[] = {
        {"新宋体", "AR PL UMing CN",
         QStringLiteral("点击开始零点标定开始负载标定开始自动读取模块？")},
        {"楷体_GB2312", "AR PL UKai CN", QStringLiteral("BASIC  SETTING ADVANCE EXIT")},
        {"Comic Sans MS", "Comic Neue", QStringLiteral("-0123456789.")},
    };
    for (const auto& c : cases) {
        QFont font(QString::fromUtf8(c.family));
        font.setPixelSize(16);
        EXPECT_EQ(QFontInfo(font).family(), c.substitute) << c.family;
        EXPECT_EQ(test::MissingGlyphs(font, c.text), QString()) << c.family;
    }
    // The check itself sees a character that no installed font has.
    const char32_t unassigned = 0x10FFFD;  // private use, plane 16: in no font of ours
    EXPECT_NE(test::MissingGlyphs(QFont("Comic Sans MS"), QString::fromUcs4(&unassigned, 1)), "");
}

}  // namespace
}  // namespace vt640
