// SPDX-License-Identifier: GPL-3.0-or-later
// Arbitrary bytes into FeedByte. Checks what must hold whatever arrives: the count follows the
// rule byte by byte, the batch form agrees with it, a reading comes only at a CR after exactly ten
// bytes, and its fields are in range; frames built by the module side are always accepted, also
// right after any input.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <vector>

#include "protocol/FrameAssembler.h"
#include "protocol/ModuleCodes.h"
#include "protocol/ReplyFrame.h"

namespace {
// How many bytes went through, printed when the run ends.
struct ByteCount {
    std::uint64_t total = 0;
    ~ByteCount() {
        std::fprintf(stderr, "bytes fed: %llu\n", static_cast<unsigned long long>(total));
    }
} fed;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fed.total += size;
    vt640::FrameAssembler a;
    std::vector<vt640::Reading> byByte, batch;
    for (std::uint8_t b : std::span(data, size)) {
        const std::uint8_t before = a.count();
        const auto r = a.FeedByte(b);
        if (b == vt640::kStx) {
            if (a.count() != 1 || r) std::abort();
        } else if (b == vt640::kCr) {
            if (a.count() != 0) std::abort();
            if (r && before != 10) std::abort();
            if (r && r->Decimals > 3) std::abort();
        } else if (a.count() != static_cast<std::uint8_t>(before + 1) || r) {
            std::abort();
        }
        if (r) byByte.push_back(*r);
    }
    // The batch form must agree with the byte-by-byte one, reading for reading.
    vt640::FrameAssembler b;
    b.Feed(std::span(data, size), [&](const vt640::Reading& r) { batch.push_back(r); });
    if (batch != byByte || b.count() != a.count()) std::abort();
    const vt640::Reading probe{static_cast<std::uint32_t>(size & vt640::kMaxWeight),
                               static_cast<std::uint8_t>(size % 4), (size & 1) != 0,
                               (size & 2) != 0};
    std::optional<vt640::Reading> got;
    for (std::uint8_t b : vt640::BuildReplyFrame(probe))
        if (auto r = a.FeedByte(b)) got = r;
    if (!got || !(*got == probe)) std::abort();
    return 0;
}
