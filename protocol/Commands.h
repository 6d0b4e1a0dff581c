// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The module's command set: frames from the panel's list row indexes (-1 = no row selected).

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "protocol/Frame.h"

namespace vt640 {

enum class Command : std::uint8_t {
    Read,                  // RDS: ask the module for its weight
    ZeroSpan,              // 0/3: zero-point calibration
    FullSpan,              // FLL: full-load calibration
    AnySpan,               // <addr>C: calibrate against an entered weight
    ModuleNoSet,           // SNM: give the module the selected number
    Initial,               // RST: restore defaults
    AutoSend,              // CTN: continuous sending
    BaudrateSet,           // BT: module's own baud rate
    AdSampleSet,           // SR: A/D sample rate
    AdFilterSet,           // FD: A/D filter depth
    DelaySet,              // DL: output delay
    ZeroTraceDivisionSet,  // DT: zero tracking and division, packed
    StartZeroPointSet,     // ZP: start-zero range and decimal point, packed
};

inline constexpr std::size_t kCommandCount = 13;

// Short name as the module's letters spell it ("RDS", "0/3", "AC" ...).
std::string_view CommandName(Command c);

Frame ReadCommand(int moduleRow);
Frame ZeroSpanCommand(int moduleRow);
Frame FullSpanCommand(int moduleRow);
Frame AnySpanCommand(int moduleRow, std::int32_t weight);
Frame ModuleNoSetCommand(int moduleRow);
Frame InitialCommand(int moduleRow);
Frame AutoSendCommand(int moduleRow);
Frame BaudrateSetCommand(int baudRow);
Frame AdSampleSetCommand(int sampleRow);
Frame AdFilterSetCommand(int filterRow);
Frame DelaySetCommand(int delayRow);
Frame ZeroTraceDivisionSetCommand(int moduleRow, int zeroTraceRow, int divisionRow);
Frame StartZeroPointSetCommand(int moduleRow, int startZeroRow, int pointRow);

// A command frame as the module sees it.
struct DecodedCommand {
    Command command{};
    std::uint8_t address = 0;  // address character; '@' for BT, SR, FD, DL
    std::uint8_t param = 0;    // parameter character of BT, SR, FD, DL, DT, ZP; 0 otherwise
    std::uint32_t value = 0;   // ANY SPAN: the 20-bit value carried; 0 otherwise

    int moduleNumber() const { return address - 0x40; }  // a module number for 'A'..0x60
    int paramNumber() const { return param - 0x30; }
    bool operator==(const DecodedCommand&) const = default;
};

// Reads one whole frame (STX .. CR). Gives nothing for a wrong length, a checksum that does not
// match, or letters that are no command of the module.
std::optional<DecodedCommand> DecodeCommandFrame(std::span<const std::uint8_t> frame);

}  // namespace vt640
