// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/VirtualDisplay.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <stdexcept>

namespace vt640::test {
using namespace std::chrono_literals;

VirtualDisplay::VirtualDisplay()
    : xvfb_({"Xvfb", "-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"}) {
    const std::string number = xvfb_.NextLine(20s);
    if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) {
        xvfb_.Wait(1s);
        throw std::runtime_error("Xvfb gave no display: " + number + xvfb_.Err());
    }
    name_ = ":" + number;
}

bool VirtualDisplay::Installed(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path ? path : "");
    for (std::string dir; std::getline(dirs, dir, ':');)
        if (!dir.empty() && ::access((std::filesystem::path(dir) / program).c_str(), X_OK) == 0)
            return true;
    return false;
}

}  // namespace vt640::test
