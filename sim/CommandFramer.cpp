// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/CommandFramer.h"

namespace vt640::sim {

void CommandFramer::Feed(std::span<const std::uint8_t> bytes, const FrameHandler& handler) {
    for (std::uint8_t b : bytes) {
        if (b == kStx) {
            if (inFrame_) handler(frame_, false);
            frame_.assign(1, b);
            inFrame_ = true;
        } else if (!inFrame_) {
            continue;
        } else {
            frame_.push_back(b);
            if (b == kCr) {
                inFrame_ = false;
                handler(frame_, true);
            } else if (frame_.size() == kLongest) {
                inFrame_ = false;
                handler(frame_, false);
            }
        }
    }
}

}  // namespace vt640::sim
