// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/Trace.h"

#include <cstdio>

#include "protocol/Frame.h"
#include "protocol/ReadingText.h"
#include "sim/ModuleSettings.h"

namespace vt640::sim {
namespace {

std::string Module(const DecodedCommand& c) {
    return " module " + std::to_string(c.moduleNumber());
}

std::string OutOfRange(const DecodedCommand& c) {
    return " n=" + std::to_string(c.paramNumber());
}

}  // namespace

std::string DescribeCommand(const DecodedCommand& c) {
    std::string text(CommandName(c.command));
    const int n = c.paramNumber();
    switch (c.command) {
        case Command::Read:
        case Command::ZeroSpan:
        case Command::FullSpan:
        case Command::ModuleNoSet:
        case Command::Initial:
        case Command::AutoSend:
            return text + Module(c);
        case Command::AnySpan:
            return text + Module(c) + " weight " + std::to_string(c.value);
        case Command::BaudrateSet:
            if (!IsCodeOf(kBaudRates, n)) return text + OutOfRange(c);
            return text + " " + std::to_string(BaudOfCode(n)) + " baud";
        case Command::AdSampleSet:
            if (!IsCodeOf(kSampleRates, n)) return text + OutOfRange(c);
            return text + " " + std::to_string(SamplesPerSecond(n)) + " SPS";
        case Command::AdFilterSet:
            if (!IsCodeOf(kFilterLengths, n)) return text + OutOfRange(c);
            return text + " " + std::to_string(n);
        case Command::DelaySet:
            if (n < 0 || n > kMaxDelayMs) return text + OutOfRange(c);
            return text + " " + std::to_string(n) + " ms";
        case Command::ZeroTraceDivisionSet:
            if (n < 0 || n > 15) return text + Module(c) + OutOfRange(c);
            return text + Module(c) + " zero-trace " + ((n & 1) ? "open" : "close") + " division " +
                   ((n >> 1) == 0 ? std::string("NO") : RowText(kDivisions[n >> 1]));
        case Command::StartZeroPointSet: {
            if (n < 0 || n > 15) return text + Module(c) + OutOfRange(c);
            return text + Module(c) + " start-zero " + std::string(kStartZeroNames[n >> 2]) +
                   " point " + std::to_string(n & 3);
        }
    }
    return text;
}

std::string DescribeInvalid(std::span<const std::uint8_t> frame, bool complete) {
    if (!complete) return "broken: no CR";
    if (frame.size() != 7 && frame.size() != 10)
        return "invalid: length " + std::to_string(frame.size());
    const auto body = frame.subspan(1, frame.size() - 3);
    if (FrameChecksum(body) != frame[frame.size() - 2]) return "invalid: checksum";
    return "invalid: no such command";
}

std::string DescribeReply(int module, const Reading& r) {
    return "reply module " + std::to_string(module) + ": " + SignText(r.Negative) +
           ReadingText(r.Value, r.Decimals) + (r.Stable ? " stable" : " unstable");
}

std::string Trace::Seconds(TimePoint t) const {
    const double s = std::chrono::duration<double>(t - start_).count();
    char text[32];
    std::snprintf(text, sizeof text, "%.6f", s);
    return text;
}

void Trace::Frame(TimePoint t, std::string_view direction, std::span<const std::uint8_t> bytes,
                  std::string_view text) {
    if (!out_) return;
    *out_ << Seconds(t) << '\t' << direction << '\t' << HexBytes(bytes) << '\t' << text
          << std::endl;
}

void Trace::Note(TimePoint t, std::string_view text) {
    if (!out_) return;
    *out_ << "# " << Seconds(t) << ' ' << text << std::endl;
}

}  // namespace vt640::sim
