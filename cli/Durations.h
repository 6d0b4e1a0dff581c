// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Durations on the command line: "100ms", "10s", "1.5s", "2m".

#include <chrono>
#include <string>
#include <string_view>

namespace vt640::cli {

// A positive whole or decimal number followed by ms, s or m; whole milliseconds only.
// Throws UsageError naming the option and the accepted forms.
std::chrono::milliseconds ParseDuration(std::string_view text, std::string_view option);

}  // namespace vt640::cli
