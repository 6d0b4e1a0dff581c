// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// vt640ctl report: the PDF report of a record again, from the record alone.

#include <CLI/CLI.hpp>
#include <string>

namespace vt640::cli {

struct ReportOptions {
    std::string record;
    std::string pdf;
};

ReportOptions& AddReportCommand(CLI::App& app);
int RunReport(const ReportOptions& options);

}  // namespace vt640::cli
