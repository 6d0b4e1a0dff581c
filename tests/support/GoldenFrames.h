// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The wire bytes every level of the tests checks against, written once: the frame of each command
// with every list on its start row and module 1, and one reply.

namespace vt640::golden {

inline constexpr char kRead[] = "02 52 44 53 41 2A 0D";
inline constexpr char kZeroSpan[] = "02 30 2F 33 41 53 0D";
inline constexpr char kFullSpan[] = "02 46 4C 4C 41 1F 0D";
inline constexpr char kAnySpan60000[] = "02 41 43 30 36 3A 3E 30 12 0D";
inline constexpr char kModuleNoSet[] = "02 53 4E 4D 41 2F 0D";
inline constexpr char kInitial[] = "02 52 53 54 41 3A 0D";
inline constexpr char kAutoSend[] = "02 43 54 4E 41 26 0D";
inline constexpr char kBaudrate9600[] = "02 42 54 33 40 09 0D";
inline constexpr char kAdSample10Sps[] = "02 53 52 32 40 17 0D";
inline constexpr char kAdFilter2[] = "02 46 44 32 40 7C 0D";
inline constexpr char kDelay13[] = "02 44 4C 3D 40 0E 0D";  // checksum bumped from CR
inline constexpr char kZeroTraceCloseNo[] = "02 44 54 30 41 09 0D";
inline constexpr char kStartZero0Point0[] = "02 5A 50 30 41 1B 0D";

// Module 1: 12.34, stable.
inline constexpr char kReply1234Stable[] = "02 41 30 32 3D 34 30 30 3A 2E 0D";

}  // namespace vt640::golden
