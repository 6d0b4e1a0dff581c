// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A scripted module on a pseudo-terminal: answers every read command (RDS) with the next reply
// the test chose, from a thread of its own, and records every byte the tool sent.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/support/PtyPeer.h"

namespace vt640::test {

class ModulePeer {
public:
    // reply(n) gives the bytes sent back for the n-th read command (from 0); empty: stay silent.
    using Replies = std::function<std::vector<std::uint8_t>(std::size_t n)>;

    ModulePeer(PtyPeer& peer, Replies replies);
    ~ModulePeer();  // stops and joins the thread
    ModulePeer(const ModulePeer&) = delete;
    ModulePeer& operator=(const ModulePeer&) = delete;

    std::size_t ReadCommands() const { return reads_; }
    std::vector<std::uint8_t> Received() const;
    // The line rate at each read command: the tool restores the old one when it closes the port.
    std::vector<int> Rates() const;

private:
    void Serve();

    PtyPeer& peer_;
    Replies replies_;
    std::atomic<bool> stop_{false};
    std::atomic<std::size_t> reads_{0};
    mutable std::mutex mutex_;
    std::vector<std::uint8_t> received_;
    std::vector<int> rates_;
    std::thread thread_;
};

}  // namespace vt640::test
