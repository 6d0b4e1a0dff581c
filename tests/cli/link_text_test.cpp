// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include "cli/Link.h"
#include "cli/Ports.h"

namespace vt640::cli {
namespace {

TEST(PermissionFix, WordingByWhatTheSystemSays) {
    const struct {
        AccessFacts facts;
        const char* text;
    } kCases[] = {
        {{"/dev/ttyUSB0", "dialout", true, false},
         "add your user to the group 'dialout' that owns /dev/ttyUSB0 (sudo usermod -aG dialout "
         "$USER), then log out and in again"},
        {{"/dev/ttyUSB0", "dialout", true, true},
         "you are in the group 'dialout' that owns /dev/ttyUSB0, yet access is refused; ask the "
         "administrator"},
        {{"/dev/ttyS4", "root", false, false},
         "its group 'root' may not write /dev/ttyS4 either; ask the administrator for access (a "
         "udev "
         "rule)"},
        {{"/dev/ttyACM0", "", false, false},
         "ask the administrator for read and write access to /dev/ttyACM0"},
    };
    for (const auto& c : kCases) EXPECT_EQ(PermissionFixText(c.facts), c.text);
}

TEST(PortsTable, ColumnsLineUpAndNotesFollow) {
    const std::vector<PortRow> rows{
        {1, "/dev/ttyS0", "free"},
        {33, "/dev/ttyUSB0", "busy", "FT232R USB UART, FTDI", "A10KZ3", "locked by minicom"},
        {40, "/dev/ttyUSB7", "absent"},
    };
    EXPECT_EQ(FormatPortsTable("/m", rows),
              "map: /m\n"
              "COM    DEVICE        STATE   DESCRIPTION            SERIAL\n"
              "COM1   /dev/ttyS0    free    -                      -\n"
              "COM33  /dev/ttyUSB0  busy    FT232R USB UART, FTDI  A10KZ3\n"
              "COM40  /dev/ttyUSB7  absent  -                      -\n"
              "COM33: locked by minicom\n");
}

}  // namespace
}  // namespace vt640::cli
