// SPDX-License-Identifier: GPL-3.0-or-later
// vt640ctl: the command line of the VT640 test tool. Parses and checks everything first, so that a
// wrong argument never reaches the port; then runs one subcommand.

#include <CLI/CLI.hpp>
#include <QCoreApplication>
#include <cstdio>
#include <optional>
#include <string>

#include "cli/Console.h"
#include "cli/Durations.h"
#include "cli/HelpFormat.h"
#include "cli/Run.h"
#include "cli/SendCommands.h"
#include "cli/SignalWatch.h"
#include "protocol/ModuleCodes.h"

namespace {

using namespace vt640::cli;

constexpr const char* kPortHelp =
    "COM1..COM256 of the port map, or a device path such as /dev/ttyUSB0";

std::string BaudHelp() {
    return "PC baud rate: " + vt640::ListText(vt640::kBaudRates, ", ", " or ");
}

std::string ModuleHelp() {
    return "Module number, " + std::to_string(vt640::kFirstModule) + " to " +
           std::to_string(vt640::kLastModule);
}

struct LinkText {
    std::string port;
    std::string baud = "9600";
};

void AddLinkOptions(CLI::App* app, LinkText& link) {
    app->add_option("--port", link.port, kPortHelp)->required()->type_name("COMn|PATH");
    app->add_option("--baud", link.baud, BaudHelp())->capture_default_str()->type_name("RATE");
}

LinkOptions CheckLink(const LinkText& t) {
    return {ParsePortArg(t.port), ParsePcBaudRate(t.baud)};
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{
        "Command-line companion of the VT640 test tool: list the serial ports, send the module any "
        "command, read its weight.",
        "vt640ctl"};
    app.formatter(std::make_shared<SectionedHelp>());
    app.set_version_flag("--version", std::string("vt640ctl ") + VT640_VERSION);
    app.set_help_all_flag("--help-all", "Print the help of every subcommand and exit");
    app.require_subcommand(1);
    app.footer(
        "Exit codes: 0 ok, 1 no reply within the time-out, 2 usage, 3 port error.\n"
        "COMn is the symbolic link COMn in $VT640_PORTS_DIR, else in ~/.config/vt640-tool/ports; "
        "without $VT640_PORTS_DIR a number with no link follows the rule COM1-32 /dev/ttyS0-31, "
        "COM33-64 /dev/ttyUSB0-31, COM65-96 /dev/ttyACM0-31, COM97-128 /dev/ttyAMA0-31, "
        "COM129-160 /dev/rfcomm0-31.");

    bool all = false;
    CLI::App* ports = app.add_subcommand(
        "ports", "List the COM-port map: device, state, USB description and serial number");
    ports->add_flag("--all", all, "Also list COM numbers whose default device is absent");

    LinkText sendLink;
    std::string sendModule = "1";
    SendRequest request;
    CLI::App* send = app.add_subcommand(
        "send", "Send the module one command; nothing is sent when an argument is wrong");
    AddLinkOptions(send, sendLink);
    send->add_option("--module", sendModule, ModuleHelp())->capture_default_str()->type_name("N");
    // A word that is no command is ours to explain (CLI11 would only say a subcommand is
    // required); remaining() is checked below, so nothing else slips through.
    send->require_subcommand(0, 1);
    send->allow_extras();
    for (const auto& info : SendCommands()) {
        CLI::App* sub = send->add_subcommand(std::string(info.name), std::string(info.help));
        sub->fallthrough();
        if (!info.argName.empty())
            sub->add_option(std::string(info.argName), request.arg)->required();
        if (info.needsDivision)
            sub->add_option("--division", request.division,
                            vt640::ListText(vt640::kDivisions, ", ", " or "))
                ->type_name("D");
        if (info.needsPoint)
            sub->add_option("--point", request.point,
                            "decimal point, 0 to " + std::to_string(vt640::kMaxPoint))
                ->type_name("P");
    }

    LinkText readLink;
    std::string readModule = "1", interval = "100ms", duration, timeout = "1s", format = "table";
    std::uint64_t count = 0;
    CLI::App* read = app.add_subcommand(
        "read",
        "Poll the module with RDS and print every reading, then a summary (Ctrl-C ends it)");
    AddLinkOptions(read, readLink);
    read->add_option("--module", readModule, ModuleHelp())->capture_default_str()->type_name("N");
    read->add_option("--interval", interval, "Time between polls, like 100ms or 0.5s")
        ->capture_default_str()
        ->type_name("TIME");
    CLI::Option* countOpt =
        read->add_option("--count", count,
                         "Stop after this many readings; exit 1 when a reply does not come in time")
            ->check(CLI::PositiveNumber)
            ->type_name("N");
    CLI::Option* durationOpt =
        read->add_option("--duration", duration, "Stop polling after this time, like 10s or 2m")
            ->type_name("TIME");
    countOpt->excludes(durationOpt);
    read->add_option("--timeout", timeout, "Longest wait for a reply")
        ->capture_default_str()
        ->type_name("TIME");
    read->add_option("--format", format,
                     "table, csv or json (one object per line); the summary of csv goes to stderr")
        ->capture_default_str()
        ->type_name("FORMAT");

    LinkText monitorLink;
    std::string monitorDuration;
    bool raw = false;
    CLI::App* monitor = app.add_subcommand(
        "monitor",
        "Print every frame received, in hex and decoded, with a timestamp (Ctrl-C ends it)");
    AddLinkOptions(monitor, monitorLink);
    monitor->add_flag("--raw", raw,
                      "Print the bytes as they arrive, without cutting them into frames");
    monitor->add_option("--duration", monitorDuration, "Stop after this time, like 10s")
        ->type_name("TIME");

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return app.exit(e) == 0 ? kExitOk : kExitUsage;
    }

    // Check every argument before anything touches a port.
    LinkOptions link;
    vt640::Frame frame;
    std::string what;
    ReadOptions readOptions;
    MonitorOptions monitorOptions;
    try {
        if (*send) {
            link = CheckLink(sendLink);
            request.module = ParseModuleNumber(sendModule);
            const auto chosen = send->get_subcommands();
            const auto extra = send->remaining();
            if (chosen.empty())
                request.command = extra.empty() ? "" : extra.front();
            else if (!extra.empty())
                throw UsageError("unexpected argument '" + extra.front() + "'");
            else
                request.command = chosen.front()->get_name();
            frame = BuildSendFrame(request);
            what = request.command;
        } else if (*read) {
            link = CheckLink(readLink);
            readOptions.module = ParseModuleNumber(readModule);
            readOptions.interval = ParseDuration(interval, "--interval");
            readOptions.timeout = ParseDuration(timeout, "--timeout");
            if (*countOpt) readOptions.count = count;
            if (*durationOpt) readOptions.duration = ParseDuration(duration, "--duration");
            readOptions.format = ParseOutputFormat(format);
        } else if (*monitor) {
            link = CheckLink(monitorLink);
            monitorOptions.raw = raw;
            if (!monitorDuration.empty())
                monitorOptions.duration = ParseDuration(monitorDuration, "--duration");
        }
    } catch (const UsageError& e) {
        std::fprintf(stderr, "vt640ctl: %s\nRun with --help for more information.\n", e.what());
        return kExitUsage;
    }

    IgnoreBrokenPipe();
    try {
        // Before the application object, so that no thread of Qt's ever takes Ctrl-C itself.
        std::optional<SignalWatch> stop;
        if (*read || *monitor) stop.emplace();
        QCoreApplication qapp(argc, argv);
        if (*ports) return RunPorts(all);
        if (*send) return RunSend(link, frame, what);
        if (*read) return RunRead(link, readOptions, *stop);
        return RunMonitor(link, monitorOptions, *stop);
    } catch (const std::exception& e) {
        // Not expected: every runner reports its own port failures. Still one clear line, no crash.
        PrintError(e.what());
        return kExitPortError;
    }
}
