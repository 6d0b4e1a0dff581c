// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The panel's lists: editable drop-downs whose selected row follows the text field. A typed text
// equal to a row's text selects that row; any other text selects none (-1).

#include <QComboBox>
#include <QString>
#include <functional>

namespace vt640 {

// Typing edits the text only: no rows are added and nothing is completed. Esc with the drop-down
// open closes the drop-down and does nothing else.
void MakeListField(QComboBox& list, int rowHeight);

// The row whose text equals the text field exactly, else -1.
int RowIndex(const QComboBox& list);

// Selects a row (-1: none, empty text) without raising the list's change event.
void SelectRow(QComboBox& list, int row);

// Appends a row without raising the change event and without selecting it.
void AddRowQuietly(QComboBox& list, const QString& text);

// Removes every row and the text, without raising the change event.
void ClearRowsQuietly(QComboBox& list);

// Calls `picked` when the operator picks from the drop-down the row whose text is shown already.
// Such a pick changes no text and so raises no change event; any pick that changes the text
// raises the change event only.
void OnSameRowPicked(QComboBox& list, std::function<void()> picked);

}  // namespace vt640
