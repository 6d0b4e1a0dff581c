// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The load on the virtual cell over time.

#include <chrono>
#include <cstdint>
#include <optional>
#include <random>
#include <string_view>

namespace vt640::sim {

enum class Profile { Constant, Ramp, Sine, Steps, Noise };

std::optional<Profile> ProfileByName(std::string_view name);

class LoadProfile {
public:
    static constexpr std::chrono::seconds kPeriod{10};   // ramp and sine: one way, one cycle
    static constexpr std::chrono::seconds kStepHold{3};  // steps: each level held this long
    static constexpr double kNoiseFraction = 0.01;       // noise: +-1 % of the weight

    // weight: the constant load, the top of ramp, sine and steps, the mean of noise.
    explicit LoadProfile(double weight = 12.34, Profile profile = Profile::Constant,
                         std::uint32_t seed = 1);

    // Load at time t since the module started. Noise draws a new value on every call.
    double At(std::chrono::nanoseconds t);

    double weight() const { return weight_; }
    Profile profile() const { return profile_; }

private:
    double weight_;
    Profile profile_;
    std::mt19937 random_;
};

}  // namespace vt640::sim
