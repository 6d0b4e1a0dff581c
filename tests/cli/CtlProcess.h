// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// vt640ctl run as a child, for tests that drive the real binary.

#include <chrono>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"

namespace vt640::test {

using CtlResult = RunResult;

// Runs vt640ctl with these arguments to its end (at most `timeout`).
CtlResult RunCtl(const std::vector<std::string>& args,
                 std::chrono::milliseconds timeout = std::chrono::seconds(20));

std::string CtlPath();

}  // namespace vt640::test
