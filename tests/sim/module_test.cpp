// SPDX-License-Identifier: GPL-3.0-or-later
// One module on its own: what each command frame of the protocol core does to its settings and
// its reading.

#include <gtest/gtest.h>

#include <functional>

#include "protocol/Commands.h"
#include "rig.h"
#include "sim/VirtualModule.h"

namespace vt640::sim {
namespace {

// Builds command frames with the protocol core, decodes them with DecodeCommandFrame and applies
// them to a VirtualModule, then checks what changed. One table compares the whole settings after a
// single command, a second compares the reading after a list of commands, and the tests at the end
// cover behaviour that depends on the order of samples and commands. Commands act on the samples
// the module already holds, so a reading can change without a new sample. Rows start at 0, so row
// 0 of the module numbers means module 1.
struct SettingsCase {
    const char* name;
    Frame frame;
    std::function<void(ModuleSettings&)> change;  // nothing: the module must not change
};

// Starts from default settings, which must equal those of a new VirtualModule; a row without a
// change therefore expects the factory state.
ModuleSettings After(const SettingsCase& c) {
    ModuleSettings s;
    if (c.change) c.change(s);
    return s;
}

// Every setting command at several rows of the panel's lists, -1 (no row) included, built by the
// protocol core exactly as the panel builds them.
const SettingsCase kSettingsCases[] = {
    {"baud_2400", BaudrateSetCommand(0), [](auto& s) { s.baudCode = 1; }},
    {"baud_9600", BaudrateSetCommand(2), [](auto& s) { s.baudCode = 3; }},
    {"baud_57600", BaudrateSetCommand(5), [](auto& s) { s.baudCode = 6; }},
    {"baud_no_row", BaudrateSetCommand(-1), nullptr},
    {"baud_beyond_list", BaudrateSetCommand(6), nullptr},
    {"sample_5sps", AdSampleSetCommand(0), [](auto& s) { s.sampleCode = 1; }},
    {"sample_40sps", AdSampleSetCommand(3), [](auto& s) { s.sampleCode = 4; }},
    {"sample_no_row", AdSampleSetCommand(-1), nullptr},
    {"filter_1", AdFilterSetCommand(0), [](auto& s) { s.filterCode = 1; }},
    {"filter_3", AdFilterSetCommand(2), [](auto& s) { s.filterCode = 3; }},
    {"filter_no_row", AdFilterSetCommand(-1), nullptr},
    {"delay_0", DelaySetCommand(0), [](auto& s) { s.delayMs = 0; }},
    {"delay_13", DelaySetCommand(13), [](auto& s) { s.delayMs = 13; }},
    {"delay_50", DelaySetCommand(50), [](auto& s) { s.delayMs = 50; }},
    {"delay_no_row", DelaySetCommand(-1), nullptr},
    {"trace_close_division_no", ZeroTraceDivisionSetCommand(0, 0, 0),
     [](auto& s) { s.divisionCode = 0; }},
    {"trace_open_division_2", ZeroTraceDivisionSetCommand(0, 1, 2),
     [](auto& s) { s.zeroTrace = true, s.divisionCode = 2; }},
    {"trace_close_division_100", ZeroTraceDivisionSetCommand(0, 0, 7),
     [](auto& s) { s.divisionCode = 7; }},
    {"trace_no_rows", ZeroTraceDivisionSetCommand(0, -1, -1), nullptr},
    {"trace_other_module", ZeroTraceDivisionSetCommand(1, 1, 7), nullptr},
    {"start_zero_0_point_0", StartZeroPointSetCommand(0, 0, 0), [](auto& s) { s.point = 0; }},
    {"start_zero_5d_point_1", StartZeroPointSetCommand(0, 1, 1),
     [](auto& s) { s.startZeroCode = 1, s.point = 1; }},
    {"start_zero_no_limit_point_3", StartZeroPointSetCommand(0, 3, 3),
     [](auto& s) { s.startZeroCode = 3, s.point = 3; }},
    {"start_zero_no_rows", StartZeroPointSetCommand(0, -1, -1), nullptr},
    {"start_zero_other_module", StartZeroPointSetCommand(4, 2, 2), nullptr},
    {"module_no_1", ModuleNoSetCommand(0), [](auto& s) { s.number = 1; }},
    {"module_no_5", ModuleNoSetCommand(4), [](auto& s) { s.number = 5; }},
    {"module_no_32", ModuleNoSetCommand(31), [](auto& s) { s.number = 32; }},
    {"module_no_no_row", ModuleNoSetCommand(-1), nullptr},
    // Commands that change no setting.
    {"read", ReadCommand(0), nullptr},
    {"auto_send", AutoSendCommand(0), nullptr},
    {"zero_span", ZeroSpanCommand(0), nullptr},
    {"any_span", AnySpanCommand(0, 60000), nullptr},
    {"initial", InitialCommand(0), nullptr},
};

class SettingsTable : public testing::TestWithParam<SettingsCase> {};

TEST_P(SettingsTable, CommandSetsWhatItCarries) {
    const auto& c = GetParam();
    const auto decoded = DecodeCommandFrame(c.frame.view());
    ASSERT_TRUE(decoded) << "the module does not understand a frame the protocol core built";
    VirtualModule m;
    // Gives the module a load, so that the span commands in the table have something to calibrate
    // against.
    m.Sample(12.34);
    const CommandEffect effect = m.Apply(*decoded);
    EXPECT_EQ(m.settings(), After(c));
    // acted is not checked for rows without a change, because a calibration such as zero span can
    // act without altering a setting.
    if (c.change) {
        EXPECT_TRUE(effect.acted);
    }
}

INSTANTIATE_TEST_SUITE_P(EveryCommand, SettingsTable, testing::ValuesIn(kSettingsCases),
                         [](const auto& p) { return std::string(p.param.name); });

// Samples come first and the commands after them, in order, with no sample in between, so the
// result shows the commands at work on samples already held. Ten samples are enough for a stable
// reading. Each frame must be one the module understands.
Reading ReadingAfter(double load, const std::vector<Frame>& commands, int samples = 10) {
    VirtualModule m;
    for (int i = 0; i < samples; ++i) m.Sample(load);
    for (const auto& f : commands) m.Apply(*DecodeCommandFrame(f.view()));
    return m.CurrentReading();
}

struct ReadingCase {
    const char* name;
    double load;
    std::vector<Frame> commands;
    Reading expected;
};

// At the factory point of 2, 12.34 is 1234 counts. Division 5 rounds that to 1235 and division 100
// to 1200. A load of 20000 would be 2000000 counts, above 0xFFFFF = 1048575, so the reading stops
// there. In span_then_point, 5000 counts are calibrated as 50.00, which shows 50 once the point is
// 0. After a zero span the net load is 0, and no factor could turn that into 500, so the any span
// is refused.
const ReadingCase kReadingCases[] = {
    {"factory_two_decimals", 12.34, {}, {1234, 2, false, true}},
    {"point_0_rounds", 12.64, {StartZeroPointSetCommand(0, 0, 0)}, {13, 0, false, true}},
    {"point_3", 12.34, {StartZeroPointSetCommand(0, 0, 3)}, {12340, 3, false, true}},
    {"negative", -0.05, {}, {5, 2, true, true}},
    {"division_5", 12.34, {ZeroTraceDivisionSetCommand(0, 0, 3)}, {1235, 2, false, true}},
    {"division_100", 12.34, {ZeroTraceDivisionSetCommand(0, 0, 7)}, {1200, 2, false, true}},
    {"overload_full_scale", 20000.0, {}, {0xFFFFF, 2, false, true}},
    {"zero_span", 12.34, {ZeroSpanCommand(0)}, {0, 2, false, true}},
    {"any_span_60000", 12.34, {AnySpanCommand(0, 60000)}, {60000, 2, false, true}},
    {"full_span", 12.34, {FullSpanCommand(0)}, {VirtualModule::kRatedCapacity, 2, false, true}},
    // The calibration is kept in load units, so changing the point afterwards moves the digits.
    {"span_then_point",
     12.34,
     {AnySpanCommand(0, 5000), StartZeroPointSetCommand(0, 0, 0)},
     {50, 0, false, true}},
    {"initial_undoes_everything",
     12.34,
     {StartZeroPointSetCommand(0, 0, 0), AnySpanCommand(0, 777),
      ZeroTraceDivisionSetCommand(0, 0, 7), InitialCommand(0)},
     {1234, 2, false, true}},
    {"any_span_refused_without_load",
     12.34,
     {ZeroSpanCommand(0), AnySpanCommand(0, 500)},
     {0, 2, false, true}},
    {"any_span_0_refused", 12.34, {AnySpanCommand(0, 0)}, {1234, 2, false, true}},
    {"calibration_for_another_module",
     12.34,
     {ZeroSpanCommand(1), AnySpanCommand(2, 9)},
     {1234, 2, false, true}},
    {"not_stable_yet", 12.34, {}, {1234, 2, false, false}},
};

class ReadingTable : public testing::TestWithParam<ReadingCase> {};

TEST_P(ReadingTable, ReadingFollowsSettingsAndCalibration) {
    const auto& c = GetParam();
    // The row's name picks the sample count: two samples are too few for the stable flag. Renaming
    // that row would give it ten samples and a stable reading.
    const int samples = std::string_view(c.name) == "not_stable_yet" ? 2 : 10;
    EXPECT_EQ(ReadingAfter(c.load, c.commands, samples), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, ReadingTable, testing::ValuesIn(kReadingCases),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(VirtualModule, InitialKeepsNumberAndBaudRate) {
    VirtualModule m;
    m.Sample(1.0);
    // The number is changed first; the three commands after it carry no address and still arrive.
    // The initial command does carry one, so it has to use row 6, the new number 7.
    for (const Frame& f :
         {ModuleNoSetCommand(6), BaudrateSetCommand(4), AdSampleSetCommand(3), DelaySetCommand(9)})
        m.Apply(*DecodeCommandFrame(f.view()));
    m.Apply(*DecodeCommandFrame(InitialCommand(6).view()));
    ModuleSettings expected;
    expected.number = 7;
    expected.baudCode = 5;
    EXPECT_EQ(m.settings(), expected);
}

TEST(VirtualModule, StableOnlyWhileSamplesStayWithinOneDivision) {
    VirtualModule m;
    // 0.01 apart at two decimals is one count: within the factory division of 1.
    for (double load : {5.00, 5.01, 5.00, 5.01, 5.00}) m.Sample(load);
    EXPECT_TRUE(m.CurrentReading().Stable);
    m.Sample(5.10);
    EXPECT_FALSE(m.CurrentReading().Stable);
    // A coarser division makes the same wobble steady.
    m.Apply(*DecodeCommandFrame(ZeroTraceDivisionSetCommand(0, 0, 3).view()));
    // No sample has been added: the ones already held are judged again, now against a division of
    // 5.
    EXPECT_TRUE(m.CurrentReading().Stable);
}

TEST(VirtualModule, FilterAveragesTheLastSamples) {
    // The rows average over 1, 4 and 8 samples, so one 10.00 among zeros gives 1000, 1000 / 4 =
    // 250 and 1000 / 8 = 125. The eight zeros fill even the longest average first.
    for (auto [row, expected] : {std::pair{0, 1000u}, {1, 250u}, {2, 125u}}) {
        VirtualModule m;
        m.Apply(*DecodeCommandFrame(AdFilterSetCommand(row).view()));
        for (int i = 0; i < 8; ++i) m.Sample(0.0);
        m.Sample(10.0);  // a step from empty to 10.00
        EXPECT_EQ(m.CurrentReading().Value, expected) << "filter row " << row;
    }
}

TEST(VirtualModule, ZeroTraceAbsorbsASteadyRemainderNearZero) {
    for (bool open : {false, true}) {
        VirtualModule m;
        m.Apply(*DecodeCommandFrame(ZeroTraceDivisionSetCommand(0, open ? 1 : 0, 0).view()));
        for (int i = 0; i < 10; ++i) m.Sample(0.004);  // 0.4 counts: shows 0.00 either way
        EXPECT_EQ(m.CurrentReading().Value, 0u);
        EXPECT_DOUBLE_EQ(m.zeroOffset(), open ? 0.004 : 0.0) << (open ? "open" : "closed");
        // Slow drift to 0.008 stays at zero only with tracking.
        for (int i = 0; i < 10; ++i) m.Sample(open ? 0.008 : 0.006);
        // With tracking the zero has already moved by 0.004, so 0.008 leaves at most 0.4 counts
        // and shows 0. Without it 0.006 is 0.6 counts, which rounds up to 1.
        EXPECT_EQ(m.CurrentReading().Value, open ? 0u : 1u);
    }
}

TEST(VirtualModule, SamplePeriodFollowsSampleRate) {
    using namespace std::chrono_literals;
    // Rows 0 to 3 stand for 5, 10, 20 and 40 samples a second; the period is 1000 ms divided by
    // the rate, as in 1000 / 40 = 25 ms.
    for (auto [row, period] : {std::pair{0, 200ms}, {1, 100ms}, {2, 50ms}, {3, 25ms}}) {
        VirtualModule m;
        m.Apply(*DecodeCommandFrame(AdSampleSetCommand(row).view()));
        EXPECT_EQ(m.samplePeriod(), period);
    }
}

}  // namespace
}  // namespace vt640::sim
