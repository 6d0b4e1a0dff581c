// SPDX-License-Identifier: GPL-3.0-or-later
// vt640ctl read: polls one module with RDS and prints every reading as it arrives.

#include <QEventLoop>
#include <QTimer>
#include <array>
#include <chrono>

#include "cli/Console.h"
#include "cli/FrameSplitter.h"
#include "cli/Link.h"
#include "cli/ReadStats.h"
#include "cli/Run.h"
#include "cli/SignalWatch.h"
#include "protocol/Commands.h"

namespace vt640::cli {
namespace {

class ReadRun {
public:
    ReadRun(const LinkOptions& link, const ReadOptions& o, SignalWatch& stop)
        : o_(o), poll_(ReadCommand(o.module - 1)) {
        ComPort::Callbacks callbacks;
        callbacks.activity = [this] { Receive(); };
        // Called from inside Qt: the port is dropped from the event loop, not under its feet.
        callbacks.hungUp = [this] {
            QTimer::singleShot(0, &loop_, [this] { Fail(link_.name + ": the device hung up"); });
        };
        link_ = OpenLink(link, std::move(callbacks));
        stop.Watch([this] { Finish(kExitOk); });
    }

    int Exec() {
        // Bytes from before the run are no answer to it.
        link_.port->Purge();
        if (!Print(stdout, ReadingHeader(o_.format))) return kExitOk;

        pollTimer_.setTimerType(Qt::PreciseTimer);
        pollTimer_.setInterval(o_.interval);
        QObject::connect(&pollTimer_, &QTimer::timeout, [this] { Poll(); });
        replyTimer_.setSingleShot(true);
        replyTimer_.setInterval(o_.timeout);
        QObject::connect(&replyTimer_, &QTimer::timeout, [this] { NoReply(); });
        if (o_.duration) {
            durationTimer_.setTimerType(Qt::PreciseTimer);
            durationTimer_.setSingleShot(true);
            QObject::connect(&durationTimer_, &QTimer::timeout, [this] { StopPolling(); });
            durationTimer_.start(*o_.duration);
        }

        pollTimer_.start();
        replyTimer_.start();
        Poll();
        if (!finished_) loop_.exec();
        link_.port.reset();

        const bool toStderr = o_.format == OutputFormat::Csv || outputGone_;
        Print(toStderr ? stderr : stdout, SummaryText(o_.format, stats_));
        if (failure_) {
            PrintError(*failure_);
            return kExitPortError;
        }
        if (exit_ == kExitNoReply || stats_.readings() == 0) {
            std::string why = link_.name + ": no reply from module " + std::to_string(o_.module) +
                              " within " + std::to_string(o_.timeout.count()) + " ms";
            if (o_.count)
                why += " (" + std::to_string(stats_.readings()) + " of " +
                       std::to_string(*o_.count) + " readings)";
            PrintError(why);
            return kExitNoReply;
        }
        return exit_;
    }

private:
    void Poll() {
        link_.port->Write(poll_.view());
        stats_.PollSent();
    }

    void Receive() {
        if (!link_.port) return;
        std::array<std::uint8_t, 4096> buf{};
        while (!finished_) {
            const std::size_t n = link_.port->Read(buf);
            if (n == 0) break;
            const std::string time = LocalTimestamp(std::chrono::system_clock::now());
            splitter_.Feed(std::span(buf.data(), n),
                           [&](const ReceivedFrame& f) { Take(f, time); });
        }
    }

    void Take(const ReceivedFrame& f, const std::string& time) {
        if (finished_) return;
        if (!f.reading) {
            stats_.BadFrame();
            return;
        }
        stats_.Add(*f.reading);
        silenceReported_ = false;
        if (!Print(stdout, ReadingLine(o_.format, time, *f.reading))) {
            outputGone_ = true;
            Finish(kExitOk);
            return;
        }
        if ((o_.count && stats_.readings() >= *o_.count) ||
            (draining_ && stats_.readings() >= stats_.framesSent())) {
            Finish(kExitOk);
            return;
        }
        replyTimer_.start();
    }

    // The time-out passed without a reading.
    void NoReply() {
        if (o_.count) return Finish(kExitNoReply);
        if (draining_) return Finish(kExitOk);
        if (!silenceReported_)
            PrintError(link_.name + ": no reply from module " + std::to_string(o_.module) +
                       " within " + std::to_string(o_.timeout.count()) + " ms; still polling");
        silenceReported_ = true;
        replyTimer_.start();
    }

    // End of --duration: no more polls; wait for the answers still on their way.
    void StopPolling() {
        pollTimer_.stop();
        draining_ = true;
        if (stats_.readings() >= stats_.framesSent()) return Finish(kExitOk);
        replyTimer_.start();
    }

    void Fail(std::string why) {
        if (finished_) return;
        failure_ = std::move(why);
        Finish(kExitPortError);
    }

    void Finish(int code) {
        if (finished_) return;
        finished_ = true;
        exit_ = code;
        pollTimer_.stop();
        replyTimer_.stop();
        durationTimer_.stop();
        loop_.exit(code);
    }

    const ReadOptions& o_;
    const Frame poll_;
    OpenedLink link_;
    ReadStats stats_;
    FrameSplitter splitter_;
    QEventLoop loop_;
    QTimer pollTimer_, replyTimer_, durationTimer_;
    bool finished_ = false, draining_ = false, silenceReported_ = false, outputGone_ = false;
    int exit_ = kExitOk;
    std::optional<std::string> failure_;
};

}  // namespace

int RunRead(const LinkOptions& link, const ReadOptions& options, SignalWatch& stop) {
    return WithPortErrorsReported([&] { return ReadRun(link, options, stop).Exec(); });
}

}  // namespace vt640::cli
