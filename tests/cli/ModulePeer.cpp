// SPDX-License-Identifier: GPL-3.0-or-later
#include "ModulePeer.h"

#include <algorithm>

#include "protocol/Commands.h"

namespace vt640::test {

// Plays the module's side of a pseudo-terminal: a background thread reads bytes, cuts them into
// frames at each CR and answers read commands through the test's callback. The mutex guards the
// byte log and the rates, because the test copies them while the thread still appends. The thread
// starts in the initializer list, so the members it uses must be built first; thread_ is declared
// last for that reason.
ModulePeer::ModulePeer(PtyPeer& peer, Replies replies)
    : peer_(peer), replies_(std::move(replies)), thread_([this] { Serve(); }) {}

ModulePeer::~ModulePeer() {
    stop_ = true;
    thread_.join();
}

std::vector<std::uint8_t> ModulePeer::Received() const {
    std::lock_guard lock(mutex_);
    return received_;
}

std::vector<int> ModulePeer::Rates() const {
    std::lock_guard lock(mutex_);
    return rates_;
}

void ModulePeer::Serve() {
    std::vector<std::uint8_t> pending;
    while (!stop_) {
        const auto bytes = peer_.Read(64, std::chrono::milliseconds(5));
        if (bytes.empty()) continue;
        {
            std::lock_guard lock(mutex_);
            received_.insert(received_.end(), bytes.begin(), bytes.end());
        }
        pending.insert(pending.end(), bytes.begin(), bytes.end());
        // Every whole command frame, up to its CR.
        for (auto cr = std::find(pending.begin(), pending.end(), 0x0D); cr != pending.end();
             cr = std::find(pending.begin(), pending.end(), 0x0D)) {
            const std::vector<std::uint8_t> frame(pending.begin(), cr + 1);
            pending.erase(pending.begin(), cr + 1);
            const auto command = DecodeCommandFrame(frame);
            if (!command || command->command != Command::Read) continue;
            {
                std::lock_guard lock(mutex_);
                // Taken before the reply goes out, while the tool still has the port open at its
                // own rate.
                rates_.push_back(peer_.BaudRate());
            }
            const auto reply = replies_(reads_++);
            if (!reply.empty()) peer_.Write(reply);
        }
    }
}

}  // namespace vt640::test
