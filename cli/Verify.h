// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// vt640ctl verify: a guided verification. The loads up and down (in cycles), repeated loadings at
// one load with the empty scale between; per load the errors, the hysteresis and the expanded
// uncertainty; repeatability, return to zero and the verdict against the tolerance.

#include <CLI/CLI.hpp>
#include <optional>
#include <vector>

#include "cli/Guided.h"
#include "report/Figures.h"

namespace vt640::cli {

class SignalWatch;

struct VerifyOptions {
    GuidedOptions guided;
    std::vector<double> loads;  // increasing, display units
    int cycles = 1;
    std::optional<double> repeatAt;
    int repeats = 5;
    report::Amount tolerance{1.0, report::Amount::Unit::Divisions};
    std::string toleranceText = "1d";
    report::Amount referenceUncertainty{};
    std::string referenceUncertaintyText;
};

VerifyOptions& AddVerifyCommand(CLI::App& app);
int RunVerify(const VerifyOptions& options, SignalWatch& stop);

// The result table as vt640ctl prints it.
std::string VerifyTable(const report::VerifyFigures& f, int decimals);

}  // namespace vt640::cli
