// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/Console.h"

#include <csignal>
#include <string>

namespace vt640::cli {

bool Print(std::FILE* stream, std::string_view text) {
    if (std::fwrite(text.data(), 1, text.size(), stream) != text.size()) return false;
    return std::fflush(stream) == 0;
}

void PrintError(std::string_view text) {
    Print(stderr, "vt640ctl: " + std::string(text) + "\n");
}

void IgnoreBrokenPipe() {
    std::signal(SIGPIPE, SIG_IGN);
}

}  // namespace vt640::cli
