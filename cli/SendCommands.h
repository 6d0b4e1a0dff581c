// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The `send` subcommands: each name and its argument mapped to the frame the panel sends for it.

#include <span>
#include <string>
#include <string_view>

#include "cli/UsageError.h"
#include "protocol/Frame.h"

namespace vt640::cli {

struct SendCommandInfo {
    std::string name;     // "zero", "span", ...
    std::string argName;  // positional argument ("WEIGHT"), empty when there is none
    std::string help;
    bool needsDivision = false;  // zero-trace
    bool needsPoint = false;     // start-zero
};

// Every command of the module that `send` knows, in the order the help lists them.
std::span<const SendCommandInfo> SendCommands();

struct SendRequest {
    std::string command{};   // a name of SendCommands()
    std::string arg{};       // the positional argument, empty when the command takes none
    std::string division{};  // --division of zero-trace
    std::string point{};     // --point of start-zero
    int module = 1;
};

// Throws UsageError naming the allowed values when an argument is out of its set.
Frame BuildSendFrame(const SendRequest& request);

}  // namespace vt640::cli
