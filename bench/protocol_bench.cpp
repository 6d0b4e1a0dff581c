// SPDX-License-Identifier: GPL-3.0-or-later
// FeedByte over a megabyte of valid frames with 0..15 random junk bytes before each (about 40 %
// junk), and BuildFrame per frame.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "protocol/Commands.h"
#include "protocol/FrameAssembler.h"
#include "protocol/ReplyFrame.h"

namespace {

std::vector<std::uint8_t> MixedStream(std::size_t size) {
    std::mt19937 rng(42);
    std::vector<std::uint8_t> s;
    s.reserve(size + 64);
    while (s.size() < size) {
        for (std::size_t i = rng() % 16; i > 0; --i) s.push_back(static_cast<std::uint8_t>(rng()));
        const auto f = vt640::BuildReplyFrame({static_cast<std::uint32_t>(rng() & 0xFFFFF),
                                               static_cast<std::uint8_t>(rng() % 4),
                                               (rng() & 1) != 0, (rng() & 1) != 0});
        s.insert(s.end(), f.begin(), f.end());
    }
    s.resize(size);
    return s;
}

void BM_FeedByte(benchmark::State& state) {
    const auto stream = MixedStream(1 << 20);
    vt640::FrameAssembler a;
    std::uint64_t readings = 0;
    for (auto _ : state) {
        for (std::uint8_t b : stream)
            if (auto r = a.FeedByte(b)) readings += r->Value & 1;
        benchmark::DoNotOptimize(readings);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
}
BENCHMARK(BM_FeedByte);

// The same bytes through the batch form that the receive poll uses.
void BM_Feed(benchmark::State& state) {
    const auto stream = MixedStream(1 << 20);
    vt640::FrameAssembler a;
    std::uint64_t readings = 0;
    for (auto _ : state) {
        a.Feed(stream, [&](const vt640::Reading& r) { readings += r.Value & 1; });
        benchmark::DoNotOptimize(readings);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
}
BENCHMARK(BM_Feed);

void BM_BuildFrame_Read(benchmark::State& state) {
    int row = 0;
    for (auto _ : state) {
        auto f = vt640::ReadCommand(row);
        benchmark::DoNotOptimize(f);
        row = (row + 1) & 31;
    }
}
BENCHMARK(BM_BuildFrame_Read);

void BM_BuildFrame_AnySpan(benchmark::State& state) {
    std::int32_t weight = 0;
    for (auto _ : state) {
        auto f = vt640::AnySpanCommand(0, weight);
        benchmark::DoNotOptimize(f);
        weight = (weight + 7) & 0xFFFFF;
    }
}
BENCHMARK(BM_BuildFrame_AnySpan);

}  // namespace

BENCHMARK_MAIN();
