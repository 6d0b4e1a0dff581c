// SPDX-License-Identifier: GPL-3.0-or-later
// vt640ctl monitor: every frame the line brings, in hex and decoded, with its time of arrival.

#include <QEventLoop>
#include <QTimer>
#include <array>
#include <chrono>

#include "cli/Console.h"
#include "cli/FrameSplitter.h"
#include "cli/Link.h"
#include "cli/ReadOutput.h"
#include "cli/Run.h"
#include "cli/SignalWatch.h"

namespace vt640::cli {
namespace {

// Wide enough for a reply frame, so that the descriptions line up.
constexpr std::size_t kHexWidth = 3 * 11 - 1;

std::string FrameLine(const std::string& time, const ReceivedFrame& f) {
    std::string hex = HexBytes(f.bytes);
    if (hex.size() < kHexWidth) hex.resize(kHexWidth, ' ');
    return time + "  " + hex + "  " + DescribeFrame(f) + "\n";
}

class MonitorRun {
public:
    MonitorRun(const LinkOptions& link, const MonitorOptions& o, SignalWatch& stop) : o_(o) {
        ComPort::Callbacks callbacks;
        callbacks.activity = [this] { Receive(); };
        callbacks.hungUp = [this] {
            QTimer::singleShot(0, &loop_, [this] { Fail(link_.name + ": the device hung up"); });
        };
        link_ = OpenLink(link, std::move(callbacks));
        stop.Watch([this] { Finish(); });
    }

    int Exec() {
        if (o_.duration)
            QTimer::singleShot(*o_.duration, Qt::PreciseTimer, &loop_, [this] { Finish(); });
        Receive();  // what was waiting before the run
        if (!finished_) loop_.exec();
        link_.port.reset();
        if (!o_.raw && !splitter_.pending().empty() && !outputGone_) {
            ReceivedFrame rest{{splitter_.pending().begin(), splitter_.pending().end()}, {}, false};
            Print(stdout, FrameLine(LocalTimestamp(std::chrono::system_clock::now()), rest));
        }
        if (failure_) {
            PrintError(*failure_);
            return kExitPortError;
        }
        return kExitOk;
    }

private:
    void Receive() {
        if (!link_.port) return;
        std::array<std::uint8_t, 4096> buf{};
        while (!finished_) {
            const std::size_t n = link_.port->Read(buf);
            if (n == 0) break;
            const std::string time = LocalTimestamp(std::chrono::system_clock::now());
            const std::span bytes(buf.data(), n);
            if (o_.raw) {
                Out(time + "  " + HexBytes(bytes) + "\n");
                continue;
            }
            splitter_.Feed(bytes, [&](const ReceivedFrame& f) {
                if (!finished_) Out(FrameLine(time, f));
            });
        }
    }

    void Out(const std::string& line) {
        if (Print(stdout, line)) return;
        outputGone_ = true;
        Finish();
    }

    void Fail(std::string why) {
        if (finished_) return;
        failure_ = std::move(why);
        Finish();
    }

    void Finish() {
        if (finished_) return;
        finished_ = true;
        loop_.exit();
    }

    const MonitorOptions& o_;
    OpenedLink link_;
    FrameSplitter splitter_;
    QEventLoop loop_;
    bool finished_ = false, outputGone_ = false;
    std::optional<std::string> failure_;
};

}  // namespace

int RunMonitor(const LinkOptions& link, const MonitorOptions& options, SignalWatch& stop) {
    return WithPortErrorsReported([&] { return MonitorRun(link, options, stop).Exec(); });
}

}  // namespace vt640::cli
