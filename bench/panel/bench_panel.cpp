// SPDX-License-Identifier: GPL-3.0-or-later
// Start-up and memory of vt640-tool against a bare Qt 6 Widgets window, and the CPU the tool
// costs while auto-reading at 25 ms from a pseudo-terminal peer that answers every read command.
// Everything runs on an Xvfb of its own; no real serial device is touched.

#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "protocol/Frame.h"
#include "protocol/ReplyFrame.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/PtyPeer.h"
#include "tests/support/VirtualDisplay.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Thrown, so that every process started so far is ended by its owner on the way out.
[[noreturn]] void Fail(const std::string& why) {
    throw std::runtime_error(why);
}

using vt640::test::ChildProcess;

ChildProcess Start(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    return ChildProcess(argv, {env, ChildProcess::Errors::Discarded});
}

// Tells when a new top-level window is mapped.
class MapWatcher {
public:
    explicit MapWatcher(const std::string& display) {
        for (int attempt = 0;; ++attempt) {
            c_ = xcb_connect(display.c_str(), nullptr);
            if (!xcb_connection_has_error(c_)) break;
            xcb_disconnect(c_);
            if (attempt == 50) Fail("cannot reach " + display);
            std::this_thread::sleep_for(50ms);
        }
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(c_, root, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(c_);
    }
    ~MapWatcher() { xcb_disconnect(c_); }

    std::optional<xcb_window_t> WaitForMap(Clock::time_point deadline) {
        while (Clock::now() < deadline) {
            while (xcb_generic_event_t* e = xcb_poll_for_event(c_)) {
                const auto type = e->response_type & 0x7F;
                xcb_window_t w = 0;
                if (type == XCB_MAP_NOTIFY)
                    w = reinterpret_cast<xcb_map_notify_event_t*>(e)->window;
                std::free(e);
                if (w) return w;
            }
            std::this_thread::sleep_for(200us);
        }
        return std::nullopt;
    }

private:
    xcb_connection_t* c_ = nullptr;
};

long ResidentKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return 0;
}

struct StartFigures {
    double seconds = 0;  // spawn to the window mapped
    long rssKiB = 0;     // 300 ms after that
};

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

struct StartRuns {
    std::vector<double> seconds, rssKiB;
    StartFigures median() const { return {Median(seconds), static_cast<long>(Median(rssKiB))}; }
};

void MeasureStart(MapWatcher& watcher, const std::vector<std::string>& argv,
                  const std::vector<std::string>& env, StartRuns& runs) {
    const auto t0 = Clock::now();
    ChildProcess child = Start(argv, env);
    if (!watcher.WaitForMap(t0 + 20s)) Fail(argv[0] + " showed no window");
    runs.seconds.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
    std::this_thread::sleep_for(300ms);
    runs.rssKiB.push_back(static_cast<double>(ResidentKiB(child.Pid())));
}

void XDo(const vt640::test::VirtualDisplay& display, const std::vector<std::string>& args) {
    std::vector<std::string> argv{"xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    vt640::test::Run(argv, {display.Env(), ChildProcess::Errors::Discarded});
}

// Answers every read command with a reply frame, on its own thread.
class Responder {
public:
    explicit Responder(vt640::test::PtyPeer& peer) : peer_(peer), thread_([this] { Run(); }) {}
    ~Responder() {
        stop_ = true;
        thread_.join();
    }
    std::uint64_t reads() const { return reads_; }

private:
    void Run() {
        std::vector<std::uint8_t> pending;
        std::uint32_t value = 0;
        while (!stop_) {
            const auto bytes = peer_.Read(64, 20ms);
            pending.insert(pending.end(), bytes.begin(), bytes.end());
            for (;;) {
                const auto cr = std::find(pending.begin(), pending.end(), vt640::kCr);
                if (cr == pending.end()) break;
                const std::vector<std::uint8_t> frame(pending.begin(), cr + 1);
                pending.erase(pending.begin(), cr + 1);
                if (frame.size() == 7 && frame[1] == 'R' && frame[2] == 'D' && frame[3] == 'S') {
                    ++reads_;
                    const auto reply = vt640::BuildReplyFrame({++value % 100000, 2, false, true});
                    peer_.Write(reply);
                }
            }
        }
    }

    vt640::test::PtyPeer& peer_;
    std::atomic<bool> stop_{false};
    std::atomic<std::uint64_t> reads_{0};
    std::thread thread_;
};

void Run() {
    const fs::path bin = fs::canonical("/proc/self/exe").parent_path();
    const std::string toolPath = (bin / "vt640-tool").string();
    const std::string bare = (bin / "panel_bare_window").string();
    constexpr int kRuns = 11;

    const vt640::test::VirtualDisplay display;
    MapWatcher watcher(display.name());
    vt640::test::PortMapDir ports;  // empty: the tool's scan finds nothing
    const std::vector<std::string> env{"DISPLAY=" + display.name(), "QT_QPA_PLATFORM=xcb"};

    // One run each to warm the file cache, then the two in turn, so that the load of a shared
    // machine falls on both alike.
    StartRuns warm, bareRuns, toolRuns;
    MeasureStart(watcher, {bare}, env, warm);
    MeasureStart(watcher, {toolPath}, env, warm);
    for (int i = 0; i < kRuns; ++i) {
        MeasureStart(watcher, {bare}, env, bareRuns);
        MeasureStart(watcher, {toolPath}, env, toolRuns);
    }
    const StartFigures b = bareRuns.median();
    const StartFigures t = toolRuns.median();
    std::printf(
        "start to window shown (median of %d): bare Qt window %.3f s, vt640-tool %.3f s, ratio "
        "%.2f (goal <= 1.30)\n",
        kRuns, b.seconds, t.seconds, t.seconds / b.seconds);
    std::printf(
        "resident memory after start:          bare Qt window %.1f MB, vt640-tool %.1f MB, ratio "
        "%.2f (goal <= 1.30)\n",
        b.rssKiB / 1024.0, t.rssKiB / 1024.0, static_cast<double>(t.rssKiB) / b.rssKiB);

    // Auto-read at 25 ms against a peer that answers every read command.
    vt640::test::PtyPeer peer;
    ports.Link(3, peer);
    ChildProcess tool = Start({toolPath}, env);
    const auto window = watcher.WaitForMap(Clock::now() + 20s);
    if (!window) Fail("the tool showed no window");
    std::this_thread::sleep_for(300ms);
    const std::string wid = std::to_string(*window);
    const auto click = [&](int x, int y) {
        XDo(display,
            {"mousemove", "--window", wid, std::to_string(x), std::to_string(y), "click", "1"});
    };
    Responder responder(peer);
    click(16 + 44, 216 + 16);   // OPEN COM
    click(112 + 30, 328 + 12);  // the AD SAMPLE list's text field
    XDo(display, {"key", "ctrl+a"});
    XDo(display, {"type", "40SPS"});  // typing a row's text selects it
    click(112 + 44, 360 + 16);        // its SET: 25 ms
    click(208 + 92, 152 + 29);        // START AUTO READ
    std::this_thread::sleep_for(1s);
    const double cpu0 = tool.CpuTime().count();
    const std::uint64_t reads0 = responder.reads();
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(10s);
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    const double cpu = tool.CpuTime().count() - cpu0;
    const double reads = static_cast<double>(responder.reads() - reads0);
    std::printf(
        "auto-read at 25 ms, every read answered: %.0f reads/s, CPU %.2f %% of one core (goal <= 2 "
        "%%)\n",
        reads / wall, 100.0 * cpu / wall);
    if (reads / wall < 30) Fail("the tool did not poll at 25 ms; the figures above are not valid");
}

}  // namespace

int main() {
    try {
        Run();
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_panel: %s\n", e.what());
        return 1;
    }
}
