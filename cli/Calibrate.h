// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// vt640ctl calibrate: a guided zero and span. Asks for the empty scale, waits until it has
// settled, sends ZERO SPAN and checks the zero; asks for the reference weight, waits, sends ANY
// SPAN (or FULL SPAN) and checks the span; writes the record and the report.

#include <CLI/CLI.hpp>

#include "cli/Guided.h"

namespace vt640::cli {

class SignalWatch;

struct CalibrateOptions {
    GuidedOptions guided;
    double spanWeight = 0.0;  // display units
    bool fullSpan = false;
};

CalibrateOptions& AddCalibrateCommand(CLI::App& app);
int RunCalibrate(const CalibrateOptions& options, SignalWatch& stop);

}  // namespace vt640::cli
