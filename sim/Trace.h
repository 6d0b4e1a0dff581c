// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The module's trace: one line per frame received or sent,
//   <seconds since start> TAB rx|tx TAB <hex bytes> TAB <what it is>
// and lines starting with '#' for events that are no frame (start, a dropped reply, hang-up).

#include <chrono>
#include <cstdint>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

#include "protocol/Commands.h"
#include "protocol/HexText.h"
#include "protocol/Reading.h"

namespace vt640::sim {

using Clock = std::chrono::steady_clock;
using TimePoint = Clock::time_point;

// "RDS module 1", "BT 9600 baud", "AC module 1 weight 60000" ...
std::string DescribeCommand(const DecodedCommand& command);

// Why a frame from STX to CR is no command: "invalid: length 8", "invalid: checksum" ...
std::string DescribeInvalid(std::span<const std::uint8_t> frame, bool complete);

// "reply module 1: -12.34 stable"
std::string DescribeReply(int module, const Reading& reading);

class Trace {
public:
    // No stream: tracing is off and every call does nothing.
    Trace(std::ostream* out, TimePoint start) : out_(out), start_(start) {}

    void Frame(TimePoint t, std::string_view direction, std::span<const std::uint8_t> bytes,
               std::string_view text);
    void Note(TimePoint t, std::string_view text);

private:
    std::string Seconds(TimePoint t) const;

    std::ostream* out_;
    TimePoint start_;
};

}  // namespace vt640::sim
