// SPDX-License-Identifier: GPL-3.0-or-later
#include "protocol/Commands.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "hex.h"
#include "tests/support/GoldenFrames.h"

namespace vt640 {
namespace {

using test::Hex;

// The panel's start rows.
constexpr int kModule = 0, kBaud = 2, kSample = 1, kFilter = 1, kDelay = 13, kZeroTrace = 0,
              kDivision = 0, kStartZero = 0, kPoint = 0;

struct CommandCase {
    const char* name;
    std::function<Frame()> build;
    const char* frame;
};

const CommandCase kCases[] = {
    // Every command at the start rows.
    {"read", [] { return ReadCommand(kModule); }, golden::kRead},
    {"zero_span", [] { return ZeroSpanCommand(kModule); }, golden::kZeroSpan},
    {"full_span", [] { return FullSpanCommand(kModule); }, golden::kFullSpan},
    {"any_span_60000", [] { return AnySpanCommand(kModule, 60000); }, golden::kAnySpan60000},
    {"module_no_set", [] { return ModuleNoSetCommand(kModule); }, golden::kModuleNoSet},
    {"initial", [] { return InitialCommand(kModule); }, golden::kInitial},
    {"auto_send", [] { return AutoSendCommand(kModule); }, golden::kAutoSend},
    {"baudrate_9600", [] { return BaudrateSetCommand(kBaud); }, golden::kBaudrate9600},
    {"ad_sample_10sps", [] { return AdSampleSetCommand(kSample); }, golden::kAdSample10Sps},
    {"ad_filter_2", [] { return AdFilterSetCommand(kFilter); }, golden::kAdFilter2},
    {"delay_13", [] { return DelaySetCommand(kDelay); }, golden::kDelay13},
    {"zero_trace_division_start",
     [] { return ZeroTraceDivisionSetCommand(kModule, kZeroTrace, kDivision); },
     golden::kZeroTraceCloseNo},
    {"start_zero_point_start", [] { return StartZeroPointSetCommand(kModule, kStartZero, kPoint); },
     golden::kStartZero0Point0},

    // Other rows.
    {"read_module2", [] { return ReadCommand(1); }, "02 52 44 53 42 2B 0D"},
    {"read_module32", [] { return ReadCommand(31); }, "02 52 44 53 60 49 0D"},
    {"any_span_14", [] { return AnySpanCommand(kModule, 14); }, "02 41 43 3E 30 30 30 30 03 0D"},
    {"any_span_minus1", [] { return AnySpanCommand(kModule, -1); },
     "02 41 43 3F 3F 3F 3F 3F 3F 0D"},
    {"delay_0", [] { return DelaySetCommand(0); }, "02 44 4C 30 40 00 0D"},
    {"delay_2", [] { return DelaySetCommand(2); }, "02 44 4C 32 40 03 0D"},
    {"delay_3", [] { return DelaySetCommand(3); }, "02 44 4C 33 40 03 0D"},
    {"delay_50", [] { return DelaySetCommand(50); }, "02 44 4C 62 40 32 0D"},
    {"baudrate_57600", [] { return BaudrateSetCommand(5); }, "02 42 54 36 40 0C 0D"},
    {"ad_sample_40sps", [] { return AdSampleSetCommand(3); }, "02 53 52 34 40 19 0D"},
    // DT packs division in bits 1..3 and zero trace in bit 0: CLOSE + "2" (row 2) -> '4'.
    {"zero_trace_close_division_2", [] { return ZeroTraceDivisionSetCommand(kModule, 0, 2); },
     "02 44 54 34 41 0E 0D"},
    {"zero_trace_open_division_100", [] { return ZeroTraceDivisionSetCommand(kModule, 1, 7); },
     "02 44 54 3F 41 18 0D"},
    // ZP packs start zero in bits 2..3 and point in bits 0..1: "No limit" + " 3" -> '?'.
    {"start_zero_nolimit_point_3", [] { return StartZeroPointSetCommand(kModule, 3, 3); },
     "02 5A 50 3F 41 2A 0D"},
    {"start_zero_5d_point_2", [] { return StartZeroPointSetCommand(kModule, 1, 2); },
     "02 5A 50 36 41 21 0D"},

    // Lists with no row selected (-1), computed in 8-bit arithmetic.
    {"zero_span_no_module", [] { return ZeroSpanCommand(-1); }, "02 30 2F 33 40 52 0D"},
    {"baudrate_no_row", [] { return BaudrateSetCommand(-1); }, "02 42 54 30 40 06 0D"},
    {"ad_sample_no_row", [] { return AdSampleSetCommand(-1); }, "02 53 52 30 40 15 0D"},
    {"ad_filter_no_row", [] { return AdFilterSetCommand(-1); }, "02 46 44 30 40 7A 0D"},
    {"delay_no_row", [] { return DelaySetCommand(-1); }, "02 44 4C 2F 40 7F 0D"},
    {"zero_trace_division_no_rows", [] { return ZeroTraceDivisionSetCommand(kModule, -1, -1); },
     "02 44 54 2D 41 06 0D"},
    {"start_zero_point_no_rows", [] { return StartZeroPointSetCommand(kModule, -1, -1); },
     "02 5A 50 2B 41 16 0D"},
};

class CommandTable : public ::testing::TestWithParam<CommandCase> {};

TEST_P(CommandTable, FrameBytes) {
    EXPECT_EQ(HexBytes(GetParam().build().view()), GetParam().frame);
}

INSTANTIATE_TEST_SUITE_P(Frames, CommandTable, ::testing::ValuesIn(kCases),
                         [](const auto& tc) { return std::string(tc.param.name); });

TEST(DecodeCommandFrame, EveryCommandAtEveryRowRoundTrips) {
    for (int m = -1; m < 32; ++m) {
        const struct {
            Frame frame;
            DecodedCommand expected;
        } cases[] = {
            {ReadCommand(m), {Command::Read, AddressChar(m), 0, 0}},
            {ZeroSpanCommand(m), {Command::ZeroSpan, AddressChar(m), 0, 0}},
            {FullSpanCommand(m), {Command::FullSpan, AddressChar(m), 0, 0}},
            {ModuleNoSetCommand(m), {Command::ModuleNoSet, AddressChar(m), 0, 0}},
            {InitialCommand(m), {Command::Initial, AddressChar(m), 0, 0}},
            {AutoSendCommand(m), {Command::AutoSend, AddressChar(m), 0, 0}},
            {AnySpanCommand(m, 60000 + m),
             {Command::AnySpan, AddressChar(m), 0, std::uint32_t(60000 + m)}},
            {ZeroTraceDivisionSetCommand(m, 1, 7),
             {Command::ZeroTraceDivisionSet, AddressChar(m), '?', 0}},
            {StartZeroPointSetCommand(m, 2, 1),
             {Command::StartZeroPointSet, AddressChar(m), '9', 0}},
        };
        for (const auto& c : cases) {
            const auto decoded = DecodeCommandFrame(c.frame.view());
            ASSERT_TRUE(decoded) << HexBytes(c.frame.view());
            EXPECT_EQ(*decoded, c.expected) << HexBytes(c.frame.view());
        }
    }
    for (int row = -1; row <= 50; ++row) {
        const auto d = DecodeCommandFrame(DelaySetCommand(row).view());
        ASSERT_TRUE(d);
        EXPECT_EQ(d->command, Command::DelaySet);
        EXPECT_EQ(d->paramNumber(), row);
        EXPECT_EQ(d->address, '@');
    }
    for (int row = 0; row < 6; ++row) {
        EXPECT_EQ(DecodeCommandFrame(BaudrateSetCommand(row).view())->paramNumber(), row + 1);
        if (row < 4) {
            EXPECT_EQ(DecodeCommandFrame(AdSampleSetCommand(row).view())->paramNumber(), row + 1);
        }
        if (row < 3) {
            EXPECT_EQ(DecodeCommandFrame(AdFilterSetCommand(row).view())->paramNumber(), row + 1);
        }
    }
    EXPECT_EQ(DecodeCommandFrame(ReadCommand(4).view())->moduleNumber(), 5);
}

TEST(DecodeCommandFrame, RefusesWhatNoModuleWouldAccept) {
    const char* bad[] = {
        "02 52 44 53 41 2B 0D",           // checksum off by one
        "02 52 44 53 41 AA 0D",           // checksum with the top bit set
        "02 52 44 53 41 2A",              // no CR
        "52 44 53 41 2A 0D 0D",           // no STX
        "02 52 44 53 41 41 2A 0D",        // eight bytes
        "02 58 59 5A 41 3A 0D",           // letters that are no command
        "02 42 54 33 41 0A 0D",           // BT with a module address instead of '@'
        "02 41 44 30 36 3A 3E 30 13 0D",  // ten bytes but not 'C'
        "02 41 43 30 36 3A 40 30 14 0D",  // ANY SPAN with a character above '?'
        "",
    };
    for (const char* hex : bad) EXPECT_FALSE(DecodeCommandFrame(Hex(hex))) << hex;
}

TEST(CommandName, NamesEveryCommand) {
    EXPECT_EQ(CommandName(Command::Read), "RDS");
    EXPECT_EQ(CommandName(Command::ZeroSpan), "0/3");
    EXPECT_EQ(CommandName(Command::StartZeroPointSet), "ZP");
    for (int c = 0; c < int(kCommandCount); ++c) EXPECT_NE(CommandName(Command(c)), "?");
}

}  // namespace
}  // namespace vt640
