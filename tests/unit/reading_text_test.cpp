// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <clocale>

#include "protocol/ReadingText.h"

namespace vt640 {
namespace {

struct TextCase {
    std::uint32_t value;
    unsigned decimals;
    const char* text;
};

const TextCase kCases[] = {
    {0, 0, "0"},
    {7, 0, "7"},
    {1048575, 0, "1048575"},
    {0, 1, "0.0"},
    {7, 1, "0.7"},
    {10, 1, "1.0"},
    {123, 1, "12.3"},
    {0, 2, "0.00"},
    {5, 2, "0.05"},
    {10, 2, "0.10"},
    {100, 2, "1.00"},
    {1234, 2, "12.34"},
    {0, 3, "0.000"},
    {5, 3, "0.005"},
    {42, 3, "0.042"},
    {100, 3, "0.100"},
    {1000, 3, "1.000"},
    {12345, 3, "12.345"},
    {1048575, 3, "1048.575"},
    // Beyond 20 bits: shown in full as an unsigned decimal.
    {4294967295u, 0, "4294967295"},
    {4294967295u, 3, "4294967.295"},
};

TEST(ReadingText, Table) {
    for (const auto& c : kCases)
        EXPECT_EQ(ReadingText(c.value, c.decimals), c.text) << c.value << "/" << c.decimals;
}

TEST(ReadingText, PointIsAFullStopWhateverTheLocale) {
    // A comma-decimal locale must not leak into the display.
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) std::setlocale(LC_ALL, "C.UTF-8");
    EXPECT_EQ(ReadingText(1234, 2), "12.34");
    EXPECT_EQ(ReadingText(1234567, 0), "1234567");  // no thousands separator
    std::setlocale(LC_ALL, "C");
}

TEST(SignText, ShownApartFromTheDigits) {
    EXPECT_STREQ(SignText(true), "-");
    EXPECT_STREQ(SignText(false), "");
}

}  // namespace
}  // namespace vt640
