// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The bench of the end-to-end tests: a virtual display of its own, the real vt640-tool on it,
// driven with xdotool at the controls' places, and vt640-sim at the other end of the line with its
// trace. Every process is ended by its own PID when the test ends.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vt640::e2e {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Polls `done` until it holds or `limit` has passed; gives its last answer.
bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit);

// A child process with its output in a log file.
class Process {
public:
    // env: NAME=value entries that replace or add to this process's environment.
    Process(std::vector<std::string> argv, const std::vector<std::string>& env,
            const fs::path& log);
    // Takes over a child started elsewhere.
    explicit Process(pid_t child) : pid_(child) {}
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    // Ends it if it still runs: SIGTERM, then SIGKILL.
    ~Process();

    pid_t pid() const { return pid_; }
    bool Running();
    // Exit code (128 + signal when killed), or nothing if it did not end within `limit`.
    std::optional<int> Wait(std::chrono::milliseconds limit);
    // Processor time it has used so far, from /proc.
    std::chrono::duration<double> CpuTime() const;

private:
    pid_t pid_ = -1;
    std::optional<int> exit_;
};

struct RunResult {
    int code = -1;  // -1: it did not end in time and was killed
    std::string out;
};
// Runs a command to its end (at most `limit`) and gives its standard output.
RunResult Run(std::vector<std::string> argv, const std::vector<std::string>& env,
              std::chrono::milliseconds limit = 10s);

// Xvfb on a display number it picks itself, so that tests can run side by side.
class VirtualDisplay {
public:
    explicit VirtualDisplay(const fs::path& work);
    const std::string& name() const { return name_; }
    std::vector<std::string> Env() const { return {"DISPLAY=" + name_}; }

private:
    std::optional<Process> xvfb_;
    std::string name_;
};

struct Rgb {
    int r = 0, g = 0, b = 0;
    bool Near(Rgb o, int tolerance = 8) const;
};
std::string ToString(Rgb c);

inline constexpr Rgb kGreen{0, 128, 0};  // clGreen
inline constexpr Rgb kRed{255, 0, 0};    // clRed

struct Image {
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgb;
    Rgb At(int x, int y) const;
};

// A control's place in the window's client area.
struct Rect {
    int x, y, w, h;
    int cx() const { return x + w / 2; }
    int cy() const { return y + h / 2; }
};
Rect Control(std::string_view name);

// vt640-tool on the display, seeing only the given COM-port map.
class Panel {
public:
    Panel(const VirtualDisplay& display, const fs::path& portsDir, const fs::path& work,
          const fs::path& tool);

    Process& process() { return *tool_; }
    void Click(std::string_view control);
    void Key(std::string_view key);  // to the window that has the focus
    // Picks a row of an editable list by focusing its text field and moving `down` rows on.
    void NextRows(std::string_view list, int down);
    // A top-level window of the tool by its exact title, waited for up to `limit`.
    std::optional<std::string> FindWindow(std::string_view title,
                                          std::chrono::milliseconds limit = 5s);
    void Focus(const std::string& window);
    // The window as it is on the display, also saved as `png`.
    Image Screenshot(const fs::path& png);

private:
    RunResult Xdo(std::vector<std::string> args);

    const VirtualDisplay& display_;
    std::optional<Process> tool_;
    std::string window_;
};

struct TraceLine {
    double t = 0;           // seconds since the module started
    std::string direction;  // "rx" or "tx"
    std::string hex;
    std::string text;
};

// vt640-sim serving a COM number in the map, with its trace.
class Module {
public:
    Module(std::vector<std::string> args, const fs::path& portsDir, const fs::path& trace,
           const fs::path& log, const fs::path& sim);

    Process& process() { return *sim_; }
    // Frames of the trace so far, in order.
    std::vector<TraceLine> Frames() const;
    std::vector<TraceLine> Received() const;
    std::size_t Replies() const;
    // The module's trace time of a moment of ours: never later than the true one, early by the
    // few milliseconds between the module's start and our seeing its first line.
    double TraceTime(Clock::time_point t) const;

private:
    fs::path trace_;
    std::optional<Process> sim_;
    Clock::time_point started_;
};

std::string Slurp(const fs::path& file);

}  // namespace vt640::e2e
