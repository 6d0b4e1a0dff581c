// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>

namespace vt640 {

// One decoded reply of the module.
struct Reading {
    std::uint32_t Value = 0;    // magnitude in units of the last decimal place
    std::uint8_t Decimals = 0;  // 0..3
    bool Negative = false;
    bool Stable = false;

    bool operator==(const Reading&) const = default;
};

}  // namespace vt640
