// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Command frames: STX, body, checksum, CR. No length field, no escaping.

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <stdexcept>

namespace vt640 {

inline constexpr std::uint8_t kStx = 0x02;
inline constexpr std::uint8_t kCr = 0x0D;

// Longest command body (the ANY SPAN shape) and frame.
inline constexpr std::size_t kMaxBodySize = 7;
inline constexpr std::size_t kMaxFrameSize = kMaxBodySize + 3;

// One command frame as a value: 7 or 10 bytes in practice, no heap.
struct Frame {
    std::array<std::uint8_t, kMaxFrameSize> bytes{};
    std::uint8_t size = 0;

    std::span<const std::uint8_t> view() const { return {bytes.data(), size}; }
    bool operator==(const Frame& other) const {
        return std::equal(view().begin(), view().end(), other.view().begin(), other.view().end());
    }
};

// Sum of the body modulo 128; 0x02 and 0x0D are raised by one so that the checksum byte can
// never be mistaken for STX or CR.
constexpr std::uint8_t FrameChecksum(std::span<const std::uint8_t> body) {
    std::uint8_t sum = 0;
    for (std::uint8_t b : body) sum = static_cast<std::uint8_t>(sum + b);
    std::uint8_t check = sum & 0x7F;
    if (check == kStx || check == kCr) ++check;
    return check;
}

// STX, body, checksum, CR. The body holds at most kMaxBodySize bytes (std::length_error otherwise:
// no command of the module is longer).
inline Frame BuildFrame(std::span<const std::uint8_t> body) {
    if (body.size() > kMaxBodySize) throw std::length_error("command body longer than 7 bytes");
    Frame f;
    f.size = static_cast<std::uint8_t>(body.size() + 3);
    f.bytes[0] = kStx;
    std::copy(body.begin(), body.end(), f.bytes.begin() + 1);
    f.bytes[body.size() + 1] = FrameChecksum(body);
    f.bytes[body.size() + 2] = kCr;
    return f;
}

// Character encoders, all in 8-bit arithmetic so that a list with no row (-1) still yields a byte.
// Module row r (0 for module 1) -> 'A' + r; row -1 gives '@'.
constexpr std::uint8_t AddressChar(int moduleRow) {
    return static_cast<std::uint8_t>(0x41 + moduleRow);
}
// Small number n -> '0' + n.
constexpr std::uint8_t ParamChar(int n) {
    return static_cast<std::uint8_t>(0x30 + n);
}
// Low 20 bits of v as five characters '0' + nibble, least significant nibble first.
constexpr std::array<std::uint8_t, 5> ValueChars(std::int32_t v) {
    const auto u = static_cast<std::uint32_t>(v);
    std::array<std::uint8_t, 5> out{};
    for (unsigned i = 0; i < out.size(); ++i)
        out[i] = static_cast<std::uint8_t>(0x30 + ((u >> (4 * i)) & 0x0F));
    return out;
}

}  // namespace vt640
