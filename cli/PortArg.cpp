// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/PortArg.h"

#include <charconv>

#include "cli/UsageError.h"

namespace vt640::cli {

PortArg ParsePortArg(std::string_view text) {
    if (text.find('/') != std::string_view::npos) return {0, std::string(text)};
    if (text.size() > 3) {
        const auto prefix = text.substr(0, 3);
        const bool com =
            (prefix[0] | 0x20) == 'c' && (prefix[1] | 0x20) == 'o' && (prefix[2] | 0x20) == 'm';
        const auto digits = text.substr(3);
        int n = 0;
        const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
        if (com && ec == std::errc{} && end == digits.data() + digits.size() && n >= 1 &&
            n <= 256 && digits.front() != '0')
            return {n, {}};
    }
    throw UsageError("--port must be COM1 to COM256 or a device path like /dev/ttyUSB0, got '" +
                     std::string(text) + "'");
}

}  // namespace vt640::cli
