// SPDX-License-Identifier: GPL-3.0-or-later
// Long runs: many open/close/reopen cycles, and a flood of input.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "serial/SerialLink.h"
#include "tests/serial/LinkTestSupport.h"
#include "tests/support/PtyPeer.h"

namespace vt640 {
namespace {
using namespace std::chrono_literals;
using test::FakePanel;
using test::SpinUntil;

std::size_t Entries(const char* dir) {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir)) ++n;
    return n;
}
std::size_t OpenFds() {
    return Entries("/proc/self/fd");
}
std::size_t Threads() {
    return Entries("/proc/self/task");
}

long ResidentKiB() {
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmRSS:") {
            long kib = 0;
            status >> kib;
            return kib;
        }
        status.ignore(1 << 20, '\n');
    }
    return 0;
}

TEST(Stress, ThousandOpenReopenCloseCyclesLeaveNothingBehind) {
    test::PortMapDir ports;
    test::PtyPeer com1, com2;
    ports.Link(1, com1);
    ports.Link(2, com2);
    FakePanel panel;
    SerialLink link(panel);
    link.ScanComPorts();

    auto cycle = [&](int i) {
        panel.selectedRow = i % 2;
        link.Button3Click();  // open, reader
        panel.pcBaudRow = i % 6;
        link.ComboBox3Change();  // reopen, new reader
        panel.selectedRow = 1 - i % 2;
        link.ComboBox1Change();  // reopen on the other port
        link.Button3Click();     // close
        QCoreApplication::processEvents();
    };
    cycle(0);
    ASSERT_TRUE(SpinUntil([&] { return link.ReaderCount() == 0; }));
    const std::size_t fds = OpenFds(), threads = Threads();

    for (int i = 1; i <= 1000; ++i) cycle(i);
    ASSERT_TRUE(SpinUntil([&] { return link.ReaderCount() == 0; }, 30s));
    ASSERT_TRUE(SpinUntil([&] { return Threads() == threads; }, 5s));

    EXPECT_EQ(OpenFds(), fds);
    EXPECT_EQ(Threads(), threads);
    EXPECT_TRUE(panel.messages.empty());
    EXPECT_FALSE(link.HasPort());
}

TEST(Stress, FloodKeepsMemoryBoundedAndTheLoopServing) {
    test::PortMapDir ports;
    test::PtyPeer peer;
    ports.Link(1, peer);
    FakePanel panel;
    SerialLink link(panel);
    link.ScanComPorts();
    link.Button3Click();
    ASSERT_TRUE(link.HasPort());

    // 1 MB/s of random bytes for 10 s, 10 kB every 10 ms, from a thread of the peer's own.
    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> sent{0};
    std::string stalled;  // written by the writer before it ends, read after the join
    std::thread writer([&] {
        std::mt19937 rng(7);
        std::vector<std::uint8_t> chunk(10'000);
        auto next = std::chrono::steady_clock::now();
        while (!stop) {
            for (auto& b : chunk) b = static_cast<std::uint8_t>(rng());
            try {
                peer.Write(chunk);  // throws when the tool has stopped reading for 5 s
            } catch (const std::exception& e) {
                stalled = e.what();
                return;
            }
            sent += chunk.size();
            next += 10ms;
            std::this_thread::sleep_until(next);
        }
    });

    // A 10 ms timer on the UI thread: how late does it ever come?
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0, worstGap = 0;
    long peakKiB = 0;
    const long startKiB = ResidentKiB();
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        worstGap = std::max(worstGap, now - last);
        last = now;
        peakKiB = std::max(peakKiB, ResidentKiB());
    });
    tick.start(10);
    test::SpinFor(10s);
    stop = true;
    writer.join();
    tick.stop();

    std::cout << "flood: sent " << sent / 1000 << " kB, polls " << link.LinkStats().polls
              << ", worst timer gap " << worstGap << " ms, RSS " << startKiB << " -> " << peakKiB
              << " KiB\n";
    EXPECT_EQ(stalled, "") << "the tool stopped reading the line";
    // How late the timer comes is bench_serial's figure; here only a loop that the flood stops
    // outright fails, with room for a machine that is busy with other work.
    EXPECT_GE(sent.load(), 1'000'000u) << "the writer could not keep up; the test proves little";
    EXPECT_LT(worstGap, 1000) << "the main loop stalled under the flood";
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer keeps freed blocks in quarantine, so the resident size says nothing here.
    (void)startKiB;
#else
    EXPECT_LT(peakKiB - startKiB, 32 * 1024) << "memory grows with the input";
#endif
    EXPECT_TRUE(link.HasPort()) << "a flood is no hang-up";
}

}  // namespace
}  // namespace vt640
