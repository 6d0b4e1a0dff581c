// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "hex.h"
#include "protocol/FrameAssembler.h"
#include "protocol/ReplyFrame.h"
#include "tests/support/GoldenFrames.h"

namespace vt640 {
namespace {

using test::Hex;

}  // namespace

void PrintTo(const Reading& r, std::ostream* os) {
    *os << "{" << r.Value << ", " << int(r.Decimals) << (r.Negative ? ", neg" : "")
        << (r.Stable ? ", stable" : "") << "}";
}

namespace {

std::vector<Reading> FeedAll(FrameAssembler& a, std::span<const std::uint8_t> bytes) {
    std::vector<Reading> out;
    for (std::uint8_t b : bytes)
        if (auto r = a.FeedByte(b)) out.push_back(*r);
    return out;
}

std::vector<Reading> FeedAll(std::span<const std::uint8_t> bytes) {
    FrameAssembler a;
    return FeedAll(a, bytes);
}

struct ReplyCase {
    const char* frame;
    Reading reading;
};

const ReplyCase kReplies[] = {
    {golden::kReply1234Stable, {1234, 2, false, true}},
    {"02 41 30 35 30 30 30 30 37 1D 0D", {5, 3, true, false}},
    {"02 41 6C 3F 3F 3F 30 30 38 03 0D", {4095, 0, false, true}},  // 7-bit sum 0x02, sent as 0x03
    {"02 41 30 3F 3F 3F 3F 3F 30 5C 0D", {1048575, 0, false, false}},
};

TEST(FrameAssembler, WorkedReplyFrames) {
    for (const auto& c : kReplies) {
        const auto readings = FeedAll(Hex(c.frame));
        ASSERT_EQ(readings.size(), 1u) << c.frame;
        EXPECT_EQ(readings[0], c.reading) << c.frame;
    }
}

TEST(FrameAssembler, BuildReplyFrameIsWhatTheAssemblerAccepts) {
    EXPECT_EQ(HexBytes(BuildReplyFrame({1234, 2, false, true}, 'A', '0')), kReplies[0].frame);
    EXPECT_EQ(HexBytes(BuildReplyFrame({5, 3, true, false}, 'A', '0')), kReplies[1].frame);
    EXPECT_EQ(HexBytes(BuildReplyFrame({4095, 0, false, true}, 'A', 0x6C)), kReplies[2].frame);
    for (std::uint32_t v : {0u, 1u, 99999u, 0xFFFFFu})
        for (std::uint8_t d = 0; d < 4; ++d)
            for (int flags = 0; flags < 4; ++flags) {
                const Reading r{v, d, (flags & 1) != 0, (flags & 2) != 0};
                const auto readings = FeedAll(BuildReplyFrame(r));
                ASSERT_EQ(readings.size(), 1u);
                EXPECT_EQ(readings[0], r);
            }
}

// Streams, each with the readings it must give, in order.
struct StreamCase {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::vector<Reading> readings;
};

std::vector<std::uint8_t> Concat(std::initializer_list<std::vector<std::uint8_t>> parts) {
    std::vector<std::uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

std::vector<std::uint8_t> Filler(std::size_t n) {
    return std::vector<std::uint8_t>(n, 'x');
}

const auto kFrame1 = Hex(kReplies[0].frame);
const auto kFrame2 = Hex(kReplies[1].frame);
const Reading kReading1 = kReplies[0].reading;
const Reading kReading2 = kReplies[1].reading;

std::vector<StreamCase> StreamCases() {
    // The bytes of frame 1 between STX and CR: ten bytes that test as a frame without an STX.
    // Positions 1..9 and the CR of frame 1: with any byte in front they make ten bytes and a CR.
    const std::vector<std::uint8_t> inner(kFrame1.begin() + 1, kFrame1.end());
    return {
        {"back_to_back", Concat({kFrame1, kFrame2}), {kReading1, kReading2}},
        {"second_stx_restarts", Concat({Hex("02 41"), kFrame1}), {kReading1}},
        {"cr_after_eight", Hex("02 41 30 32 3D 34 30 30 3A 0D"), {}},
        {"cr_after_ten", Hex("02 41 30 32 3D 34 30 30 3A 2E 2E 0D"), {}},
        {"bad_checksum", Hex("02 41 30 32 3D 34 30 30 3A 2F 0D"), {}},
        {"top_bit_checksum", Hex("02 41 30 32 3D 34 30 30 3A AE 0D"), {}},
        {"stx_in_status_restarts",
         Concat({Hex("02 41 30 32 3D 34 30 30 02"), kFrame2}),
         {kReading2}},
        {"cr_in_payload_ends_early",
         Concat({Hex("02 41 0D 32 3D 34 30 30 3A 2E 0D"), kFrame1}),
         {kReading1}},
        {"checksum_02_restarts", Concat({Hex("02 41 6C 3F 3F 3F 30 30 38 02 0D")}), {}},
        // After a CR (or at start) ten bytes without any STX still test as a frame: position 0
        // is never checked.
        {"no_stx_after_cr", Concat({Hex("0D"), Hex("41"), inner}), {kReading1}},
        {"no_stx_at_start", Concat({Hex("41"), inner}), {kReading1}},
        // 256 bytes wrap the 8-bit count: 266 bytes after a CR test positions 1..9 again.
        {"wrap_266", Concat({Hex("0D"), Filler(256), Hex("41"), inner}), {kReading1}},
        {"wrap_522", Concat({Hex("0D"), Filler(512), Hex("41"), inner}), {kReading1}},
        {"no_wrap_265", Concat({Hex("0D"), Filler(255), Hex("41"), inner}), {}},
        // Value characters are not range-tested: 'A' (0x41) contributes 17, modulo 2^32.
        {"value_beyond_20_bits",
         [] {
             auto f = Hex("02 41 30 30 30 30 30 41 30 00 0D");
             f[9] = FrameChecksum(std::span(f).subspan(1, 8));
             return f;
         }(),
         {{17u << 16, 0, false, false}}},
        {"value_below_zero_wraps",
         [] {
             auto f = Hex("02 41 30 2F 30 30 30 30 30 00 0D");  // '/' is nibble -1
             f[9] = FrameChecksum(std::span(f).subspan(1, 8));
             return f;
         }(),
         {{0xFFFFFFFFu, 0, false, false}}},
    };
}

void PrintTo(const StreamCase& c, std::ostream* os) {
    *os << c.name;
}

class StreamTable : public ::testing::TestWithParam<StreamCase> {};

TEST_P(StreamTable, GivesExactlyTheseReadings) {
    EXPECT_EQ(FeedAll(GetParam().bytes), GetParam().readings);
}

INSTANTIATE_TEST_SUITE_P(Streams, StreamTable, ::testing::ValuesIn(StreamCases()),
                         [](const auto& tc) { return std::string(tc.param.name); });

TEST(FrameAssembler, FrameSplitOverSeveralFeedsKeepsItsState) {
    FrameAssembler a;
    const std::span<const std::uint8_t> f(kFrame1);
    EXPECT_TRUE(FeedAll(a, f.first(4)).empty());
    EXPECT_EQ(a.count(), 4);
    EXPECT_EQ(FeedAll(a, f.subspan(4)), std::vector<Reading>{kReading1});
    EXPECT_EQ(a.count(), 0);

    for (std::size_t cut = 1; cut < f.size(); ++cut) {
        FrameAssembler b;
        auto r = FeedAll(b, f.first(cut));
        const auto rest = FeedAll(b, f.subspan(cut));
        r.insert(r.end(), rest.begin(), rest.end());
        EXPECT_EQ(r, std::vector<Reading>{kReading1}) << "cut at " << cut;
    }
}

TEST(FrameAssembler, BatchFeedHandsOverEachReadingBeforeTheNextByte) {
    // The count seen inside the callback is the one right after the frame's CR.
    FrameAssembler a;
    const auto bytes = Concat({kFrame1, Hex("41 42"), kFrame2});
    std::vector<std::uint8_t> countsAtReading;
    a.Feed(bytes, [&](const Reading&) { countsAtReading.push_back(a.count()); });
    EXPECT_EQ(countsAtReading, (std::vector<std::uint8_t>{0, 0}));
    EXPECT_EQ(a.count(), 0);
    a.Feed(Hex("02 41 30"), [](const Reading&) { FAIL(); });
    EXPECT_EQ(a.count(), 3);
}

TEST(FrameAssembler, CrAlwaysResetsTheCount) {
    FrameAssembler a;
    FeedAll(a, Hex("02 41 30 32 3D 34 30 30 3A 2E 2E"));
    EXPECT_EQ(a.count(), 11);
    a.FeedByte(kCr);
    EXPECT_EQ(a.count(), 0);
}

// N valid frames with junk between them yield exactly those N readings, in order. The junk holds
// no CR, so it can never complete a frame of its own; any STX in it is overridden by the frame's.
TEST(FrameAssembler, PropertyValidFramesSurviveJunk) {
    for (std::uint32_t seed : {1u, 2u, 3u, 20261222u}) {
        std::mt19937 rng(seed);
        std::vector<std::uint8_t> stream;
        std::vector<Reading> expected;
        stream.reserve(1'000'000 + 64);
        while (stream.size() < 1'000'000) {
            const std::size_t junk = rng() % 40;
            for (std::size_t i = 0; i < junk; ++i) {
                std::uint8_t b;
                do b = static_cast<std::uint8_t>(rng());
                while (b == kCr);
                stream.push_back(b);
            }
            const Reading r{static_cast<std::uint32_t>(rng() & 0xFFFFF),
                            static_cast<std::uint8_t>(rng() % 4), (rng() & 1) != 0,
                            (rng() & 1) != 0};
            const auto f = BuildReplyFrame(r, static_cast<std::uint8_t>(0x41 + rng() % 32), '0');
            stream.insert(stream.end(), f.begin(), f.end());
            expected.push_back(r);
        }
        ASSERT_EQ(FeedAll(stream), expected) << "seed " << seed;

        // The batch form gives the same readings with the stream cut into polls of any size.
        FrameAssembler batch;
        std::vector<Reading> got;
        for (std::size_t at = 0; at < stream.size();) {
            const std::size_t n = std::min<std::size_t>(1 + rng() % 1024, stream.size() - at);
            batch.Feed(std::span(stream).subspan(at, n),
                       [&](const Reading& r) { got.push_back(r); });
            at += n;
        }
        ASSERT_EQ(got, expected) << "seed " << seed;
    }
}

}  // namespace
}  // namespace vt640
