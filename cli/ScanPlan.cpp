// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/ScanPlan.h"

#include <algorithm>
#include <charconv>
#include <fstream>

#include "cli/LinkStats.h"
#include "cli/UsageError.h"
#include "protocol/ModuleCodes.h"
#include "protocol/WireTime.h"

namespace vt640::cli {
namespace {

template <class T>
std::optional<T> Number(std::string_view t) {
    T v{};
    const auto* end = t.data() + t.size();
    const auto r = std::from_chars(t.data(), end, v);
    if (t.empty() || r.ec != std::errc{} || r.ptr != end) return std::nullopt;
    return v;
}

std::vector<std::string_view> Split(std::string_view text) {
    std::vector<std::string_view> parts;
    for (std::size_t from = 0;;) {
        const auto comma = text.find(',', from);
        parts.push_back(text.substr(from, comma - from));
        if (comma == std::string_view::npos) return parts;
        from = comma + 1;
    }
}

}  // namespace

ProbeTiming ProbeTimingAt(unsigned baud, std::chrono::milliseconds maxDelay,
                          std::chrono::nanoseconds latency) {
    return {WireTime(kCommandSize, baud), WireTime(kReplySize, baud), maxDelay, latency};
}

std::chrono::nanoseconds PlannedTime(std::span<const unsigned> bauds, std::size_t modules,
                                     std::chrono::milliseconds maxDelay,
                                     std::chrono::nanoseconds latency) {
    std::chrono::nanoseconds total{0};
    for (unsigned b : bauds) {
        const ProbeTiming t = ProbeTimingAt(b, maxDelay, latency);
        total += t.settle() + t.probe() * static_cast<long long>(modules);
    }
    return total;
}

std::chrono::nanoseconds LowerBound(std::span<const unsigned> bauds, std::size_t modules,
                                    std::chrono::milliseconds maxDelay) {
    std::chrono::nanoseconds total{0};
    for (unsigned b : bauds)
        total += ProbeTimingAt(b, maxDelay, {}).lowerBound() * static_cast<long long>(modules);
    return total;
}

std::optional<std::chrono::milliseconds> AdapterLatency(const std::filesystem::path& device,
                                                        const std::filesystem::path& sysfs) {
    std::error_code ec;
    const auto real = std::filesystem::canonical(device, ec);
    const auto name = (ec ? device : real).filename();
    std::ifstream in(sysfs / "class" / "tty" / name / "device" / "latency_timer");
    long ms = -1;
    if (!(in >> ms) || ms < 0 || ms > 1000) return std::nullopt;
    return std::chrono::milliseconds(ms);
}

std::vector<int> ParseModuleList(std::string_view text, std::string_view option) {
    const auto wrong = [&](std::string_view part) {
        return UsageError(std::string(option) + " takes module numbers " +
                          std::to_string(kFirstModule) + " to " + std::to_string(kLastModule) +
                          " and ranges like 1-32 or 1,3,5-7, not '" + std::string(part) + "'");
    };
    std::vector<int> out;
    for (std::string_view part : Split(text)) {
        const auto dash = part.find('-');
        const auto first = Number<int>(part.substr(0, dash));
        const auto last =
            dash == std::string_view::npos ? first : Number<int>(part.substr(dash + 1));
        if (!first || !last || !IsModuleNumber(*first) || !IsModuleNumber(*last) || *last < *first)
            throw wrong(part);
        for (int m = *first; m <= *last; ++m)
            if (std::find(out.begin(), out.end(), m) == out.end()) out.push_back(m);
    }
    return out;
}

std::vector<unsigned> ParseBaudList(std::string_view text, std::string_view option) {
    std::vector<unsigned> out;
    for (std::string_view part : Split(text)) {
        const auto rate = Number<unsigned>(part);
        if (!rate || !BaudCodeOf(*rate))
            throw UsageError(std::string(option) + " takes rates of " +
                             ListText(kBaudRates, ", ", " and ") + ", not '" + std::string(part) +
                             "'");
        if (std::find(out.begin(), out.end(), *rate) == out.end()) out.push_back(*rate);
    }
    return out;
}

std::string_view ProbeClassName(ProbeClass c) {
    switch (c) {
        case ProbeClass::Valid:
            return "valid";
        case ProbeClass::Duplicate:
            return "duplicate";
        case ProbeClass::Bytes:
            return "bytes";
        case ProbeClass::Silent:
            return "silent";
    }
    return "silent";
}

void ProbeResult::Take(const ReceivedFrame& f) {
    switch (KindOf(f)) {
        case FrameKind::Reading:
            if (!reading_) reading_ = f.reading;
            ++valid_;
            return;
        case FrameKind::BadChecksum:
        case FrameKind::BadLength:
            ++garbled_;
            break;
        case FrameKind::Outside:
            break;
        case FrameKind::Command:
            return;  // the probe itself, echoed
    }
    bytes_ += f.bytes.size();
}

ProbeClass ProbeResult::Class() const {
    // Noise beside a clean reply is the line's; a second frame from an STX is another sender's.
    if (valid_ >= 2 || (valid_ == 1 && garbled_ > 0)) return ProbeClass::Duplicate;
    if (valid_ == 1) return ProbeClass::Valid;
    if (bytes_ > 0) return ProbeClass::Bytes;
    return ProbeClass::Silent;
}

}  // namespace vt640::cli
