// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// How long bytes take on the wire: 8N1 is a start bit, 8 data bits and a stop bit, 10 bits a
// byte.

#include <chrono>
#include <cstddef>

namespace vt640 {

inline constexpr unsigned kBitsPerByte = 10;
// A read command and its reply.
inline constexpr std::size_t kCommandSize = 7;
inline constexpr std::size_t kReplySize = 11;

constexpr std::chrono::nanoseconds WireTime(std::size_t bytes, unsigned baud) {
    return std::chrono::nanoseconds(static_cast<long long>(bytes) * kBitsPerByte * 1'000'000'000LL /
                                    baud);
}

}  // namespace vt640
