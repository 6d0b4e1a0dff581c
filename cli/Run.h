// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The subcommands of vt640ctl, each run to its exit code. Arguments arrive checked.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "cli/PortArg.h"
#include "cli/ReadOutput.h"
#include "protocol/Frame.h"

namespace vt640::cli {

enum ExitCode : int { kExitOk = 0, kExitNoReply = 1, kExitUsage = 2, kExitPortError = 3 };

struct LinkOptions {
    PortArg port;
    std::int32_t baud = 9600;
};

struct ReadOptions {
    int module = 1;
    std::chrono::milliseconds interval{100};
    std::optional<std::uint64_t> count;
    std::optional<std::chrono::milliseconds> duration;
    std::chrono::milliseconds timeout{1000};  // longest wait for a reply
    OutputFormat format = OutputFormat::Table;
};

struct MonitorOptions {
    bool raw = false;
    std::optional<std::chrono::milliseconds> duration;
};

class SignalWatch;

int RunPorts(bool all);
int RunSend(const LinkOptions& link, const Frame& frame, std::string_view what);
int RunRead(const LinkOptions& link, const ReadOptions& options, SignalWatch& stop);
int RunMonitor(const LinkOptions& link, const MonitorOptions& options, SignalWatch& stop);

}  // namespace vt640::cli
