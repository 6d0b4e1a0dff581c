// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <string>

#include "protocol/Commands.h"
#include "protocol/HexText.h"
#include "protocol/ModuleCodes.h"

namespace vt640 {
namespace {

TEST(ModuleCodes, EachPollIntervalIsOneSamplePeriod) {
    for (const auto& rate : kSampleRates)
        EXPECT_EQ(rate.period.count() * rate.perSecond, 1000) << rate.perSecond << " SPS";
}

TEST(ModuleCodes, BaudCodesCountFromOneInTheTablesOrder) {
    for (std::size_t i = 0; i < kBaudRates.size(); ++i) {
        EXPECT_EQ(BaudCodeOf(kBaudRates[i]), static_cast<int>(i + 1));
        EXPECT_EQ(BaudOfCode(static_cast<int>(i + 1)), kBaudRates[i]);
    }
    for (unsigned rate : {0u, 1200u, 115200u}) EXPECT_FALSE(BaudCodeOf(rate)) << rate;
    EXPECT_FALSE(IsCodeOf(kBaudRates, 0));
    EXPECT_TRUE(IsCodeOf(kBaudRates, 6));
    EXPECT_FALSE(IsCodeOf(kBaudRates, 7));
}

TEST(ModuleCodes, TheEdgesOfTheRangesReachTheWire) {
    EXPECT_FALSE(IsModuleNumber(kFirstModule - 1));
    EXPECT_TRUE(IsModuleNumber(kFirstModule));
    EXPECT_TRUE(IsModuleNumber(kLastModule));
    EXPECT_FALSE(IsModuleNumber(kLastModule + 1));
    // The last module's address is the last one the frame can carry.
    EXPECT_EQ(DecodeCommandFrame(ReadCommand(kLastModule - 1).view())->moduleNumber(), kLastModule);
    // The weight range is exactly what five value characters carry.
    EXPECT_EQ(ValueChars(static_cast<std::int32_t>(kMaxWeight)),
              (std::array<std::uint8_t, 5>{'?', '?', '?', '?', '?'}));
    EXPECT_EQ(ValueChars(static_cast<std::int32_t>(kMaxWeight + 1)),
              (std::array<std::uint8_t, 5>{'0', '0', '0', '0', '0'}));
    EXPECT_EQ(HexBytes(DelaySetCommand(kMaxDelayMs).view()), "02 44 4C 62 40 32 0D");
}

TEST(ModuleCodes, HelpTextsListEveryRow) {
    const struct {
        std::string got;
        const char* want;
    } cases[] = {
        {ListText(kBaudRates, "|"), "2400|4800|9600|19200|38400|57600"},
        {ListText(kBaudRates, ", ", " or "), "2400, 4800, 9600, 19200, 38400 or 57600"},
        {ListText(kSampleRates, "|"), "5|10|20|40"},
        {ListText(kDivisions, ", ", " or "), "no, 1, 2, 5, 10, 20, 50 or 100"},
        {ListText(kStartZeroNames, "|"), "0|5d|600d|no-limit"},
        {ListText(kZeroTraceNames, "|"), "off|on"},
        {ListText(std::array<unsigned, 1>{7}, ", ", " or "), "7"},
        {ListText(std::array<unsigned, 0>{}, ", ", " or "), ""},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

}  // namespace
}  // namespace vt640
