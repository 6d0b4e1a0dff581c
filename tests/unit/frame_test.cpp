// SPDX-License-Identifier: GPL-3.0-or-later
#include "protocol/Frame.h"

#include <gtest/gtest.h>

#include <string>

#include "hex.h"
#include "tests/support/GoldenFrames.h"

namespace vt640 {
namespace {

using test::Hex;

struct ChecksumCase {
    const char* name;
    std::string body;
    const char* frame;
};

// Worked examples: the sum wraps beyond 8 bits, 0x02 -> 0x03, 0x0D -> 0x0E, 0x00 stays a zero byte.
const ChecksumCase kChecksumCases[] = {
    {"read_module1", "RDSA", golden::kRead},
    {"read_module32", std::string("RDS") + char(0x60), "02 52 44 53 60 49 0D"},
    {"initial_module1", "RSTA", golden::kInitial},
    {"sample_10sps", "SR2@", golden::kAdSample10Sps},
    {"delay_13_bumped_from_cr", "DL=@", golden::kDelay13},
    {"delay_2_bumped_from_stx", "DL2@", "02 44 4C 32 40 03 0D"},
    {"delay_3_keeps_03", "DL3@", "02 44 4C 33 40 03 0D"},
    {"delay_0_zero_checksum", "DL0@", "02 44 4C 30 40 00 0D"},
    {"zero_trace_division", "DT4A", "02 44 54 34 41 0E 0D"},
    {"any_span_60000", "AC06:>0", golden::kAnySpan60000},
    {"any_span_14", "AC>0000", "02 41 43 3E 30 30 30 30 03 0D"},
};

class ChecksumTable : public ::testing::TestWithParam<ChecksumCase> {};

TEST_P(ChecksumTable, BuildsTheWireBytes) {
    const auto& c = GetParam();
    const std::vector<std::uint8_t> body(c.body.begin(), c.body.end());
    const Frame f = BuildFrame(body);
    EXPECT_EQ(HexBytes(f.view()), c.frame);
    EXPECT_EQ(f.size, body.size() + 3);
    EXPECT_EQ(FrameChecksum(body), f.bytes[body.size() + 1]);
}

INSTANTIATE_TEST_SUITE_P(WorkedExamples, ChecksumTable, ::testing::ValuesIn(kChecksumCases),
                         [](const auto& tc) { return std::string(tc.param.name); });

TEST(FrameChecksum, NeverStxOrCrAndNeverTopBit) {
    // Every one- and two-byte body: the checksum stays in 0x00..0x7F and avoids 0x02 and 0x0D.
    for (int a = 0; a < 256; ++a) {
        for (int b = 0; b < 256; ++b) {
            const std::uint8_t body[] = {std::uint8_t(a), std::uint8_t(b)};
            const std::uint8_t c = FrameChecksum(body);
            ASSERT_LT(c, 0x80);
            ASSERT_NE(c, kStx);
            ASSERT_NE(c, kCr);
        }
    }
    EXPECT_EQ(FrameChecksum({}), 0x00);
}

TEST(BuildFrame, RefusesABodyLongerThanAnyCommand) {
    const std::uint8_t body[8] = {};
    EXPECT_THROW(BuildFrame(body), std::length_error);
}

TEST(Encoders, AddressParameterAndValueCharacters) {
    EXPECT_EQ(AddressChar(0), 'A');
    EXPECT_EQ(AddressChar(31), 0x60);
    EXPECT_EQ(AddressChar(-1), '@');
    EXPECT_EQ(ParamChar(0), '0');
    EXPECT_EQ(ParamChar(50), 'b');
    EXPECT_EQ(ParamChar(-1), '/');

    struct {
        std::int32_t v;
        const char* chars;
    } const values[] = {
        {0, "00000"},     {1048575, "?????"}, {1048576, "00000"},  // bit 20 is not carried
        {-1, "?????"},                                             // two's complement, low 20 bits
        {60000, "06:>0"}, {14, ">0000"},      {0x12345, "54321"},
    };
    for (const auto& c : values) {
        const auto chars = ValueChars(c.v);
        EXPECT_EQ(std::string(chars.begin(), chars.end()), c.chars) << c.v;
    }
}

}  // namespace
}  // namespace vt640
