// SPDX-License-Identifier: GPL-3.0-or-later
#include "panel/ListField.h"

#include <QAbstractItemView>
#include <QEvent>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QStyledItemDelegate>
#include <optional>

namespace vt640 {
namespace {

class FixedRowHeight : public QStyledItemDelegate {
public:
    FixedRowHeight(int height, QObject* parent) : QStyledItemDelegate(parent), height_(height) {}
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        return {QStyledItemDelegate::sizeHint(option, index).width(), height_};
    }

private:
    int height_;
};

// Esc with the drop-down open closes the drop-down only. Qt's drop-down closes itself on the
// key's shortcut check but leaves the key unclaimed, so the window's Esc shortcut would take the
// same key press as well and ask to exit.
class DropDownKeepsEsc : public QObject {
public:
    explicit DropDownKeepsEsc(QAbstractItemView& view) : QObject(&view), view_(view) {
        view.installEventFilter(this);  // after the drop-down's own filter, so it runs before it
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::ShortcutOverride && view_.isVisible() &&
            static_cast<QKeyEvent*>(event)->matches(QKeySequence::Cancel))
            event->accept();  // ours: no shortcut takes it; the drop-down still closes itself
        return QObject::eventFilter(watched, event);
    }

private:
    QAbstractItemView& view_;
};

// Remembers the text shown when the drop-down opens; a pick that leaves it unchanged is the same
// row picked again. Typing after the drop-down opened forgets it.
class SameRowWatch : public QObject {
public:
    SameRowWatch(QComboBox& list, std::function<void()> picked)
        : QObject(&list), list_(list), picked_(std::move(picked)) {
        list.view()->window()->installEventFilter(this);
        connect(&list, &QComboBox::editTextChanged, this, [this] { shown_.reset(); });
        connect(&list, &QComboBox::activated, this, [this] {
            const bool same = shown_ && *shown_ == list_.currentText();
            shown_.reset();
            if (same) picked_();
        });
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show) shown_ = list_.currentText();
        return QObject::eventFilter(watched, event);
    }

private:
    QComboBox& list_;
    std::function<void()> picked_;
    std::optional<QString> shown_;  // the text when the drop-down opened, until it changes
};

}  // namespace

void MakeListField(QComboBox& list, int rowHeight) {
    list.setEditable(true);
    list.setInsertPolicy(QComboBox::NoInsert);
    // The default completer fills in the rest of a row while typing, which would select rows the
    // operator never typed.
    list.setCompleter(nullptr);
    list.setItemDelegate(new FixedRowHeight(rowHeight, &list));
    new DropDownKeepsEsc(*list.view());  // owned by the view
}

int RowIndex(const QComboBox& list) {
    return list.findText(list.currentText(), Qt::MatchExactly | Qt::MatchCaseSensitive);
}

void SelectRow(QComboBox& list, int row) {
    const QSignalBlocker quiet(list);
    list.setCurrentIndex(row);
    // setCurrentIndex leaves the text alone when the row was already current behind typed text.
    list.setEditText(row >= 0 && row < list.count() ? list.itemText(row) : QString());
}

void AddRowQuietly(QComboBox& list, const QString& text) {
    const QSignalBlocker quiet(list);
    const QString shown = list.currentText();
    list.addItem(text);
    // QComboBox makes the first row of an empty list current; the text field decides instead.
    list.setEditText(shown);
}

void OnSameRowPicked(QComboBox& list, std::function<void()> picked) {
    new SameRowWatch(list, std::move(picked));  // owned by the list
}

void ClearRowsQuietly(QComboBox& list) {
    const QSignalBlocker quiet(list);
    list.clear();
    list.setEditText(QString());
}

}  // namespace vt640
