// SPDX-License-Identifier: GPL-3.0-or-later
// CR -> ShowReading: the panel's own window (offscreen) reads replies that arrive byte by byte as
// from a UART at 9600 baud, one character time apart; the time from the write of each reply's CR
// to the panel showing it, median and 99th percentile.

#include <QApplication>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "panel/Fonts.h"
#include "panel/Unit1.h"
#include "protocol/ReplyFrame.h"
#include "tests/support/PtyPeer.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Takes the element at p times the count, rounded down and held to the last index: of 300 values,
// 0.5 picks index 150 and 1.0 picks 299. The vector must not be empty.
double Percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    vt640::RegisterFontSubstitutes();
    vt640::test::PtyPeer peer;
    vt640::test::PortMapDir ports;
    ports.Link(3, peer);

    constexpr int kReplies = 300;
    constexpr auto kCharTime = std::chrono::microseconds(1042);  // 10 bits at 9600
    std::vector<double> latencies;
    std::mutex mutex;
    // Time of the last CR written and not yet shown, 0 when there is none. The writer thread sets
    // it and the handler takes it.
    std::atomic<Clock::time_point::rep> crAt{0};
    vt640::TForm1 form;
    QObject::connect(&form, &vt640::TForm1::ReadingShown, &form, [&](const vt640::Reading&) {
        const auto now = Clock::now().time_since_epoch().count();
        // Taking the stamp also clears it, so a second signal for the same reply adds no sample.
        const auto cr = crAt.exchange(0);
        if (cr == 0) return;
        std::lock_guard lock(mutex);
        latencies.push_back(static_cast<double>(now - cr) / 1e6);  // ms
    });
    form.findChild<QPushButton*>(QStringLiteral("Button3"))->click();  // OPEN COM
    std::thread writer([&] {
        std::this_thread::sleep_for(300ms);
        for (int i = 0; i < kReplies; ++i) {
            const auto reply = vt640::BuildReplyFrame(
                {static_cast<std::uint32_t>(i * 37 % 100000), 2, false, true});
            auto next = Clock::now();
            for (std::size_t b = 0; b < reply.size(); ++b) {
                // Waits for an absolute time, so a late wake-up does not push back the bytes that
                // follow.
                std::this_thread::sleep_until(next);
                // Stamped before the write: the panel could otherwise show the reading before its
                // time is known.
                if (b + 1 == reply.size()) crAt = Clock::now().time_since_epoch().count();
                peer.Write(std::span(reply).subspan(b, 1));
                next += kCharTime;
            }
            std::this_thread::sleep_for(20ms);  // the rest of a 25 ms poll
        }
        std::this_thread::sleep_for(100ms);
        // The event loop belongs to the main thread, so the quit is queued there and not called
        // from this one.
        QMetaObject::invokeMethod(
            &application, [] { QApplication::quit(); }, Qt::QueuedConnection);
    });
    QApplication::exec();
    writer.join();
    // Reached with the writer joined, and while the form and the peer still exist.
    form.link().ReleasePort();
    form.link().StopReaders();
    // A median over a few replies would say little, so fewer than 150 of the 300 is a failure.
    if (latencies.size() < kReplies / 2) {
        std::fprintf(stderr, "bench_panel_latency: only %zu of %d replies shown\n",
                     latencies.size(), kReplies);
        return 1;
    }
    std::printf(
        "CR -> ShowReading at 9600, bytes one character time apart (%zu replies, in-process, "
        "offscreen): median %.3f ms (goal <= 0.2), p99 %.3f ms (goal <= 2)\n",
        latencies.size(), Percentile(latencies, 0.5), Percentile(latencies, 0.99));
    return 0;
}
