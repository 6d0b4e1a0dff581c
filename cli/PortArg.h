// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// --port: a COM number of the port map ("COM5", any case) or a device path ("/dev/ttyUSB0").

#include <string>
#include <string_view>

namespace vt640::cli {

struct PortArg {
    int comNumber = 0;  // 1..256, or 0 when a path was given
    std::string path;   // the device path as given; empty for a COM number
};

PortArg ParsePortArg(std::string_view text);  // UsageError for anything else

}  // namespace vt640::cli
