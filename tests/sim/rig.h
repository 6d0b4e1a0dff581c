// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A bus on a fake line with a hand-driven clock: the PC's side of the tests.

#include <chrono>
#include <cstdint>
#include <optional>
#include <sstream>
#include <vector>

#include "protocol/Frame.h"
#include "protocol/FrameAssembler.h"
#include "sim/VirtualBus.h"

namespace vt640::sim::test {

using namespace std::chrono_literals;

inline const TimePoint kStart = TimePoint{} + 1h;

class FakeLine final : public Line {
public:
    std::optional<unsigned> baud = 9600;
    std::vector<std::vector<std::uint8_t>> writes;
    std::vector<TimePoint> times;
    const TimePoint* clock = nullptr;

    std::optional<unsigned> PcBaud() const override { return baud; }
    void Write(std::span<const std::uint8_t> bytes) override {
        writes.emplace_back(bytes.begin(), bytes.end());
        times.push_back(clock ? *clock : TimePoint{});
    }
    std::vector<std::uint8_t> Bytes() const {
        std::vector<std::uint8_t> all;
        for (const auto& w : writes) all.insert(all.end(), w.begin(), w.end());
        return all;
    }
};

struct Rig {
    FakeLine line;
    std::ostringstream traceText;
    Trace trace{&traceText, kStart};
    TimePoint now = kStart;
    VirtualBus bus;
    std::size_t seen = 0;  // writes already turned into readings
    FrameAssembler pc;

    explicit Rig(BusOptions options = {}) : bus(std::move(options), line, trace, kStart) {
        line.clock = &now;
        bus.Advance(now);
    }

    void Send(const Frame& f) { bus.Receive(f.view(), now); }
    void SendBytes(const std::vector<std::uint8_t>& bytes) { bus.Receive(bytes, now); }

    // Runs the bus as its event loop would, up to `d` from now.
    void Wait(std::chrono::nanoseconds d) {
        const TimePoint until = now + d;
        for (TimePoint next = bus.NextDue(); next <= until && !bus.HungUp(); next = bus.NextDue()) {
            now = std::max(now, next);
            bus.Advance(now);
        }
        now = until;
        bus.Advance(now);
    }

    // Readings the PC's assembler makes of what was written since the last call.
    std::vector<Reading> Readings() {
        std::vector<Reading> out;
        for (; seen < line.writes.size(); ++seen)
            for (std::uint8_t b : line.writes[seen])
                if (auto r = pc.FeedByte(b)) out.push_back(*r);
        return out;
    }

    // Sends a command and gives the readings that come back within 100 ms.
    std::vector<Reading> Ask(const Frame& f) {
        Readings();
        Send(f);
        Wait(100ms);
        return Readings();
    }
};

}  // namespace vt640::sim::test

namespace vt640 {
inline void PrintTo(const Reading& r, std::ostream* os) {
    *os << "{" << r.Value << ", " << int(r.Decimals) << (r.Negative ? ", neg" : "")
        << (r.Stable ? ", stable" : "") << "}";
}
}  // namespace vt640
