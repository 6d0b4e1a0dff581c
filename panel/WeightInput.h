// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The INPUT WEIGHT text as the number ANY SPAN sends.

#include <QString>
#include <cstdint>

namespace vt640 {

// A 32-bit signed integer: blanks (U+0020) around it are ignored, then an optional "+" or "-"
// and one or more decimal digits 0-9. Anything else, or a number outside the 32-bit range,
// throws PanelError "'<text>' is not a valid integer value". A text longer than 60 characters is
// quoted by its first 60 and "…".
std::int32_t IntegerFromText(const QString& text);

// IntegerFromText, then refuses a number outside 0..kMaxWeight with a PanelError that says
// so: the module would otherwise receive only its low 20 bits.
std::int32_t SpanWeightFromText(const QString& text);

}  // namespace vt640
