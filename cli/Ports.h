// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// vt640ctl ports: the COM-port map as a table, so that a person sees at once which COM number is
// their adapter and why a port cannot be used.

#include <CLI/CLI.hpp>
#include <string>
#include <vector>

namespace vt640::cli {

struct PortsOptions {
    bool all = false;  // also COM numbers whose device is absent
};

PortsOptions& AddPortsCommand(CLI::App& app);
int RunPorts(const PortsOptions& options);

struct PortRow {
    int com = 0;
    std::string device;         // where COMn leads; for an absent one, where it would
    std::string state;          // "free", "busy", ...
    std::string description{};  // USB product and maker, where the system knows them
    std::string serial{};       // USB serial number
    std::string note{};         // why it is not free, and what to do; empty for a free port
};

// A header line naming the map, the table, then one note line per port that has one.
std::string FormatPortsTable(const std::string& mapText, const std::vector<PortRow>& rows);

}  // namespace vt640::cli
