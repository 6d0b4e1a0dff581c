// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/VirtualModule.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace vt640::sim {
namespace {

double PowerOfTen(int point) {
    return std::pow(10.0, point);
}

CommandEffect Done(std::string note, CommandEffect::Reply reply = CommandEffect::Reply::None) {
    return {true, reply, std::move(note)};
}
CommandEffect Refused(std::string why) {
    return {false, CommandEffect::Reply::None, std::move(why)};
}
// The empty result has no note, so the bus adds nothing to the trace for this module.
CommandEffect NotMine() {
    return {};
}

template <typename T>
void KeepLast(std::deque<T>& d, std::size_t n) {
    while (d.size() > n) d.pop_front();
}

}  // namespace

VirtualModule::VirtualModule(ModuleSettings settings) : settings_(settings) {}

std::chrono::nanoseconds VirtualModule::samplePeriod() const {
    return std::chrono::nanoseconds(std::chrono::seconds(1)) /
           SamplesPerSecond(settings_.sampleCode);
}

// Averages what is there, so right after power-up the filter can be shorter than its setting.
// Before the first sample it gives 0.0, which avoids dividing by zero.
double VirtualModule::Filtered() const {
    if (window_.empty()) return 0.0;
    double sum = 0.0;
    for (double v : window_) sum += v;
    return sum / static_cast<double>(window_.size());
}

// With span 1.0 and two decimals this is 100, so a load of 12.34 above zero is 1234 counts.
double VirtualModule::CountsPerUnit() const {
    return span_ * PowerOfTen(settings_.point);
}

// The order matters: the new raw sample must be in the window before Filtered is stored for the
// stability test, and Update reads both.
void VirtualModule::Sample(double load) {
    window_.push_back(load);
    KeepLast(window_, static_cast<std::size_t>(FilterLength(settings_.filterCode)));
    recent_.push_back(Filtered());
    KeepLast(recent_, kStabilityWindow);
    Update();
}

// Rebuilds the reading from the stored samples and the current settings. Apply calls it after
// changes that affect the display, so they show without waiting for the next sample.
void VirtualModule::Update() {
    const double filtered = Filtered();
    const double step = DivisionStep(settings_.divisionCode);

    // Stable: the last few filtered samples lie within one division of each other.
    bool stable = false;
    if (recent_.size() == kStabilityWindow) {
        const auto [lo, hi] = std::minmax_element(recent_.begin(), recent_.end());
        // With 100 counts per unit and a division of 5, a spread of 0.04 is 4 counts and stable;
        // 0.06 is 6 and not.
        stable = (*hi - *lo) * std::abs(CountsPerUnit()) <= step;
    }

    double counts = (filtered - zero_) * CountsPerUnit();
    // Zero tracking: a steady reading within half a division of zero is taken into the zero, so
    // slow drift of an empty scale never shows.
    if (settings_.zeroTrace && stable && std::abs(counts) <= step / 2) {
        zero_ = filtered;
        counts = 0.0;
    }

    // 1237 counts at a division of 5 become 247.4 steps, rounded to 247, and show as 1235.
    const double shown = std::round(counts / step) * step;
    const double magnitude = std::min(std::abs(shown), double{kMaxWeight});  // overload: full scale
    // A small negative value rounds to -0.0, which is not below 0, so zero shows without a minus
    // sign.
    reading_ = Reading{static_cast<std::uint32_t>(magnitude),
                       static_cast<std::uint8_t>(settings_.point), shown < 0, stable};
}

CommandEffect VirtualModule::Calibrate(std::uint32_t counts, const char* what) {
    if (counts == 0) return Refused(std::string(what) + " refused: weight 0");
    const double net = Filtered() - zero_;
    if (!(net > 0.0)) return Refused(std::string(what) + " refused: no load above zero");
    // For 10000 counts, two decimals and a net load of 20 the span is 10000 / 100 / 20 = 5.
    // CountsPerUnit is then 500, which turns 20 back into 10000.
    span_ = static_cast<double>(counts) / PowerOfTen(settings_.point) / net;
    Update();
    return Done(std::string(what) + ": this load shows " + std::to_string(counts) + " counts");
}

CommandEffect VirtualModule::Apply(const DecodedCommand& c) {
    const int n = c.paramNumber();
    switch (c.command) {
        case Command::Read:
            if (!Addresses(c)) return NotMine();
            return Done("", CommandEffect::Reply::Once);

        case Command::AutoSend:
            if (!Addresses(c)) return NotMine();
            return Done("auto send", CommandEffect::Reply::AutoSend);

        case Command::ZeroSpan:
            if (!Addresses(c)) return NotMine();
            zero_ = Filtered();
            Update();
            return Done("zero set");

        case Command::FullSpan:
            if (!Addresses(c)) return NotMine();
            return Calibrate(kRatedCapacity, "full span");

        case Command::AnySpan:
            if (!Addresses(c)) return NotMine();
            return Calibrate(c.value, "span");

        case Command::ModuleNoSet:
            // Every module that hears it takes the number: set one module at a time on the bus.
            if (!IsModuleNumber(c.moduleNumber())) return Refused("no module number");
            settings_.number = c.moduleNumber();
            return Done("now module " + std::to_string(settings_.number));

        case Command::Initial: {
            if (!Addresses(c)) return NotMine();
            // The link settings stay, so that the module is still found where it was.
            ModuleSettings fresh;
            fresh.number = settings_.number;
            fresh.baudCode = settings_.baudCode;
            settings_ = fresh;
            zero_ = 0.0;
            span_ = 1.0;
            // The default filter may be shorter than the old one, so surplus samples must go
            // before Update averages.
            KeepLast(window_, static_cast<std::size_t>(FilterLength(settings_.filterCode)));
            Update();
            return Done("factory settings");
        }

        case Command::BaudrateSet:
            if (!IsCodeOf(kBaudRates, n)) return Refused("no such baud rate");
            // No address is checked here, nor for sample rate, filter and delay: each module that
            // hears the command takes it. The bus compares rates on each frame, so from the next
            // one on this module listens at the new rate.
            settings_.baudCode = n;
            return Done("now at " + std::to_string(baudRate()) + " baud");

        case Command::AdSampleSet:
            if (!IsCodeOf(kSampleRates, n)) return Refused("no such sample rate");
            settings_.sampleCode = n;
            return Done("now " + std::to_string(SamplesPerSecond(n)) + " samples/s");

        case Command::AdFilterSet:
            if (!IsCodeOf(kFilterLengths, n)) return Refused("no such filter");
            settings_.filterCode = n;
            KeepLast(window_, static_cast<std::size_t>(FilterLength(n)));
            Update();
            return Done("averaging " + std::to_string(FilterLength(n)) + " samples");

        case Command::DelaySet:
            if (n < 0 || n > kMaxDelayMs) return Refused("no such delay");
            settings_.delayMs = n;
            return Done("replies after " + std::to_string(n) + " ms");

        case Command::ZeroTraceDivisionSet:
            if (!Addresses(c)) return NotMine();
            if (n < 0 || n > 15) return Refused("no such zero trace or division");
            // Bit 0 is zero trace and the three bits above it are the division code: 11 is binary
            // 1011, so tracing is on with code 5.
            settings_.zeroTrace = (n & 1) != 0;
            settings_.divisionCode = n >> 1;
            Update();
            return Done(std::string("zero trace ") + (settings_.zeroTrace ? "open" : "closed") +
                        ", division " + std::to_string(DivisionStep(settings_.divisionCode)));

        case Command::StartZeroPointSet:
            if (!Addresses(c)) return NotMine();
            if (n < 0 || n > 15) return Refused("no such start zero or point");
            // The low two bits are the decimals, the high two the start zero code: 9 is binary
            // 1001, one decimal and code 2.
            settings_.point = n & 3;
            settings_.startZeroCode = n >> 2;
            Update();
            return Done(std::to_string(settings_.point) + " decimals");
    }
    return NotMine();
}

}  // namespace vt640::sim
