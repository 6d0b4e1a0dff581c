// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// termios speed constants and the bits per second they stand for. Plain POSIX, so that the
// virtual module and the test peer read a line's rate the way the port sets it.

#include <termios.h>

#include <array>
#include <optional>

namespace vt640 {

struct LineSpeed {
    speed_t speed;
    unsigned baud;
};

inline constexpr std::array<LineSpeed, 12> kLineSpeeds{{{B600, 600},
                                                        {B1200, 1200},
                                                        {B2400, 2400},
                                                        {B4800, 4800},
                                                        {B9600, 9600},
                                                        {B19200, 19200},
                                                        {B38400, 38400},
                                                        {B57600, 57600},
                                                        {B115200, 115200},
                                                        {B230400, 230400},
                                                        {B460800, 460800},
                                                        {B921600, 921600}}};

inline std::optional<unsigned> BaudOfSpeed(speed_t speed) {
    for (const auto& s : kLineSpeeds)
        if (s.speed == speed) return s.baud;
    return std::nullopt;
}

inline std::optional<speed_t> SpeedOfBaud(unsigned baud) {
    for (const auto& s : kLineSpeeds)
        if (s.baud == baud) return s.speed;
    return std::nullopt;
}

}  // namespace vt640
