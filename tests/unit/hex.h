// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// "02 52 44" -> bytes, so that case tables read like the wire; HexBytes goes the other way.

#include <cstdint>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "protocol/HexText.h"

namespace vt640::test {

inline std::vector<std::uint8_t> Hex(const std::string& text) {
    std::vector<std::uint8_t> out;
    std::istringstream in(text);
    std::string byte;
    while (in >> byte) out.push_back(static_cast<std::uint8_t>(std::stoul(byte, nullptr, 16)));
    return out;
}

using vt640::HexBytes;

}  // namespace vt640::test
