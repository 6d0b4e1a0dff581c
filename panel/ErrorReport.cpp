// SPDX-License-Identifier: GPL-3.0-or-later
#include "panel/ErrorReport.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <cstdio>

namespace vt640 {

QString ErrorReportText(const QString& text) {
    if (!text.isEmpty() && text.back() > QChar('.')) return text + QChar('.');
    return text;
}

QString ErrorReportCaption() {
    return QCoreApplication::applicationName();
}

void ShowErrorReport(const QString& text) noexcept {
    try {
        QMessageBox box(QMessageBox::Critical, ErrorReportCaption(), QString(), QMessageBox::Ok);
        // The text may hold what the operator typed: as rich text, "<img src=...>" would load a
        // file (from /dev/zero until memory runs out).
        box.setTextFormat(Qt::PlainText);
        box.setText(ErrorReportText(text));
        box.exec();
    } catch (...) {
        // Showing the report failed (out of memory, most likely): the text must still go somewhere.
        std::fputs("vt640-tool: an error could not be shown\n", stderr);
    }
}

}  // namespace vt640
