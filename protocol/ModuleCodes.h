// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the module's codes mean. Each table is in the order the command counts its rows: BT, SR
// and FD carry row + 1, DL, DT and ZP the row itself.

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vt640 {

// Module numbers; the address character is 0x40 + number.
inline constexpr int kFirstModule = 1;
inline constexpr int kLastModule = 32;
constexpr bool IsModuleNumber(int n) {
    return n >= kFirstModule && n <= kLastModule;
}

// Five value characters carry 20 bits.
inline constexpr std::uint32_t kMaxWeight = 0xFFFFF;

// BT. The PC side's list offers the same rates.
inline constexpr std::array<unsigned, 6> kBaudRates{2400, 4800, 9600, 19200, 38400, 57600};

// SR. The panel polls once a sample period.
struct SampleRate {
    int perSecond;
    std::chrono::milliseconds period;
};
inline constexpr std::array<SampleRate, 4> kSampleRates{{{5, std::chrono::milliseconds(200)},
                                                         {10, std::chrono::milliseconds(100)},
                                                         {20, std::chrono::milliseconds(50)},
                                                         {40, std::chrono::milliseconds(25)}}};

// FD: samples in the moving average.
inline constexpr std::array<int, 3> kFilterLengths{1, 4, 8};

// DL: the row is the delay in milliseconds.
inline constexpr int kMaxDelayMs = 50;

// DT bit 0: zero tracking.
inline constexpr std::array<std::string_view, 2> kZeroTraceNames{"off", "on"};

// DT bits 1..3. "no" weighs in steps of 1 like "1".
struct Division {
    std::string_view name;
    int step;
};
inline constexpr std::array<Division, 8> kDivisions{
    {{"no", 1}, {"1", 1}, {"2", 2}, {"5", 5}, {"10", 10}, {"20", 20}, {"50", 50}, {"100", 100}}};

// ZP bits 2..3: start-zero range; bits 0..1: decimal places.
inline constexpr std::array<std::string_view, 4> kStartZeroNames{"0", "5d", "600d", "no-limit"};
inline constexpr int kMaxPoint = 3;

// Codes of BT, SR and FD are 1-based.
template <class Row, std::size_t N>
constexpr bool IsCodeOf(const std::array<Row, N>&, int code) {
    return code >= 1 && code <= static_cast<int>(N);
}

// Callers pass codes already range-checked.
constexpr unsigned BaudOfCode(int code) {
    return kBaudRates[static_cast<std::size_t>(code - 1)];
}
constexpr int SamplesPerSecond(int code) {
    return kSampleRates[static_cast<std::size_t>(code - 1)].perSecond;
}
constexpr int FilterLength(int code) {
    return kFilterLengths[static_cast<std::size_t>(code - 1)];
}
constexpr int DivisionStep(int code) {
    return kDivisions[static_cast<std::size_t>(code)].step;
}
constexpr std::optional<int> BaudCodeOf(unsigned rate) {
    for (std::size_t i = 0; i < kBaudRates.size(); ++i)
        if (kBaudRates[i] == rate) return static_cast<int>(i + 1);
    return std::nullopt;
}

// A row as vt640ctl and the virtual module write it: "9600", "10", "5d", "no".
std::string RowText(unsigned rate);
std::string RowText(const SampleRate& rate);
std::string RowText(const Division& division);
std::string RowText(std::string_view name);

// The texts joined, the last one after `last` when given: (kBaudRates, ", ", " or ") is
// "2400, 4800, 9600, 19200, 38400 or 57600". Help texts are built from it, so that a new row
// cannot be left out of one of them.
std::string JoinTexts(std::span<const std::string> texts, std::string_view separator,
                      std::string_view last = {});
template <class Row, std::size_t N>
std::string ListText(const std::array<Row, N>& rows, std::string_view separator,
                     std::string_view last = {}) {
    std::array<std::string, N> texts;
    for (std::size_t i = 0; i < N; ++i) texts[i] = RowText(rows[i]);
    return JoinTexts(texts, separator, last);
}

}  // namespace vt640
