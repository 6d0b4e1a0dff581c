// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What a UART set to one baud rate makes of bytes sent at another: the bits the sender put on the
// line, sampled where the receiver expects them. At another rate never a valid reply frame, and
// never nothing.

#include <cstdint>
#include <span>
#include <vector>

namespace vt640::sim {

// The bytes a receiver at `receiverBaud` (8N1, line idle before and after) reads from `bytes` sent
// back to back at `senderBaud`. A byte whose stop bit is low arrives as 0, as Linux delivers a
// framing error by default. Should the result hold a reply frame that checks, its CR is turned
// into 0 as well: line noise that passes the checksum would be a reading nobody sent.
std::vector<std::uint8_t> HeardAt(std::span<const std::uint8_t> bytes, unsigned senderBaud,
                                  unsigned receiverBaud);

}  // namespace vt640::sim
