// SPDX-License-Identifier: GPL-3.0-or-later
// FeedByte over a megabyte of valid frames with 0..15 random junk bytes before each (about 40 %
// junk), and BuildFrame per frame. Each also says how many times faster than the line at its
// fastest rate it handles the same bytes ("x_wire"): what a user could ever notice of it.
#include <benchmark/benchmark.h>

#include <chrono>
#include <random>
#include <vector>

#include "protocol/Commands.h"
#include "protocol/FrameAssembler.h"
#include "protocol/ModuleCodes.h"
#include "protocol/ReplyFrame.h"

namespace {

// 10 bits a byte (start, 8 data, stop) at the module's fastest rate.
constexpr double kWireSecondsPerByte = 10.0 / vt640::kBaudRates.back();

// Set after the loop, with the clock read before it.
void TimesWireSpeed(benchmark::State& state, std::chrono::steady_clock::time_point start,
                    std::size_t bytesPerIteration) {
    const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
    const double onWire = static_cast<double>(state.iterations()) *
                          static_cast<double>(bytesPerIteration) * kWireSecondsPerByte;
    state.counters["x_wire"] = onWire / spent.count();
}

std::vector<std::uint8_t> MixedStream(std::size_t size) {
    std::mt19937 rng(42);
    std::vector<std::uint8_t> s;
    s.reserve(size + 64);
    while (s.size() < size) {
        for (std::size_t i = rng() % 16; i > 0; --i) s.push_back(static_cast<std::uint8_t>(rng()));
        const auto f = vt640::BuildReplyFrame(
            {static_cast<std::uint32_t>(rng() & vt640::kMaxWeight),
             static_cast<std::uint8_t>(rng() % 4), (rng() & 1) != 0, (rng() & 1) != 0});
        s.insert(s.end(), f.begin(), f.end());
    }
    s.resize(size);
    return s;
}

void BM_FeedByte(benchmark::State& state) {
    const auto stream = MixedStream(1 << 20);
    vt640::FrameAssembler a;
    std::uint64_t readings = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        for (std::uint8_t b : stream)
            if (auto r = a.FeedByte(b)) readings += r->Value & 1;
        benchmark::DoNotOptimize(readings);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
    TimesWireSpeed(state, start, stream.size());
}
BENCHMARK(BM_FeedByte);

// The same bytes through the batch form that the receive poll uses.
void BM_Feed(benchmark::State& state) {
    const auto stream = MixedStream(1 << 20);
    vt640::FrameAssembler a;
    std::uint64_t readings = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        a.Feed(stream, [&](const vt640::Reading& r) { readings += r.Value & 1; });
        benchmark::DoNotOptimize(readings);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
    TimesWireSpeed(state, start, stream.size());
}
BENCHMARK(BM_Feed);

void BM_BuildFrame_Read(benchmark::State& state) {
    int row = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        auto f = vt640::ReadCommand(row);
        benchmark::DoNotOptimize(f);
        row = (row + 1) & 31;
    }
    TimesWireSpeed(state, start, 7);
}
BENCHMARK(BM_BuildFrame_Read);

void BM_BuildFrame_AnySpan(benchmark::State& state) {
    std::int32_t weight = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        auto f = vt640::AnySpanCommand(0, weight);
        benchmark::DoNotOptimize(f);
        weight = (weight + 7) & vt640::kMaxWeight;
    }
    TimesWireSpeed(state, start, 10);
}
BENCHMARK(BM_BuildFrame_AnySpan);

}  // namespace

BENCHMARK_MAIN();
