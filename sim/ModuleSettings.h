// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The settings a VT640 keeps, in the codes its commands carry, and what each code means.

#include <array>
#include <cstdint>
#include <optional>

namespace vt640::sim {

// Factory settings: what INITIAL brings back (module number and baud rate excepted).
struct ModuleSettings {
    int number = 1;          // 1..32, the address 'A'..0x60 it answers to
    int baudCode = 3;        // BT: 1..6 = 2400..57600
    int sampleCode = 2;      // SR: 1..4 = 5, 10, 20, 40 samples per second
    int filterCode = 2;      // FD: 1..3, depth of the moving average
    int delayMs = 0;         // DL: 0..50 ms between a read command and the reply
    bool zeroTrace = false;  // DT bit 0
    int divisionCode = 0;    // DT bits 1..3: 0..7 = NO, 1, 2, 5, 10, 20, 50, 100
    int startZeroCode = 0;   // ZP bits 2..3: 0..3 = off, 5 d, 600 d, no limit
    int point = 2;           // ZP bits 0..1: decimal places shown

    bool operator==(const ModuleSettings&) const = default;
};

inline constexpr std::array<unsigned, 6> kBaudRates{2400, 4800, 9600, 19200, 38400, 57600};
inline constexpr std::array<int, 4> kSamplesPerSecond{5, 10, 20, 40};
inline constexpr std::array<int, 3> kFilterLengths{1, 4, 8};
inline constexpr std::array<int, 8> kDivisionSteps{1, 1, 2, 5, 10, 20, 50, 100};
inline constexpr int kMaxDelayMs = 50;

// Codes are 1-based where the command carries row + 1; callers pass codes already range-checked.
constexpr unsigned BaudOfCode(int code) {
    return kBaudRates[static_cast<std::size_t>(code - 1)];
}
constexpr int SamplesPerSecond(int code) {
    return kSamplesPerSecond[static_cast<std::size_t>(code - 1)];
}
constexpr int FilterLength(int code) {
    return kFilterLengths[static_cast<std::size_t>(code - 1)];
}
constexpr int DivisionStep(int code) {
    return kDivisionSteps[static_cast<std::size_t>(code)];
}

constexpr std::optional<int> BaudCodeOf(unsigned rate) {
    for (std::size_t i = 0; i < kBaudRates.size(); ++i)
        if (kBaudRates[i] == rate) return static_cast<int>(i + 1);
    return std::nullopt;
}

}  // namespace vt640::sim
