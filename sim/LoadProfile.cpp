// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/LoadProfile.h"

#include <array>
#include <cmath>
#include <numbers>

namespace vt640::sim {

std::optional<Profile> ProfileByName(std::string_view name) {
    if (name == "constant") return Profile::Constant;
    if (name == "ramp") return Profile::Ramp;
    if (name == "sine") return Profile::Sine;
    if (name == "steps") return Profile::Steps;
    if (name == "noise") return Profile::Noise;
    return std::nullopt;
}

LoadProfile::LoadProfile(double weight, Profile profile, std::uint32_t seed)
    : weight_(weight), profile_(profile), random_(seed) {}

double LoadProfile::At(std::chrono::nanoseconds t) {
    using Seconds = std::chrono::duration<double>;
    const double s = std::chrono::duration_cast<Seconds>(t).count();
    const double period = Seconds(kPeriod).count();
    switch (profile_) {
        case Profile::Constant:
            return weight_;
        case Profile::Ramp: {  // up in one period, down in the next
            const double phase = std::fmod(s, 2 * period) / period;
            return weight_ * (phase <= 1 ? phase : 2 - phase);
        }
        case Profile::Sine:  // from 0 up to the weight and back, starting empty
            return weight_ * (1 - std::cos(2 * std::numbers::pi * s / period)) / 2;
        case Profile::Steps: {  // empty, half, full, half, each held long enough to settle
            static constexpr std::array<double, 4> kLevels{0.0, 0.5, 1.0, 0.5};
            const auto step = static_cast<std::size_t>(s / Seconds(kStepHold).count());
            return weight_ * kLevels[step % kLevels.size()];
        }
        case Profile::Noise: {
            const double amplitude = std::abs(weight_) * kNoiseFraction;
            if (amplitude == 0) return weight_;
            return weight_ + std::uniform_real_distribution<double>(-amplitude, amplitude)(random_);
        }
    }
    return weight_;
}

}  // namespace vt640::sim
