// SPDX-License-Identifier: GPL-3.0-or-later
#include "CtlProcess.h"

namespace vt640::test {

// Runs the vt640ctl binary named by the VT640CTL_PATH macro, putting its path ahead of the
// caller's arguments.
std::string CtlPath() {
    return VT640CTL_PATH;
}

CtlResult RunCtl(const std::vector<std::string>& args, std::chrono::milliseconds timeout) {
    std::vector<std::string> argv{CtlPath()};
    argv.insert(argv.end(), args.begin(), args.end());
    return Run(argv, {}, timeout);
}

}  // namespace vt640::test
