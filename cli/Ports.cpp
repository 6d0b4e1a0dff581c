// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/Ports.h"

#include <QSerialPortInfo>
#include <algorithm>
#include <array>
#include <filesystem>
#include <map>

#include "cli/Command.h"
#include "cli/Console.h"
#include "cli/Link.h"
#include "cli/Run.h"
#include "serial/ComPortMap.h"
#include "serial/PortProbe.h"

namespace vt640::cli {
namespace fs = std::filesystem;

// Probes the COM numbers one by one, joins each with what Qt knows of the device behind it, and
// prints the result as a table. RunPorts collects the rows in COM order, asking AbsentTarget where
// a missing device would be and Describe for the USB text. FormatPortsTable works from those rows
// alone and touches no port, so notes and states must be complete before it is called.
std::string FormatPortsTable(const std::string& mapText, const std::vector<PortRow>& rows) {
    // Link targets, USB strings and folder names are anyone's to choose: shown escaped, so that
    // none of them can drive the terminal or break the table's lines.
    constexpr std::size_t kLongest = 256;
    const auto shown = [](const std::string& text) { return Shown(text, kLongest); };
    std::string out = "map: " + shown(mapText) + "\n";
    if (rows.empty()) return out + "no serial ports found\n";

    const std::array<std::string, 5> header{"COM", "DEVICE", "STATE", "DESCRIPTION", "SERIAL"};
    std::array<std::size_t, 5> width{};
    for (std::size_t i = 0; i < header.size(); ++i) width[i] = header[i].size();
    std::vector<std::array<std::string, 5>> cells;
    for (const auto& r : rows) {
        // Texts are escaped before they are measured, because escaping can lengthen them and the
        // columns must fit what is printed.
        cells.push_back({ComName(r.com), shown(r.device), shown(r.state),
                         r.description.empty() ? "-" : shown(r.description),
                         r.serial.empty() ? "-" : shown(r.serial)});
        for (std::size_t i = 0; i < width.size(); ++i)
            width[i] = std::max(width[i], cells.back()[i].size());
    }
    // Columns are two blanks apart: in a column 5 wide, a 3-character cell is followed by 4
    // blanks. The last cell gets no padding, so lines have no trailing blanks.
    auto line = [&](const std::array<std::string, 5>& c) {
        std::string text;
        for (std::size_t i = 0; i < c.size(); ++i) {
            text += c[i];
            if (i + 1 < c.size()) text += std::string(width[i] - c[i].size() + 2, ' ');
        }
        return text + "\n";
    };
    out += line(header);
    for (const auto& c : cells) out += line(c);
    for (const auto& r : rows)
        if (!r.note.empty()) out += ComName(r.com) + ": " + Shown(r.note, 2 * kLongest) + "\n";
    return out;
}

namespace {

// Where COM n would lead when its device is missing: the link's target, else the built-in rule.
std::string AbsentTarget(int n, const PortMapConfig& config) {
    // The error_code overloads keep an unreadable map directory from throwing. symlink_status
    // looks at the link itself, so a link whose target is gone is still found here; exists() below
    // follows links and would miss it.
    std::error_code ec;
    const fs::path link = config.mapDir / ComName(n);
    if (fs::is_symlink(fs::symlink_status(link, ec))) {
        const fs::path target = fs::read_symlink(link, ec);
        return ec ? link.string() : target.string();
    }
    if (fs::exists(link, ec)) return link.string();
    if (config.builtInRule)
        if (auto d = BuiltInDevice(n)) return d->string();
    // Empty means that neither the map nor the rule knows this number; RunPorts then leaves it out
    // even with --all.
    return {};
}

// Adds the maker only where the product text lacks it, in any case: "USB Serial" by "Acme" gives
// "USB Serial, Acme", while "ACME Serial" stays as it is. With both missing the result is empty
// and the table shows "-".
std::string Describe(const QSerialPortInfo& info) {
    const QString product = info.description(), maker = info.manufacturer();
    if (maker.isEmpty() || product.contains(maker, Qt::CaseInsensitive))
        return product.toStdString();
    if (product.isEmpty()) return maker.toStdString();
    return (product + QStringLiteral(", ") + maker).toStdString();
}

}  // namespace

PortsOptions& AddPortsCommand(CLI::App& app) {
    CLI::App* ports = app.add_subcommand(
        "ports", "List the COM-port map: device, state, USB description and serial number");
    auto& o = CommandOptions<PortsOptions>(*ports);
    ports->add_flag("--all", o.all, "Also list COM numbers whose default device is absent");
    return o;
}

int RunPorts(const PortsOptions& options) {
    const PortMapConfig config = PortMapConfig::FromEnvironment();
    std::map<std::string, QSerialPortInfo> known;  // by device path
    // Keyed by the full device path, the form that the lookup below has after resolving links.
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts())
        known.emplace(info.systemLocation().toStdString(), info);

    std::vector<PortRow> rows;
    for (int n = 1; n <= kComPortCount; ++n) {
        const ProbeResult probe = ProbeComPort(n, config, SystemFileSystem());
        PortRow row{n, probe.device.string(), std::string(PortStateName(probe.state))};
        if (probe.state == PortState::Absent) {
            if (!options.all) continue;
            row.device = AbsentTarget(n, config);
            if (row.device.empty()) continue;  // nothing maps to it at all
        } else {
            // A map entry may be a link, which would never match Qt's path, so it is resolved
            // first. If that fails, the probed path itself is looked up.
            std::error_code ec;
            const fs::path real = fs::canonical(probe.device, ec);
            if (auto it = known.find(ec ? probe.device.string() : real.string());
                it != known.end()) {
                row.description = Describe(it->second);
                row.serial = it->second.serialNumber().toStdString();
            }
            // A port that is not free keeps its probed state and the reason for it. The console
            // check applies to free ports alone and replaces "free" in the table.
            if (probe.state != PortState::Free) {
                row.note = DescribeFailure(row.device, probe);
            } else if (probe.console) {
                row.state = "console";
                row.note = row.device + ": the kernel console; send, read and monitor need --force";
            }
        }
        rows.push_back(std::move(row));
    }

    std::string mapText = config.mapDir.string();
    mapText += config.builtInRule ? ", then the built-in rule (COM1-160)" : " (links only)";
    Emit(FormatPortsTable(mapText, rows));
    return kExitOk;
}

}  // namespace vt640::cli
