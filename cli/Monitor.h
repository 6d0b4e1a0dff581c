// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// vt640ctl monitor: every frame the line brings, in hex and decoded, with its time of arrival.

#include <CLI/CLI.hpp>
#include <chrono>
#include <optional>

#include "cli/Run.h"

namespace vt640::cli {

class SignalWatch;

struct MonitorOptions {
    LinkOptions link;
    bool raw = false;
    std::optional<std::chrono::milliseconds> duration;
};

MonitorOptions& AddMonitorCommand(CLI::App& app);
int RunMonitor(const MonitorOptions& options, SignalWatch& stop);

}  // namespace vt640::cli
