// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Lines to standard output and standard error, flushed at once so that a pipe sees every reading
// as it arrives.

#include <cstdio>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vt640::cli {

// Standard output refused a line for another reason than a reader that went away (a full disk,
// /dev/full, an I/O error): exit code 4, one line naming the cause.
class OutputError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// False once the stream is gone (a closed pipe, a full disk); SIGPIPE is ignored so that a reader
// that goes away ends the run instead of killing it.
bool Print(std::FILE* stream, std::string_view text);

// One piece of the run's output on stdout. False when the reader has gone (a closed pipe): the
// run then ends quietly. Throws OutputError for every other failure.
bool Emit(std::string_view text);

// "vt640ctl: " + text + newline on stderr.
void PrintError(std::string_view text);

// Ignore SIGPIPE for the rest of the run.
void IgnoreBrokenPipe();

// A text from the command line or the file system as it may be shown on a terminal: control
// characters and other non-ASCII bytes as \xNN (\t, \n, \r, \\ as such), cut after `limit`
// characters of the escaped form with the full length named, so that a hostile or pasted
// argument can neither drive the terminal nor flood it.
std::string Shown(std::string_view text, std::size_t limit = 64);

}  // namespace vt640::cli
