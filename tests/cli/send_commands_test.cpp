// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <string>

#include "../unit/hex.h"
#include "cli/SendCommands.h"
#include "tests/support/GoldenFrames.h"

namespace vt640::cli {
namespace {

// Checks the translation from command-line words to frame bytes without opening a port. Two tables
// feed BuildSendFrame: kFrames holds requests with the frame each must give, kBad holds requests
// with the exact UsageError text each must raise. A third test walks the list from SendCommands(),
// so a command added there is at least built once. The positional fields of a SendRequest are
// command, argument, division, point and module; a row that stops early leaves the rest at their
// defaults.
struct SendCase {
    // Hex text in the form HexBytes gives: two upper-case digits a byte, single spaces between.
    SendRequest request;
    const char* frame;
};

// The panel's frames, reached from the command line's words.
const SendCase kFrames[] = {
    {{"zero"}, golden::kZeroSpan},
    {{"full"}, golden::kFullSpan},
    {{"span", "60000"}, golden::kAnySpan60000},
    {{"span", "14"}, "02 41 43 3E 30 30 30 30 03 0D"},
    {{"span", "0"}, "02 41 43 30 30 30 30 30 74 0D"},
    {{"span", "1048575"}, "02 41 43 3F 3F 3F 3F 3F 3F 0D"},
    {{"address"}, golden::kModuleNoSet},
    {{"initial"}, golden::kInitial},
    {{"auto-send"}, golden::kAutoSend},
    {{"baud", "9600"}, golden::kBaudrate9600},
    {{"baud", "3"}, golden::kBaudrate9600},
    {{"baud", "57600"}, "02 42 54 36 40 0C 0D"},
    {{"baud", "1"}, "02 42 54 31 40 07 0D"},
    {{"sample", "10"}, golden::kAdSample10Sps},
    {{"sample", "40"}, "02 53 52 34 40 19 0D"},
    {{"filter", "2"}, golden::kAdFilter2},
    {{"delay", "13"}, golden::kDelay13},
    {{"delay", "0"}, "02 44 4C 30 40 00 0D"},
    {{"delay", "50"}, "02 44 4C 62 40 32 0D"},
    {{"zero-trace", "off", "no"}, golden::kZeroTraceCloseNo},
    {{"zero-trace", "off", "2"}, "02 44 54 34 41 0E 0D"},
    {{"zero-trace", "ON", "100"}, "02 44 54 3F 41 18 0D"},
    {{"start-zero", "0", "", "0"}, golden::kStartZero0Point0},
    {{"start-zero", "no-limit", "", "3"}, "02 5A 50 3F 41 2A 0D"},
    {{"start-zero", "5d", "", "2"}, "02 5A 50 36 41 21 0D"},
    // The module number reaches every command that carries an address, and none of BT/SR/FD/DL.
    {{"zero", "", "", "", 32}, "02 30 2F 33 60 72 0D"},
    {{"span", "60000", "", "", 2}, "02 42 43 30 36 3A 3E 30 13 0D"},
    {{"zero-trace", "off", "2", "", 2}, "02 44 54 34 42 0E 0D"},
    {{"delay", "13", "", "", 5}, golden::kDelay13},
};

// An addressed command carries 40 hex plus the module number: 42 for module 2, 60 for module 32.
// Rows without a module expect 41, module 1.
TEST(SendCommands, FrameOfEveryCommandAndArgument) {
    for (const auto& c : kFrames) {
        SCOPED_TRACE(c.request.command + " " + c.request.arg + " module " +
                     std::to_string(c.request.module));
        // Span 60000 is EA60 hex and goes out as five digits, lowest first, each plus 30 hex: 30
        // 36 3A 3E 30. The byte before 0D is the low seven bits of the sum of the bytes after 02:
        // for module 2 the sum is 193 hex, giving 13. For span 14 the sum is 182 hex, yet the
        // expected byte is 03, not 02, the value that opens a frame.
        EXPECT_EQ(HexBytes(BuildSendFrame(c.request).view()), c.frame);
    }
}

TEST(SendCommands, EveryListedCommandBuilds) {
    for (const auto& info : SendCommands()) {
        // Division and point are filled in for every command, so the commands that have no use for
        // them must accept them without an error.
        SendRequest r{std::string(info.name), info.argName.empty() ? "" : "1", "1", "1"};
        // These three commands do not take "1" as their argument. A new command that refuses "1"
        // needs a line here too.
        if (info.name == "start-zero") r.arg = "0";
        if (info.name == "zero-trace") r.arg = "on";
        if (info.name == "sample") r.arg = "5";
        EXPECT_NO_THROW(BuildSendFrame(r)) << info.name;
    }
}

struct BadCase {
    SendRequest request;
    const char* message;  // the whole text, so that the allowed values are seen to be named
};

// Many rows sit just outside a limit, such as 1048576 after the largest five-digit hex value
// FFFFF. The twenty-digit span overflows 64 bits and must still be quoted as typed, and ' 5' shows
// that spaces are not trimmed. A missing option has a different text from a wrong one.
const BadCase kBad[] = {
    {{"span", "1048576"}, "span WEIGHT must be a whole number from 0 to 1048575, got '1048576'"},
    {{"span", "-1"}, "span WEIGHT must be a whole number from 0 to 1048575, got '-1'"},
    {{"span", "12.5"}, "span WEIGHT must be a whole number from 0 to 1048575, got '12.5'"},
    {{"span", ""}, "span WEIGHT must be a whole number from 0 to 1048575, got ''"},
    {{"span", "99999999999999999999"},
     "span WEIGHT must be a whole number from 0 to 1048575, got '99999999999999999999'"},
    {{"baud", "1200"},
     "baud RATE must be one of 2400|4800|9600|19200|38400|57600 or a code from 1 to 6, got '1200'"},
    {{"baud", "0"},
     "baud RATE must be one of 2400|4800|9600|19200|38400|57600 or a code from 1 to 6, got '0'"},
    {{"sample", "15"}, "sample SPS must be one of 5|10|20|40, got '15'"},
    {{"filter", "4"}, "filter DEPTH must be a whole number from 1 to 3, got '4'"},
    {{"filter", "0"}, "filter DEPTH must be a whole number from 1 to 3, got '0'"},
    {{"delay", "51"}, "delay N must be a whole number from 0 to 50, got '51'"},
    {{"delay", " 5"}, "delay N must be a whole number from 0 to 50, got ' 5'"},
    {{"zero-trace", "yes", "1"}, "zero-trace must be one of off|on, got 'yes'"},
    {{"zero-trace", "on", "3"}, "--division must be one of no|1|2|5|10|20|50|100, got '3'"},
    {{"zero-trace", "on"}, "zero-trace needs --division, one of no|1|2|5|10|20|50|100"},
    {{"start-zero", "5", "", "1"}, "start-zero RANGE must be one of 0|5d|600d|no-limit, got '5'"},
    {{"start-zero", "5d", "", "4"}, "--point must be a whole number from 0 to 3, got '4'"},
    {{"start-zero", "5d"}, "start-zero needs --point, a number from 0 to 3"},
    {{"zero", "", "", "", 0}, "--module must be a whole number from 1 to 32, got '0'"},
    {{"zero", "", "", "", 33}, "--module must be a whole number from 1 to 32, got '33'"},
    {{""},
     "send needs a command: zero, full, span, address, initial, auto-send, baud, sample, filter, "
     "delay, zero-trace, start-zero"},
    {{"tare"},
     "unknown command 'tare'; the commands are zero, full, span, address, initial, auto-send, "
     "baud, sample, filter, delay, zero-trace, start-zero"},
};

TEST(SendCommands, BadArgumentNamesTheAllowedValues) {
    for (const auto& c : kBad) {
        SCOPED_TRACE(c.request.command + " '" + c.request.arg + "'");
        try {
            BuildSendFrame(c.request);
            // Reached only if BuildSendFrame returned. Without it a request that is wrongly
            // accepted would pass unnoticed.
            ADD_FAILURE() << "accepted";
        } catch (const UsageError& e) {
            // The whole text is compared, so a new command or allowed value changes the expected
            // messages here. An exception of another type is not caught and fails the test.
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
}

}  // namespace
}  // namespace vt640::cli
