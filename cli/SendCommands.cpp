// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/SendCommands.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <optional>
#include <vector>

#include "protocol/Commands.h"
#include "protocol/ModuleCodes.h"

namespace vt640::cli {
namespace {

// The help starts with the argument's syntax: CLI11 lists a subcommand by its name alone.
std::vector<SendCommandInfo> MakeCommands() {
    const auto upTo = [](std::size_t rows) { return "1-" + std::to_string(rows); };
    return {
        {"zero", "", "zero-point calibration (0/3)"},
        {"full", "", "full-load calibration (FLL)"},
        {"span", "WEIGHT",
         "WEIGHT: calibrate against this weight, 0 to " + std::to_string(kMaxWeight) + " (AC)"},
        {"address", "", "give the module the number of --module (SNM)"},
        {"initial", "", "restore the module's defaults (RST)"},
        {"auto-send", "", "make the module send continuously (CTN)"},
        {"baud", "RATE",
         "RATE: the module's own baud rate, " + ListText(kBaudRates, "|") + " or its code " +
             upTo(kBaudRates.size()) + " (BT)"},
        {"sample", "SPS",
         "SPS: A/D sample rate, " + ListText(kSampleRates, "|") + " per second (SR)"},
        {"filter", "DEPTH", "DEPTH: A/D filter depth, " + upTo(kFilterLengths.size()) + " (FD)"},
        {"delay", "N", "N: output delay, 0-" + std::to_string(kMaxDelayMs) + " (DL)"},
        {"zero-trace", ListText(kZeroTraceNames, "|"),
         ListText(kZeroTraceNames, "|") + " --division " + ListText(kDivisions, "|") +
             ": zero tracking and division (DT)",
         true},
        {"start-zero", "RANGE",
         ListText(kStartZeroNames, "|") + " --point 0-" + std::to_string(kMaxPoint) +
             ": start-zero range and decimal point (ZP)",
         false, true},
    };
}

std::string Lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// Whole decimal number, nothing else around it.
std::optional<std::int64_t> ParseWhole(std::string_view text) {
    std::int64_t v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc{} || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return v;
}

[[noreturn]] void Refuse(std::string_view what, std::string_view allowed, std::string_view got) {
    throw UsageError(std::string(what) + " must be " + std::string(allowed) + ", got '" +
                     std::string(got) + "'");
}

// The row whose text is `text`, ignoring case: the position is what goes into the frame.
template <class Row, std::size_t N>
std::optional<int> FindRow(const std::array<Row, N>& rows, std::string_view text) {
    const std::string key = Lower(text);
    for (std::size_t i = 0; i < N; ++i)
        if (RowText(rows[i]) == key) return static_cast<int>(i);
    return std::nullopt;
}

template <class Row, std::size_t N>
int RowOf(const std::array<Row, N>& rows, std::string_view text, std::string_view what) {
    if (const auto row = FindRow(rows, text)) return *row;
    Refuse(what, "one of " + ListText(rows, "|"), text);
}

std::int64_t InRange(std::string_view text, std::int64_t lo, std::int64_t hi,
                     std::string_view what) {
    const auto v = ParseWhole(text);
    if (!v || *v < lo || *v > hi)
        Refuse(what, "a whole number from " + std::to_string(lo) + " to " + std::to_string(hi),
               text);
    return *v;
}

int IntInRange(std::string_view text, int lo, int hi, std::string_view what) {
    return static_cast<int>(InRange(text, lo, hi, what));
}

// The module's baud code is the row counted from 1; a rate names its row.
int BaudRow(std::string_view text) {
    if (const auto row = FindRow(kBaudRates, text)) return *row;
    const auto code = ParseWhole(text);
    if (code && *code >= 1 && *code <= static_cast<std::int64_t>(kBaudRates.size()))
        return static_cast<int>(*code) - 1;
    Refuse("baud RATE",
           "one of " + ListText(kBaudRates, "|") + " or a code from 1 to " +
               std::to_string(kBaudRates.size()),
           text);
}

}  // namespace

std::span<const SendCommandInfo> SendCommands() {
    static const std::vector<SendCommandInfo> commands = MakeCommands();
    return commands;
}

Frame BuildSendFrame(const SendRequest& r) {
    if (!IsModuleNumber(r.module))
        Refuse("--module",
               "a whole number from " + std::to_string(kFirstModule) + " to " +
                   std::to_string(kLastModule),
               std::to_string(r.module));
    const int m = r.module - kFirstModule;
    const std::string_view c = r.command;

    if (c == "zero") return ZeroSpanCommand(m);
    if (c == "full") return FullSpanCommand(m);
    if (c == "address") return ModuleNoSetCommand(m);
    if (c == "initial") return InitialCommand(m);
    if (c == "auto-send") return AutoSendCommand(m);
    if (c == "span")
        return AnySpanCommand(
            m, static_cast<std::int32_t>(InRange(r.arg, 0, kMaxWeight, "span WEIGHT")));
    if (c == "baud") return BaudrateSetCommand(BaudRow(r.arg));
    if (c == "sample") return AdSampleSetCommand(RowOf(kSampleRates, r.arg, "sample SPS"));
    if (c == "filter")
        return AdFilterSetCommand(
            IntInRange(r.arg, 1, static_cast<int>(kFilterLengths.size()), "filter DEPTH") - 1);
    if (c == "delay") return DelaySetCommand(IntInRange(r.arg, 0, kMaxDelayMs, "delay N"));
    if (c == "zero-trace") {
        const int trace = RowOf(kZeroTraceNames, r.arg, "zero-trace");
        if (r.division.empty())
            throw UsageError("zero-trace needs --division, one of " + ListText(kDivisions, "|"));
        return ZeroTraceDivisionSetCommand(m, trace, RowOf(kDivisions, r.division, "--division"));
    }
    if (c == "start-zero") {
        const int range = RowOf(kStartZeroNames, r.arg, "start-zero RANGE");
        if (r.point.empty())
            throw UsageError("start-zero needs --point, a number from 0 to " +
                             std::to_string(kMaxPoint));
        return StartZeroPointSetCommand(m, range, IntInRange(r.point, 0, kMaxPoint, "--point"));
    }
    std::string names;
    for (const auto& info : SendCommands()) names += (names.empty() ? "" : ", ") + info.name;
    if (r.command.empty()) throw UsageError("send needs a command: " + names);
    throw UsageError("unknown command '" + r.command + "'; the commands are " + names);
}

}  // namespace vt640::cli
