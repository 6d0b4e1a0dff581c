// SPDX-License-Identifier: GPL-3.0-or-later
#include "panel/WeightInput.h"

#include <limits>

#include "panel/ErrorReport.h"
#include "protocol/ModuleCodes.h"

namespace vt640 {
namespace {

// The field takes 32,767 characters; quoted whole, such a text would make the box taller or wider
// than the screen, with OK out of reach. Its start is enough to recognise it.
constexpr qsizetype kQuotedLength = 60;

QString Quoted(const QString& text) {
    if (text.size() <= kQuotedLength) return text;
    qsizetype cut = kQuotedLength;
    if (text[cut - 1].isHighSurrogate()) --cut;  // never half a character
    return text.left(cut) + QChar(0x2026);
}

[[noreturn]] void NotAnInteger(const QString& text) {
    throw PanelError(
        QStringLiteral("'%1' is not a valid integer value").arg(Quoted(text)).toStdString());
}

}  // namespace

std::int32_t IntegerFromText(const QString& text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text[begin] == QChar(' ')) ++begin;
    while (end > begin && text[end - 1] == QChar(' ')) --end;

    bool negative = false;
    if (begin < end && (text[begin] == QChar('+') || text[begin] == QChar('-'))) {
        negative = text[begin] == QChar('-');
        ++begin;
    }
    if (begin == end) NotAnInteger(text);

    // Magnitude up to 2^31 (the most negative value); one more digit is already out of range.
    constexpr std::int64_t limit = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
    std::int64_t magnitude = 0;
    for (qsizetype i = begin; i < end; ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9') NotAnInteger(text);
        magnitude = magnitude * 10 + (c - u'0');
        if (magnitude > limit) NotAnInteger(text);
    }
    if (!negative && magnitude == limit) NotAnInteger(text);
    return static_cast<std::int32_t>(negative ? -magnitude : magnitude);
}

std::int32_t SpanWeightFromText(const QString& text) {
    const std::int32_t weight = IntegerFromText(text);
    if (weight < 0 || weight > static_cast<std::int32_t>(kMaxWeight))
        throw PanelError(QStringLiteral("'%1' is outside the weight range 0 to %2")
                             .arg(Quoted(text))
                             .arg(kMaxWeight)
                             .toStdString());
    return weight;
}

}  // namespace vt640
