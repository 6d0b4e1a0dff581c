#pragma once
// Turns the received byte stream, one byte at a time, into readings.

#include <array>
#include <cstdint>
#include <optional>

#include "protocol/Frame.h"
#include "protocol/Reading.h"

namespace vt640 {

class FrameAssembler {
public:
    static constexpr std::size_t kReplySize = 11;

    // Gives a reading only for the CR that completes ten collected bytes whose checksum matches.
    // There is deliberately no reset: only the bytes move the assembler, so a frame may span polls,
    // purges and reopens of the port.
    std::optional<Reading> FeedByte(std::uint8_t b) {
        if (b == kStx) {
            RxFrame[0] = kStx;
            RxCount = 1;
            return std::nullopt;
        }
        if (b == kCr) {
            const bool complete = RxCount == kReplySize - 1;
            RxCount = 0;
            if (complete && FrameChecksum(std::span(RxFrame).subspan(1, 8)) == RxFrame[9])
                return Decode();
            return std::nullopt;
        }
        RxFrame[RxCount] = b;
        ++RxCount;  // 8 bits wide: wraps to 0 after 255, so only positions 0..255 are ever written
        return std::nullopt;
    }

    std::uint8_t count() const { return RxCount; }

private:
    Reading Decode() const {
        // Value characters are not range-tested: any byte enters the sum, modulo 2^32.
        std::uint32_t value = 0;
        for (int pos = 7; pos >= 3; --pos) value = value * 16 + (std::uint32_t{RxFrame[pos]} - 0x30u);
        const std::uint8_t status = RxFrame[8];
        return Reading{value, static_cast<std::uint8_t>(status & 0x03), (status & 0x04) != 0,
                       (status & 0x08) != 0};
    }

    std::array<std::uint8_t, 1024> RxFrame{};
    std::uint8_t RxCount = 0;
};

}  // namespace vt640
