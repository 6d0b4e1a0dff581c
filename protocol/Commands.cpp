// SPDX-License-Identifier: GPL-3.0-or-later
#include "protocol/Commands.h"

#include <array>

namespace vt640 {
namespace {

using Letters3 = std::array<std::uint8_t, 3>;
using Letters2 = std::array<std::uint8_t, 2>;

constexpr Letters3 kRds{'R', 'D', 'S'};
constexpr Letters3 kZeroSpan{'0', '/', '3'};
constexpr Letters3 kFll{'F', 'L', 'L'};
constexpr Letters3 kSnm{'S', 'N', 'M'};
constexpr Letters3 kRst{'R', 'S', 'T'};
constexpr Letters3 kCtn{'C', 'T', 'N'};
constexpr Letters2 kBt{'B', 'T'};
constexpr Letters2 kSr{'S', 'R'};
constexpr Letters2 kFd{'F', 'D'};
constexpr Letters2 kDl{'D', 'L'};
constexpr Letters2 kDt{'D', 'T'};
constexpr Letters2 kZp{'Z', 'P'};

struct Shape3 {  // three letters, then the address character
    Command command;
    Letters3 letters;
};
struct Shape2 {  // two letters, a parameter character, then the address character or '@'
    Command command;
    Letters2 letters;
    bool carriesAddress;
};

constexpr std::array<Shape3, 6> kThreeLetter{{
    {Command::Read, kRds},
    {Command::ZeroSpan, kZeroSpan},
    {Command::FullSpan, kFll},
    {Command::ModuleNoSet, kSnm},
    {Command::Initial, kRst},
    {Command::AutoSend, kCtn},
}};

constexpr std::array<Shape2, 6> kTwoLetter{{
    {Command::BaudrateSet, kBt, false},
    {Command::AdSampleSet, kSr, false},
    {Command::AdFilterSet, kFd, false},
    {Command::DelaySet, kDl, false},
    {Command::ZeroTraceDivisionSet, kDt, true},
    {Command::StartZeroPointSet, kZp, true},
}};

constexpr std::uint8_t kNoAddress = 0x40;  // '@': the settings that reach every module

Frame ThreeLetter(const Letters3& l, int moduleRow) {
    const std::array<std::uint8_t, 4> body{l[0], l[1], l[2], AddressChar(moduleRow)};
    return BuildFrame(body);
}

Frame TwoLetter(const Letters2& l, int n, std::uint8_t address) {
    const std::array<std::uint8_t, 4> body{l[0], l[1], ParamChar(n), address};
    return BuildFrame(body);
}

}  // namespace

std::string_view CommandName(Command c) {
    switch (c) {
        case Command::Read:
            return "RDS";
        case Command::ZeroSpan:
            return "0/3";
        case Command::FullSpan:
            return "FLL";
        case Command::AnySpan:
            return "AC";
        case Command::ModuleNoSet:
            return "SNM";
        case Command::Initial:
            return "RST";
        case Command::AutoSend:
            return "CTN";
        case Command::BaudrateSet:
            return "BT";
        case Command::AdSampleSet:
            return "SR";
        case Command::AdFilterSet:
            return "FD";
        case Command::DelaySet:
            return "DL";
        case Command::ZeroTraceDivisionSet:
            return "DT";
        case Command::StartZeroPointSet:
            return "ZP";
    }
    return "?";
}

Frame ReadCommand(int moduleRow) {
    return ThreeLetter(kRds, moduleRow);
}
Frame ZeroSpanCommand(int moduleRow) {
    return ThreeLetter(kZeroSpan, moduleRow);
}
Frame FullSpanCommand(int moduleRow) {
    return ThreeLetter(kFll, moduleRow);
}
Frame ModuleNoSetCommand(int moduleRow) {
    return ThreeLetter(kSnm, moduleRow);
}
Frame InitialCommand(int moduleRow) {
    return ThreeLetter(kRst, moduleRow);
}
Frame AutoSendCommand(int moduleRow) {
    return ThreeLetter(kCtn, moduleRow);
}

Frame AnySpanCommand(int moduleRow, std::int32_t weight) {
    const auto v = ValueChars(weight);
    const std::array<std::uint8_t, 7> body{
        AddressChar(moduleRow), 'C', v[0], v[1], v[2], v[3], v[4]};
    return BuildFrame(body);
}

Frame BaudrateSetCommand(int baudRow) {
    return TwoLetter(kBt, baudRow + 1, kNoAddress);
}
Frame AdSampleSetCommand(int sampleRow) {
    return TwoLetter(kSr, sampleRow + 1, kNoAddress);
}
Frame AdFilterSetCommand(int filterRow) {
    return TwoLetter(kFd, filterRow + 1, kNoAddress);
}
Frame DelaySetCommand(int delayRow) {
    return TwoLetter(kDl, delayRow, kNoAddress);
}

// Bit 0 is the zero-trace row, bits 1..3 the division row.
Frame ZeroTraceDivisionSetCommand(int moduleRow, int zeroTraceRow, int divisionRow) {
    return TwoLetter(kDt, 2 * divisionRow + zeroTraceRow, AddressChar(moduleRow));
}
// Bits 0..1 are the point row, bits 2..3 the start-zero row.
Frame StartZeroPointSetCommand(int moduleRow, int startZeroRow, int pointRow) {
    return TwoLetter(kZp, 4 * startZeroRow + pointRow, AddressChar(moduleRow));
}

std::optional<DecodedCommand> DecodeCommandFrame(std::span<const std::uint8_t> frame) {
    if (frame.size() != 7 && frame.size() != 10) return std::nullopt;
    if (frame.front() != kStx || frame.back() != kCr) return std::nullopt;
    const auto body = frame.subspan(1, frame.size() - 3);
    if (FrameChecksum(body) != frame[frame.size() - 2]) return std::nullopt;

    if (body.size() == 7) {
        if (body[1] != 'C') return std::nullopt;
        std::uint32_t value = 0;
        for (int i = 6; i >= 2; --i) {
            const int nibble = body[i] - 0x30;
            if (nibble < 0 || nibble > 15) return std::nullopt;
            value = value * 16 + static_cast<std::uint32_t>(nibble);
        }
        return DecodedCommand{Command::AnySpan, body[0], 0, value};
    }
    for (const auto& s : kThreeLetter)
        if (body[0] == s.letters[0] && body[1] == s.letters[1] && body[2] == s.letters[2])
            return DecodedCommand{s.command, body[3], 0, 0};
    for (const auto& s : kTwoLetter) {
        if (body[0] != s.letters[0] || body[1] != s.letters[1]) continue;
        if (!s.carriesAddress && body[3] != kNoAddress) return std::nullopt;
        return DecodedCommand{s.command, body[3], body[2], 0};
    }
    return std::nullopt;
}

}  // namespace vt640
