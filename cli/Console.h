// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Lines to standard output and standard error, flushed at once so that a pipe sees every reading
// as it arrives.

#include <cstdio>
#include <string_view>

namespace vt640::cli {

// False once the stream is gone (a closed pipe, a full disk); SIGPIPE is ignored so that a reader
// that goes away ends the run instead of killing it.
bool Print(std::FILE* stream, std::string_view text);

// "vt640ctl: " + text + newline on stderr.
void PrintError(std::string_view text);

// Ignore SIGPIPE for the rest of the run.
void IgnoreBrokenPipe();

}  // namespace vt640::cli
