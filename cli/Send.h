// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// vt640ctl send: one command frame to the module, built and checked before the port is opened.

#include <CLI/CLI.hpp>
#include <string>

#include "cli/Run.h"
#include "cli/SendCommands.h"
#include "protocol/Frame.h"

namespace vt640::cli {

struct SendOptions {
    LinkOptions link;
    SendRequest request;
    Frame frame;  // built from the request once it is parsed
};

SendOptions& AddSendCommand(CLI::App& app);
int RunSend(const SendOptions& options);

}  // namespace vt640::cli
