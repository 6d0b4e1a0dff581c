// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The module's receiver: cuts the byte stream from the PC into frames, STX up to CR.

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "protocol/Frame.h"

namespace vt640::sim {

class CommandFramer {
public:
    // Gets every run from an STX to its CR, whatever its length or checksum, and every run that an
    // STX or its size broke off before a CR came. Bytes outside a frame are line noise: dropped.
    using FrameHandler = std::function<void(std::span<const std::uint8_t> frame, bool complete)>;

    void Feed(std::span<const std::uint8_t> bytes, const FrameHandler& handler);

private:
    // Longer than any command frame, so that an overlong run is still seen whole in the trace.
    static constexpr std::size_t kLongest = kMaxFrameSize + 6;
    std::vector<std::uint8_t> frame_;
    bool inFrame_ = false;
};

}  // namespace vt640::sim
