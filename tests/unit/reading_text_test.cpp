// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <clocale>
#include <locale>

#include "protocol/ReadingText.h"
#include "tests/support/ScopedEnv.h"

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
    // A comma-decimal locale, from the build tree, must not leak into the display.
    const test::ScopedEnv path("LOCPATH", VT640_TEST_LOCALES);
    ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr)
        << "no de_DE.UTF-8 in " VT640_TEST_LOCALES " (localedef, package locales)";
    const std::locale previous = std::locale::global(std::locale("de_DE.UTF-8"));
    ASSERT_STREQ(std::localeconv()->decimal_point, ",");
    ASSERT_EQ(std::use_facet<std::numpunct<char>>(std::locale()).thousands_sep(), '.');

    EXPECT_EQ(ReadingText(1234, 2), "12.34");
    EXPECT_EQ(ReadingText(1234567, 0), "1234567");  // no thousands separator
    EXPECT_EQ(ReadingText(1048575, 3), "1048.575");

    std::locale::global(previous);
    std::setlocale(LC_ALL, "C");
}

TEST(SignText, ShownApartFromTheDigits) {
    EXPECT_STREQ(SignText(true), "-");
    EXPECT_STREQ(SignText(false), "");
}

}  // namespace
}  // namespace vt640
