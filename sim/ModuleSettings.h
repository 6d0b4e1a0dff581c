// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The settings a VT640 keeps, in the codes its commands carry (protocol/ModuleCodes.h says what
// each code means).

#include "protocol/ModuleCodes.h"

namespace vt640::sim {

// Factory settings: what INITIAL brings back (module number and baud rate excepted).
struct ModuleSettings {
    int number = 1;          // the address 'A' + number - 1 it answers to
    int baudCode = 3;        // BT: kBaudRates[code - 1]
    int sampleCode = 2;      // SR: kSampleRates[code - 1]
    int filterCode = 2;      // FD: kFilterLengths[code - 1]
    int delayMs = 0;         // DL: between a read command and the reply
    bool zeroTrace = false;  // DT bit 0
    int divisionCode = 0;    // DT bits 1..3: kDivisions[code]
    int startZeroCode = 0;   // ZP bits 2..3: kStartZeroNames[code]
    int point = 2;           // ZP bits 0..1: decimal places shown

    bool operator==(const ModuleSettings&) const = default;
};

}  // namespace vt640::sim
