#include "cli/SendCommands.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <optional>

#include "protocol/Commands.h"

namespace vt640::cli {
namespace {

// The help starts with the argument's syntax: CLI11 lists a subcommand by its name alone.
constexpr std::array<SendCommandInfo, 12> kCommands{{
    {"zero", "", "zero-point calibration (0/3)"},
    {"full", "", "full-load calibration (FLL)"},
    {"span", "WEIGHT", "WEIGHT: calibrate against this weight, 0 to 1048575 (AC)"},
    {"address", "", "give the module the number of --module (SNM)"},
    {"initial", "", "restore the module's defaults (RST)"},
    {"auto-send", "", "make the module send continuously (CTN)"},
    {"baud", "RATE",
     "RATE: the module's own baud rate, 2400|4800|9600|19200|38400|57600 or its code 1-6 (BT)"},
    {"sample", "SPS", "SPS: A/D sample rate, 5|10|20|40 per second (SR)"},
    {"filter", "DEPTH", "DEPTH: A/D filter depth, 1-3 (FD)"},
    {"delay", "N", "N: output delay, 0-50 (DL)"},
    {"zero-trace", "on|off",
     "on|off --division no|1|2|5|10|20|50|100: zero tracking and division (DT)", true},
    {"start-zero", "RANGE",
     "0|5d|600d|no-limit --point 0-3: start-zero range and decimal point (ZP)", false, true},
}};

// Rows of the panel's lists, in order; the position is what goes into the frame.
constexpr std::array<std::string_view, 6> kBaudRates{"2400",  "4800",  "9600",
                                                     "19200", "38400", "57600"};
constexpr std::array<std::string_view, 4> kSampleRates{"5", "10", "20", "40"};
constexpr std::array<std::string_view, 2> kZeroTrace{"off", "on"};
constexpr std::array<std::string_view, 8> kDivisions{"no", "1", "2", "5", "10", "20", "50", "100"};
constexpr std::array<std::string_view, 4> kStartZero{"0", "5d", "600d", "no-limit"};

constexpr std::int64_t kMaxWeight = 0xFFFFF;  // what five value characters carry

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

template <std::size_t N>
std::string Alternatives(const std::array<std::string_view, N>& rows) {
    std::string out;
    for (auto r : rows) out += (out.empty() ? "" : "|") + std::string(r);
    return out;
}

[[noreturn]] void Refuse(std::string_view what, std::string_view allowed, std::string_view got) {
    throw UsageError(std::string(what) + " must be " + std::string(allowed) + ", got '" +
                     std::string(got) + "'");
}

template <std::size_t N>
int RowOf(const std::array<std::string_view, N>& rows, std::string_view text,
          std::string_view what) {
    const std::string key = Lower(text);
    for (std::size_t i = 0; i < N; ++i)
        if (rows[i] == key) return static_cast<int>(i);
    Refuse(what, "one of " + Alternatives(rows), text);
}

int InRange(std::string_view text, int lo, int hi, std::string_view what) {
    const auto v = ParseWhole(text);
    if (!v || *v < lo || *v > hi)
        Refuse(what, "a whole number from " + std::to_string(lo) + " to " + std::to_string(hi),
               text);
    return static_cast<int>(*v);
}

// The module's baud code is the row counted from 1; a rate names its row.
int BaudRow(std::string_view text) {
    for (std::size_t i = 0; i < kBaudRates.size(); ++i)
        if (kBaudRates[i] == text) return static_cast<int>(i);
    const auto code = ParseWhole(text);
    if (code && *code >= 1 && *code <= 6) return static_cast<int>(*code) - 1;
    Refuse("baud RATE", "one of " + Alternatives(kBaudRates) + " or a code from 1 to 6", text);
}

}  // namespace

std::span<const SendCommandInfo> SendCommands() {
    return kCommands;
}

int ParseModuleNumber(std::string_view text) {
    return InRange(text, 1, 32, "--module");
}

int ParsePcBaudRate(std::string_view text) {
    const int row = RowOf(kBaudRates, text, "--baud");
    return static_cast<int>(*ParseWhole(kBaudRates[static_cast<std::size_t>(row)]));
}

Frame BuildSendFrame(const SendRequest& r) {
    if (r.module < 1 || r.module > 32)
        Refuse("--module", "a whole number from 1 to 32", std::to_string(r.module));
    const int m = r.module - 1;
    const std::string_view c = r.command;

    if (c == "zero") return ZeroSpanCommand(m);
    if (c == "full") return FullSpanCommand(m);
    if (c == "address") return ModuleNoSetCommand(m);
    if (c == "initial") return InitialCommand(m);
    if (c == "auto-send") return AutoSendCommand(m);
    if (c == "span") {
        const auto w = ParseWhole(r.arg);
        if (!w || *w < 0 || *w > kMaxWeight)
            Refuse("span WEIGHT", "a whole number from 0 to 1048575", r.arg);
        return AnySpanCommand(m, static_cast<std::int32_t>(*w));
    }
    if (c == "baud") return BaudrateSetCommand(BaudRow(r.arg));
    if (c == "sample") return AdSampleSetCommand(RowOf(kSampleRates, r.arg, "sample SPS"));
    if (c == "filter") return AdFilterSetCommand(InRange(r.arg, 1, 3, "filter DEPTH") - 1);
    if (c == "delay") return DelaySetCommand(InRange(r.arg, 0, 50, "delay N"));
    if (c == "zero-trace") {
        const int trace = RowOf(kZeroTrace, r.arg, "zero-trace");
        if (r.division.empty())
            throw UsageError("zero-trace needs --division, one of " + Alternatives(kDivisions));
        return ZeroTraceDivisionSetCommand(m, trace, RowOf(kDivisions, r.division, "--division"));
    }
    if (c == "start-zero") {
        const int range = RowOf(kStartZero, r.arg, "start-zero RANGE");
        if (r.point.empty()) throw UsageError("start-zero needs --point, a number from 0 to 3");
        return StartZeroPointSetCommand(m, range, InRange(r.point, 0, 3, "--point"));
    }
    std::string names;
    for (const auto& info : kCommands)
        names += (names.empty() ? "" : ", ") + std::string(info.name);
    if (r.command.empty()) throw UsageError("send needs a command: " + names);
    throw UsageError("unknown command '" + r.command + "'; the commands are " + names);
}

}  // namespace vt640::cli
