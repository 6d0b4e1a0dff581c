// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/UartNoise.h"

#include <optional>

#include "protocol/FrameAssembler.h"

namespace vt640::sim {
namespace {

// Time in units of 1 / (2 * sender rate * receiver rate) seconds, so that every bit edge of both
// sides and every mid-bit sample falls on a whole unit.
class SenderLine {
public:
    SenderLine(std::span<const std::uint8_t> bytes, std::uint64_t bitUnits)
        : bytes_(bytes), bit_(bitUnits) {}
    std::uint64_t end() const { return bit_ * 10 * bytes_.size(); }

    // Idle is high; each byte is a low start bit, 8 data bits least significant first, a high
    // stop bit.
    bool Level(std::uint64_t t) const {
        const std::uint64_t index = t / bit_;
        if (index >= 10 * bytes_.size()) return true;
        const std::uint64_t j = index % 10;
        if (j == 0) return false;
        if (j == 9) return true;
        return ((bytes_[index / 10] >> (j - 1)) & 1u) != 0;
    }

    // The first time from `t` on at which the line is low, if any.
    std::optional<std::uint64_t> NextLow(std::uint64_t t) const {
        for (std::uint64_t edge = t; edge < end(); edge = (edge / bit_ + 1) * bit_)
            if (!Level(edge)) return edge;
        return std::nullopt;
    }
    // The first time from `t` on at which the line is high.
    std::uint64_t NextHigh(std::uint64_t t) const {
        for (std::uint64_t edge = t; edge < end(); edge = (edge / bit_ + 1) * bit_)
            if (Level(edge)) return edge;
        return end();
    }

private:
    std::span<const std::uint8_t> bytes_;
    std::uint64_t bit_;
};

}  // namespace

std::vector<std::uint8_t> HeardAt(std::span<const std::uint8_t> bytes, unsigned senderBaud,
                                  unsigned receiverBaud) {
    std::vector<std::uint8_t> out;
    if (senderBaud == receiverBaud) return {bytes.begin(), bytes.end()};
    if (bytes.empty() || senderBaud == 0 || receiverBaud == 0) return out;
    const SenderLine line(bytes, 2ull * receiverBaud);  // one sender bit
    const std::uint64_t rx = 2ull * senderBaud;         // one receiver bit
    std::uint64_t t = 0;
    while (auto start = line.NextLow(t)) {
        std::uint8_t b = 0;
        for (unsigned i = 0; i < 8; ++i)
            if (line.Level(*start + rx * (2 * i + 3) / 2)) b |= static_cast<std::uint8_t>(1u << i);
        const std::uint64_t stop = *start + rx * 19 / 2;
        if (!line.Level(stop)) {
            out.push_back(0);  // framing error
            t = line.NextHigh(stop);
        } else {
            out.push_back(b);
            t = stop;
        }
    }
    FrameAssembler check;
    for (auto& b : out)
        if (check.FeedByte(b)) b = 0;
    return out;
}

}  // namespace vt640::sim
