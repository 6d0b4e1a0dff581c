// SPDX-License-Identifier: GPL-3.0-or-later
// The window as it stands right after start: every control's place, text, rows, font, colour and
// hint, the window itself, the tab order and the first focus.

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolTip>
#include <map>

#include "BoxAnswerer.h"
#include "FontCheck.h"
#include "PanelFixture.h"
#include "panel/CircleShape.h"
#include "panel/ListField.h"

namespace vt640 {
namespace {

// Stands in for both width and height. The size check looks at w alone, so a row gives kFits for
// both or for neither; with it in h only, a literal height of -1 would be compared.
constexpr int kFits = -1;  // the control fits its text

// One expected control, looked up by object name, so the order of the rows is free. x and y are
// relative to the form. The final count in EveryControlAtStart ties the table to the panel: a
// control added to the form without a row here fails the test, and so does a row given twice.
struct ControlCase {
    const char* name;
    int x, y, w, h;
    QString text;
    // The family asked for, as UTF-8, not the substitute that draws it.
    const char* family;
    int pixelSize;
    bool bold;
    bool italic;
    QColor colour;  // invalid: the desktop's window text
    QString hint;
};

// kDefault is a default-constructed QColor, which is invalid, and that is what selects the
// fallback colour in the test. kBlack is a valid colour: Label2 must be black whatever the
// desktop's palette says.
const QColor kBlue(0, 0, 255), kGreen(0, 128, 0), kRed(255, 0, 0), kFuchsia(255, 0, 255),
    kBlack(0, 0, 0), kDefault;
const char* const kSong = "新宋体";
const char* const kKai = "楷体_GB2312";
const char* const kComic = "Comic Sans MS";

// Blanks inside and after a text count, since texts are compared exactly. They also widen the
// labels that fit their text, as "BASIC  SETTING   " does.
const ControlCase kControls[] = {
    // titles, reading display, lights' captions
    {"Label22", 152, 8, kFits, kFits, "BASIC  SETTING   ", kKai, 29, true, false, kBlue, ""},
    {"Label14", 184, 32, 35, 111, "", kComic, 80, true, true, kBlue, ""},
    {"Label1", 216, 40, 321, 97, "0", kComic, 80, true, false, kGreen, ""},
    {"Label17", 112, 72, kFits, kFits, "SEND", kSong, 16, false, false, kDefault, ""},
    {"Label18", 112, 96, kFits, kFits, "REC", kSong, 16, false, false, kDefault, ""},
    {"Label16", 112, 120, kFits, kFits, "STAB", kSong, 16, false, false, kDefault, ""},
    {"Label21", 144, 264, kFits, kFits, "ADVANCE SETTING  ", kKai, 29, true, false, kFuchsia, ""},
    // list captions
    {"Label8", 16, 72, kFits, kFits, "COM SETTING", kSong, 16, false, false, kDefault, ""},
    {"Label2", 24, 160, kFits, kFits, "BAUDRATE", kSong, 16, false, false, kBlack, ""},
    {"Label12", 120, 160, kFits, kFits, "MODULE No.", kSong, 16, false, false, kDefault, ""},
    {"Label19", 24, 304, kFits, kFits, "BAUDRATE", kSong, 16, false, false, kDefault, ""},
    {"Label5", 112, 304, kFits, kFits, "AD SAMPLE", kSong, 16, false, false, kDefault, ""},
    {"Label3", 216, 304, kFits, kFits, "AD FILTER", kSong, 16, false, false, kDefault, ""},
    {"Label13", 320, 304, kFits, kFits, "DELAY", kSong, 16, false, false, kDefault, ""},
    {"Label6", 16, 416, kFits, kFits, "ZERO TRACE", kSong, 16, false, false, kDefault, ""},
    {"Label4", 120, 416, kFits, kFits, "DIVISION", kSong, 16, false, false, kDefault, ""},
    {"Label11", 208, 416, kFits, kFits, "START ZERO", kSong, 16, false, false, kDefault, ""},
    {"Label15", 328, 418, kFits, kFits, "POINT", kSong, 16, false, false, kDefault, ""},
    {"Label20", 408, 152, kFits, kFits, "INPUT WEIGHT", kSong, 16, true, false, kDefault, ""},
    // lists: the text field shows the start row
    {"ComboBox1", 16, 96, 89, 24, "", kSong, 16, true, false, kDefault, ""},
    {"ComboBox3", 16, 184, 89, 24, "  9600", kSong, 16, true, false, kDefault, ""},
    {"ComboBox6", 112, 184, 89, 24, " 1", kSong, 16, true, false, kDefault, ""},
    {"ComboBox7", 16, 328, 89, 24, "  9600", kSong, 16, true, false, kDefault, ""},
    {"ComboBox4", 112, 328, 89, 24, "10SPS", kSong, 16, true, false, kDefault, ""},
    {"ComboBox5", 208, 328, 89, 24, "2", kSong, 16, true, false, kDefault, ""},
    {"ComboBox2", 304, 328, 89, 24, "13", kSong, 16, true, false, kDefault, ""},
    {"ComboBox8", 16, 440, 89, 24, "CLOSE", kSong, 16, true, false, kDefault, ""},
    {"ComboBox9", 112, 440, 89, 24, "     NO", kSong, 16, true, false, kDefault, ""},
    {"ComboBox10", 208, 440, 89, 24, "      0", kSong, 16, true, false, kDefault, ""},
    {"ComboBox11", 304, 440, 89, 24, " 0", kSong, 16, true, false, kDefault, ""},
    {"Edit1", 408, 176, 121, 35, "60000", kComic, 24, true, false, kRed, ""},
    // buttons
    {"Button3", 16, 216, 89, 33, "OPEN COM", kSong, 16, false, false, kDefault,
     "Click to open COM port."},
    {"Button5", 112, 216, 89, 33, "SET", kSong, 16, false, false, kDefault, ""},
    {"Button4", 208, 216, 89, 33, "ZERO SPAN", kSong, 16, false, false, kDefault,
     "点击开始零点标定"},
    {"Button14", 304, 216, 89, 33, "FULL SPAN", kSong, 16, false, false, kDefault, "开始负载标定"},
    {"Button11", 408, 216, 121, 33, "ANY SPAN", kSong, 16, true, false, kRed, ""},
    {"Button1", 208, 152, 185, 59, "START AUTO READ", kSong, 16, true, false, kRed, ""},
    {"Button20", 16, 360, 89, 33, "SET", kSong, 16, false, false, kDefault, ""},
    {"Button6", 112, 360, 89, 33, "SET", kSong, 16, false, false, kDefault, ""},
    {"Button13", 208, 360, 89, 33, "SET", kSong, 16, false, false, kDefault, ""},
    {"Button17", 304, 360, 89, 33, "SET", kSong, 16, false, false, kDefault, ""},
    {"Button7", 16, 472, 185, 33, "SET", kSong, 16, false, false, kDefault, ""},
    {"Button10", 208, 472, 185, 33, "SET", kSong, 16, false, false, kDefault, ""},
    {"Button12", 408, 328, 121, 41, "AUTO SEND", kSong, 16, true, false, kDefault, ""},
    {"Button9", 408, 384, 121, 41, "INITIAL", kSong, 16, true, false, kRed, ""},
    {"Button2", 408, 440, 121, 65, "EXIT", kKai, 29, true, false, kDefault, ""},
};

// Tries each class that carries a text. No row expects "?", so a control that has turned into some
// other class fails on its text instead of passing unnoticed. For an editable list, currentText is
// what its text field shows.
QString TextOf(QWidget* w) {
    if (auto* l = qobject_cast<QLabel*>(w)) return l->text();
    if (auto* b = qobject_cast<QPushButton*>(w)) return b->text();
    if (auto* c = qobject_cast<QComboBox*>(w)) return c->currentText();
    if (auto* e = qobject_cast<QLineEdit*>(w)) return e->text();
    return "?";
}

// Asks for the application's palette for this widget's class, not the widget's own palette, so a
// colour set on the control by mistake shows up as a difference. The role comes from the widget
// because buttons and labels may use different ones.
QColor DefaultTextColour(QWidget* w) {
    return QApplication::palette(w).color(w->foregroundRole());
}

// Adds nothing to the fixture; it gives these tests a suite name of their own.
class LayoutTest : public test::PanelFixture {};

TEST_F(LayoutTest, EveryControlAtStart) {
    form().ShowAtStartPlace();
    std::size_t checked = 0;
    for (const ControlCase& c : kControls) {
        SCOPED_TRACE(c.name);
        // The search goes through all levels, hence the parent check below: a control nested in
        // another widget would be found, but its position would be relative to that widget. A
        // missing control ends the test here, as the next lines dereference the pointer.
        auto* w = form().findChild<QWidget*>(c.name);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->parentWidget(), &form());
        EXPECT_EQ(w->pos(), QPoint(c.x, c.y));
        if (c.w == kFits)
            EXPECT_EQ(w->size(), w->sizeHint()) << "fits its text";
        else
            EXPECT_EQ(w->size(), QSize(c.w, c.h));
        EXPECT_EQ(TextOf(w), c.text);
        const QFont f = w->font();
        // QFont::family returns the name that was asked for even where another font is
        // substituted, so this holds whatever fonts are installed. The font really used is checked
        // through QFontInfo in the last test.
        EXPECT_EQ(f.family(), QString::fromUtf8(c.family));
        EXPECT_EQ(f.pixelSize(), c.pixelSize);
        EXPECT_EQ(f.bold(), c.bold);
        EXPECT_EQ(f.italic(), c.italic);
        const QColor expected = c.colour.isValid() ? c.colour : DefaultTextColour(w);
        EXPECT_EQ(w->palette().color(w->foregroundRole()), expected);
        EXPECT_EQ(w->toolTip(), c.hint);
        ++checked;
    }
    // Nothing else is on the panel but the three lights.
    int widgets = 0;
    // Direct children only: an editable list has a text field of its own inside, which would
    // otherwise be counted as one more control.
    for (QWidget* w : form().findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (!qobject_cast<CircleShape*>(w)) ++widgets;
    EXPECT_EQ(static_cast<std::size_t>(widgets), checked);
}

// For each list, compares the rows, the start row as RowIndex derives it from the text, and the
// settings that keep typed text from altering the list.
TEST_F(LayoutTest, ListRowsAreExactAndOnlyTheIndexFollowsTheText) {
    const auto rows = [](std::initializer_list<const char*> texts) {
        QStringList out;
        for (const char* t : texts) out << t;
        return out;
    };
    QStringList module, delay;
    for (int n = 1; n <= 32; ++n) module << QString::asprintf("%2d", n);
    // The %2d pads to two characters: 7 gives " 7" and 13 gives "13". The delays start at 0, so
    // row 13 reads "13", while the modules start at 1, so row 0 reads " 1".
    for (int n = 0; n <= 50; ++n) delay << QString::asprintf("%2d", n);
    // The leading blanks pad each rate to six characters and belong to the row. A typed "2400"
    // selects no row; "  2400" selects row 0.
    const QStringList baud = rows({"  2400", "  4800", "  9600", " 19200", " 38400", " 57600"});
    const std::map<QString, std::pair<QStringList, int>> expected{
        {"ComboBox1", {{}, -1}},
        {"ComboBox3", {baud, 2}},
        {"ComboBox6", {module, 0}},
        {"ComboBox7", {baud, 2}},
        {"ComboBox4", {rows({" 5SPS", "10SPS", "20SPS", "40SPS"}), 1}},
        {"ComboBox5", {rows({"1", "2", "3"}), 1}},
        {"ComboBox2", {delay, 13}},
        {"ComboBox8", {rows({"CLOSE", " OPEN"}), 0}},
        {"ComboBox9",
         {rows({"     NO", "      1", "      2", "      5", "     10", "     20", "     50",
                "    100"}),
          0}},
        {"ComboBox10", {rows({"      0", "      5d", "    600d", "No limit"}), 0}},
        {"ComboBox11", {rows({" 0", " 1", " 2", " 3"}), 0}},
    };
    const auto lists = form().findChildren<QComboBox*>();
    EXPECT_EQ(lists.size(), static_cast<qsizetype>(expected.size()));
    for (QComboBox* list : lists) {
        SCOPED_TRACE(list->objectName().toStdString());
        // A list whose name is not in the map makes at() throw, which fails the test. A list that
        // is absent from the form is caught by the size comparison above.
        const auto& [texts, start] = expected.at(list->objectName());
        QStringList actual;
        for (int i = 0; i < list->count(); ++i) actual << list->itemText(i);
        EXPECT_EQ(actual, texts);
        EXPECT_EQ(RowIndex(*list), start);
        EXPECT_TRUE(list->isEditable());
        // Without NoInsert, Return in the text field would add the typed text as a new row and the
        // row numbers would no longer match their meaning.
        EXPECT_EQ(list->insertPolicy(), QComboBox::NoInsert);
        // An editable QComboBox gets a completer by default. It would finish a half-typed text,
        // and the index would then follow a row nobody had typed in full.
        EXPECT_EQ(list->completer(), nullptr);
    }
}

// Looks at the form before anything shows it, so ShowAtStartPlace must not be called here.
TEST_F(LayoutTest, WindowLightsAndTimer) {
    EXPECT_EQ(form().objectName(), "Form1");
    EXPECT_EQ(form().windowTitle(), "VT640 TEST TOOL Beta0.91");
    // Equal minimum and maximum sizes fix the window's size. They apply to the area inside the
    // frame.
    EXPECT_EQ(form().minimumSize(), QSize(552, 520));
    EXPECT_EQ(form().maximumSize(), QSize(552, 520));
    const Qt::WindowFlags flags = form().windowFlags();
    EXPECT_TRUE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    EXPECT_TRUE(flags & Qt::WindowSystemMenuHint);
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
    EXPECT_EQ(form().windowIcon().availableSizes(), QList<QSize>{QSize(64, 64)});
    EXPECT_FALSE(form().isVisible()) << "FormCreate runs before the window shows";

    const struct {
        const char* name;
        int x, y, penWidth;
    } lights[] = {{"Shape5", 152, 72, 0}, {"Shape6", 152, 96, 0}, {"Shape1", 152, 120, 1}};
    // Each light shares its y with its caption in kControls: Shape5 with SEND at 72, Shape6 with
    // REC at 96, Shape1 with STAB at 120. Move a pair together.
    for (const auto& l : lights) {
        SCOPED_TRACE(l.name);
        auto* shape = form().findChild<CircleShape*>(l.name);
        ASSERT_NE(shape, nullptr);
        EXPECT_EQ(shape->geometry(), QRect(l.x, l.y, 17, 17));
        EXPECT_TRUE(shape->isButtonFace());
        EXPECT_EQ(shape->penWidth(), l.penWidth);
        // The pen's colour is checked only where an outline is expected.
        if (l.penWidth) {
            EXPECT_EQ(shape->penColor(), QColor(Qt::black));
        }
    }
    // The reading's sign lies in front of the reading.
    auto* sign = form().findChild<QWidget*>("Label14");
    auto* digits = form().findChild<QWidget*>("Label1");
    const auto children = form().children();
    // Siblings are stacked in child order, the later one on top. The order matters because the two
    // overlap: Label14 covers x 184 to 218 and Label1 starts at 216, so three columns are shared.
    EXPECT_GT(children.indexOf(sign), children.indexOf(digits));

    EXPECT_FALSE(form().timer()->isActive());
    EXPECT_EQ(form().timer()->interval(), 100);
    EXPECT_EQ(form().timer()->objectName(), "Timer1");
    EXPECT_FALSE(form().AutoReading());
    EXPECT_FALSE(form().link().PortOpen());
}

TEST_F(LayoutTest, TabOrderFromExitThroughEveryControl) {
    form().ShowAtStartPlace();
    // Until the window is active no widget has the focus, and the key presses below would have no
    // target.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form()));
    const QStringList order{
        "Button2",  "ComboBox2", "Button3",   "Button1",    "ComboBox1",  "Button4",   "Button5",
        "Button6",  "Button7",   "Button9",   "Button10",   "Button11",   "Button12",  "Button13",
        "Button14", "Button17",  "ComboBox3", "ComboBox4",  "ComboBox5",  "ComboBox6", "ComboBox7",
        "Button20", "ComboBox8", "ComboBox9", "ComboBox10", "ComboBox11", "Edit1"};
    // Name of the control that has the focus, or an empty string when none has it.
    const auto focused = [] {
        QWidget* w = QApplication::focusWidget();
        // a list's text field has the focus on the list's behalf
        if (w && qobject_cast<QComboBox*>(w->parentWidget())) w = w->parentWidget();
        return w ? w->objectName() : QString();
    };
    QStringList seen{focused()};
    // One press more than there are steps between the controls: the first focus plus 27 presses
    // gives 28 names. The first 27 must equal the order, and the 28th shows where Tab goes after
    // Edit1.
    for (int i = 1; i < order.size() + 1; ++i) {
        // The target is fetched anew for each press, since the previous Tab moved the focus.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        seen << focused();
    }
    EXPECT_EQ(seen.mid(0, order.size()), order);
    EXPECT_EQ(seen.last(), "Button2") << "Tab wraps round to EXIT";
}

TEST_F(LayoutTest, FontsResolveToTheSubstitutesAndTheChineseTextsRender) {
    form().ShowAtStartPlace();
    const QStringList substitutes{"AR PL UMing CN", "AR PL UKai CN", "Comic Neue"};
    // Covers nested widgets too, such as the text fields inside the lists. QFontInfo reports the
    // font that was really matched, where QFont would only repeat the name asked for.
    for (QWidget* w : form().findChildren<QWidget*>())
        EXPECT_TRUE(substitutes.contains(QFontInfo(w->font()).family()))
            << w->objectName().toStdString() << ": " << QFontInfo(w->font()).family().toStdString();

    // The two Chinese hints, as the tool-tip draws them.
    for (const char* name : {"Button4", "Button14"}) {
        QPushButton& button = Button(name);
        QToolTip::showText(button.mapToGlobal(QPoint(10, 10)), button.toolTip(), &button);
        QWidget* tip = nullptr;
        // QToolTip gives no access to its window, so it is found among the top-level widgets by
        // Qt's internal class name. The visibility test skips a tip that is already hidden.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->inherits("QTipLabel") && w->isVisible()) tip = w;
        ASSERT_NE(tip, nullptr) << name;
        // The tip is a widget with its own font, so the glyphs are checked against that one and
        // not the button's.
        EXPECT_EQ(test::MissingGlyphs(tip->font(), button.toolTip()), "") << name;
        QToolTip::hideText();
    }
    // The caption AUTO SEND leaves on START AUTO READ.
    EXPECT_EQ(test::MissingGlyphs(Button("Button1").font(), "开始自动读取模块"), "");
    // The exit question with its full-width question mark.
    QString missing = "no question";
    // The text starts as "no question", so the test also fails if no box appears or no label in it
    // shows the question. The label's own font is used, as that is what draws the text.
    test::BoxAnswerer answerer([&](QMessageBox& box) {
        for (QLabel* label : box.findChildren<QLabel*>())
            if (label->text() == box.text())
                missing = test::MissingGlyphs(label->font(), box.text());
        return QMessageBox::Cancel;
    });
    // Closing raises the question, and the answerer replies while close() is still running, so the
    // result is there for the next line.
    form().close();
    EXPECT_EQ(missing, "");
}

}  // namespace
}  // namespace vt640
