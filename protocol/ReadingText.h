// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The text of a reading: unsigned digits with "." whatever the locale; the sign is shown apart.

#include <cstdint>
#include <string>

namespace vt640 {

// decimals 0..3; the fraction is padded with zeros on the left to exactly that many digits.
std::string ReadingText(std::uint32_t value, unsigned decimals);

// "-" for a negative reading, "" otherwise.
inline const char* SignText(bool negative) {
    return negative ? "-" : "";
}

}  // namespace vt640
