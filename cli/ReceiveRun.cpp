// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/ReceiveRun.h"

#include <QTimer>
#include <array>
#include <chrono>

#include "cli/Console.h"
#include "cli/ReadOutput.h"
#include "cli/SignalWatch.h"

namespace vt640::cli {

ReceiveRun::ReceiveRun(const LinkOptions& link, SignalWatch& stop) {
    ComPort::Callbacks callbacks;
    callbacks.activity = [this] { Receive(); };
    // Called from inside Qt: the port is dropped from the event loop, not under its feet.
    callbacks.hungUp = [this] {
        QTimer::singleShot(0, &loop_, [this] { Fail(link_.name + ": the device hung up"); });
    };
    link_ = OpenLink(link, std::move(callbacks));
    stop.Watch([this] { Finish(kExitOk); });
}

void ReceiveRun::Receive() {
    if (!link_.port) return;
    std::array<std::uint8_t, 4096> buf{};
    while (!finished_) {
        const std::size_t n = link_.port->Read(buf);
        if (n == 0) break;
        Received(LocalTimestamp(std::chrono::system_clock::now()), std::span(buf.data(), n));
    }
}

bool ReceiveRun::Out(std::string_view text) {
    if (outputEnded_) return false;
    try {
        if (Emit(text)) return true;
        outputEnded_ = true;
        Finish(kExitOk);
    } catch (const OutputError& e) {
        outputEnded_ = true;
        Fail(e.what(), kExitOutputError);
    }
    return false;
}

void ReceiveRun::Fail(std::string why, int code) {
    if (finished_) return;
    failure_ = Failure{std::move(why), code};
    Finish(code);
}

void ReceiveRun::Finish(int code) {
    if (finished_) return;
    finished_ = true;
    exit_ = code;
    Finishing();
    loop_.exit(code);
}

void ReceiveRun::RunLoop() {
    if (!finished_) loop_.exec();
    link_.port.reset();
}

std::optional<int> ReceiveRun::ReportFailure() const {
    if (!failure_) return std::nullopt;
    PrintError(failure_->why);
    return failure_->code;
}

}  // namespace vt640::cli
