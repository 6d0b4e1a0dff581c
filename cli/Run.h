// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What every subcommand of vt640ctl shares: its exit codes and the line it opens.

#include <cstdint>

#include "cli/PortArg.h"

namespace vt640::cli {

enum ExitCode : int {
    kExitOk = 0,
    kExitNoReply = 1,
    kExitUsage = 2,
    kExitPortError = 3,
    kExitOutputError = 4,
};

struct LinkOptions {
    PortArg port;
    std::int32_t baud = 9600;
    bool force = false;  // use a port that is the kernel console
};

}  // namespace vt640::cli
