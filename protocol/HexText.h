// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Bytes as the wire reads in a trace: "02 52 44 53 41 2A 0D".

#include <cstdint>
#include <span>
#include <string>

namespace vt640 {

std::string HexBytes(std::span<const std::uint8_t> bytes);

}  // namespace vt640
