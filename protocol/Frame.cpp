#include "protocol/Frame.h"

#include <algorithm>
#include <stdexcept>

namespace vt640 {

Frame BuildFrame(std::span<const std::uint8_t> body) {
    if (body.size() > kMaxBodySize) throw std::length_error("command body longer than 7 bytes");
    Frame f;
    f.bytes[0] = kStx;
    std::copy(body.begin(), body.end(), f.bytes.begin() + 1);
    f.bytes[body.size() + 1] = FrameChecksum(body);
    f.bytes[body.size() + 2] = kCr;
    f.size = static_cast<std::uint8_t>(body.size() + 3);
    return f;
}

}  // namespace vt640
