// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// vt640-sim serving COM5 of a map directory of the test's own, with a trace of every frame.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "CtlProcess.h"
#include "tests/support/PtyPeer.h"

namespace vt640::test {

class Sim {
public:
    explicit Sim(std::vector<std::string> options) : trace_(map_.Path() / "trace.txt") {
        using namespace std::chrono_literals;
        std::vector<std::string> argv{VT640SIM_PATH, "--com", "5", "--trace", trace_.string()};
        argv.insert(argv.end(), options.begin(), options.end());
        process_.emplace(argv);
        if (!process_->WaitForLines(1, 10s) ||
            process_->Out().find("serving COM5") == std::string::npos)
            ADD_FAILURE() << "vt640-sim did not start: " << process_->Out() << process_->Err();
    }

    std::string Trace() const {
        std::ifstream in(trace_);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

private:
    PortMapDir map_;  // VT640_PORTS_DIR for the sim and every vt640ctl run after it
    std::filesystem::path trace_;
    std::optional<ChildProcess> process_;
};

}  // namespace vt640::test
