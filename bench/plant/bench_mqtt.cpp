// SPDX-License-Identifier: GPL-3.0-or-later
// A station polling 32 modules at 40 readings a second each publishes every reading: how much does
// that add to the poll loop's latency and to the process's CPU? The same paced loop runs twice,
// once without a publisher and once with one, against a real mosquitto on 127.0.0.1.

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "plant/MqttPublisher.h"
#include "tests/plant/Broker.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Together 1280 readings a second, or about 12800 ticks in a run of 10 s.
constexpr int kModules = 32, kRate = 40;
constexpr auto kRun = 10s;

// Counts all threads of the process, so work done on a thread other than the poll loop's shows up
// here too.
double CpuSeconds() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct Result {
    double p50Ms, p99Ms, maxMs, cpuPercent;
};

// Each tick stands for one reading; the latency is from the tick's due time to the end of its work.
template <typename Work>
Result PacedLoop(Work work) {
    // One tick for each reading of each module: 1 s over 1280 is 781250 ns.
    const auto period = std::chrono::nanoseconds(1s) / (kModules * kRate);
    std::vector<double> lateness;
    const double cpu0 = CpuSeconds();
    const auto start = Clock::now();
    auto due = start;
    for (int i = 0; Clock::now() - start < kRun; ++i) {
        // Due times follow from the start, not from the end of the last tick. If work overruns,
        // the sleeps return at once until the loop has caught up, and the delay shows in each late
        // tick.
        due += period;
        std::this_thread::sleep_until(due);
        work(i);
        lateness.push_back(std::chrono::duration<double, std::milli>(Clock::now() - due).count());
    }
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    const double cpu = CpuSeconds() - cpu0;
    std::sort(lateness.begin(), lateness.end());
    const auto at = [&](double q) {
        // The index is cut to a whole number: with 12800 samples the 0.5 quantile is element 6399
        // and the 0.99 one is 12671.
        return lateness[static_cast<std::size_t>(q * (lateness.size() - 1))];
    };
    return {at(0.5), at(0.99), lateness.back(), 100.0 * cpu / wall};
}

}  // namespace

int main() {
    vt640::test::Broker broker;
    // Without work, this is the cost of the pacing itself and the baseline for both differences
    // below.
    const Result bare = PacedLoop([](int) {});

    vt640::plant::MqttSettings s;
    s.url = vt640::plant::ParseMqttUrl(broker.Url("vt640"));
    s.clientId = "vt640-bench-" + std::to_string(::getpid());
    s.statusTopic = "vt640/bench/status";
    Result published{};
    vt640::plant::MqttCounters counters;
    {
        // The inner block ends the publisher before the results are printed, and while the broker
        // is still running.
        vt640::plant::MqttPublisher pub(s, nullptr);
        // Topics are built before the clock starts; the payload is built inside the loop, so its
        // cost is part of the publishing figures.
        std::vector<std::string> topics;
        for (int m = 1; m <= kModules; ++m)
            topics.push_back("vt640/bench/" + std::to_string(m) + "/reading");
        published = PacedLoop([&](int i) {
            // Modules take turns, so each gets 40 readings a second: tick 33 goes to index 1,
            // which is module 2 in both topic and payload.
            const int module = i % kModules;
            pub.Publish(topics[static_cast<std::size_t>(module)],
                        R"({"type":"reading","module":)" + std::to_string(module + 1) +
                            R"(,"time":"2026-12-25T08:00:00.000+00:00","sign":"","value":")" +
                            std::to_string(i % 100000) +
                            R"(","decimals":2,"stable":true,"weight":12.34,"station":"bench"})");
        });
        // Comes after the timed loop, so waiting for outstanding messages is in neither latency
        // nor CPU, and before the counters are read.
        pub.Drain(10s);
        counters = pub.Counters();
    }
    std::printf("%d modules x %d readings/s for %lld s, QoS 1, broker on 127.0.0.1\n", kModules,
                kRate, static_cast<long long>(kRun.count()));
    std::printf(
        "  poll loop lateness p50/p99/max: bare %.3f/%.3f/%.3f ms, publishing "
        "%.3f/%.3f/%.3f ms\n",
        bare.p50Ms, bare.p99Ms, bare.maxMs, published.p50Ms, published.p99Ms, published.maxMs);
    std::printf("  added to p99: %.3f ms (goal <= 1 ms)\n", published.p99Ms - bare.p99Ms);
    std::printf(
        "  CPU of the process: bare %.2f %%, publishing %.2f %%, added %.2f %% of a core "
        "(goal <= 1 %%)\n",
        bare.cpuPercent, published.cpuPercent, published.cpuPercent - bare.cpuPercent);
    std::printf("  published %llu, dropped %llu\n",
                static_cast<unsigned long long>(counters.published),
                static_cast<unsigned long long>(counters.dropped));
    return 0;
}
