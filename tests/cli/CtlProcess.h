// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// vt640ctl (or any program) run as a child with its output captured, for tests that drive the
// real binary. The child is ended by its PID when the object goes, never by name.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace vt640::test {

class ChildProcess {
public:
    // argv[0] is the program's path; the child gets this process's environment.
    explicit ChildProcess(std::vector<std::string> argv);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Exit code, or 128 + signal; none when it still runs after the time-out.
    std::optional<int> Wait(std::chrono::milliseconds timeout);
    // Until standard output holds `lines` newlines (true) or the time-out passed (false).
    bool WaitForLines(std::size_t lines, std::chrono::milliseconds timeout);
    void Signal(int signal);

    const std::string& Out() const { return out_; }
    const std::string& Err() const { return err_; }
    pid_t Pid() const { return pid_; }

private:
    // Reads what both pipes hold, waiting at most `wait`; false once both are closed.
    bool Pump(std::chrono::milliseconds wait);

    pid_t pid_ = -1;
    int outFd_ = -1, errFd_ = -1;
    std::string out_, err_;
    std::optional<int> status_;
};

// Runs vt640ctl with these arguments to its end (at most `timeout`).
struct CtlResult {
    int exit = -1;  // -1: did not end in time
    std::string out, err;
};
CtlResult RunCtl(const std::vector<std::string>& args,
                 std::chrono::milliseconds timeout = std::chrono::seconds(20));

std::string CtlPath();

// Lines of a text, without their newlines.
std::vector<std::string> Lines(const std::string& text);

}  // namespace vt640::test
