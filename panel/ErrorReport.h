// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The one boundary between the panel's handlers and Qt's event loop: an error that leaves a
// handler is shown in the standard error report and the loop goes on. Nothing unwinds into Qt.

#include <QString>
#include <exception>
#include <stdexcept>
#include <utility>

namespace vt640 {

// An operator-facing error of the panel; its text is shown as it stands (plus the full stop rule).
class PanelError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The report's text: a full stop is appended when the text is not empty and its last character
// sorts after ".".
QString ErrorReportText(const QString& text);

// The report's caption: the application title, which is the executable's name.
QString ErrorReportCaption();

// Modal box, no parent: the text, the application title as caption, the error icon, OK.
void ShowErrorReport(const QString& text) noexcept;

// Runs one handler inside the boundary. Gives false when the handler ended with an error (which
// has then been reported). Errors of other kinds than std::exception are reported with an empty
// text.
template <class Handler>
bool RunReported(Handler&& handler) noexcept {
    try {
        std::forward<Handler>(handler)();
        return true;
    } catch (const std::exception& e) {
        ShowErrorReport(QString::fromUtf8(e.what()));
    } catch (...) {
        ShowErrorReport(QString());
    }
    return false;
}

}  // namespace vt640
