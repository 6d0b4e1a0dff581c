// SPDX-License-Identifier: GPL-3.0-or-later
// vt640ctl send: one command frame, written whole; the module's answer is not awaited.

#include "cli/Console.h"
#include "cli/FrameSplitter.h"
#include "cli/Link.h"
#include "cli/Run.h"

namespace vt640::cli {

int RunSend(const LinkOptions& link, const Frame& frame, std::string_view what) {
    return WithPortErrorsReported([&] {
        bool hungUp = false;
        ComPort::Callbacks callbacks;
        callbacks.hungUp = [&hungUp] { hungUp = true; };
        OpenedLink l = OpenLink(link, std::move(callbacks));
        l.port->Write(frame.view());
        // Even the slowest line sends a frame in a few ms; more means the line is held.
        DrainOutput(*l.port, l.name, frame.view().size(), std::chrono::seconds(2));
        if (hungUp) throw PortError(l.name + ": the device hung up");
        Print(stdout,
              "sent " + std::string(what) + " to " + l.name + ": " + HexBytes(frame.view()) + "\n");
        return kExitOk;
    });
}

}  // namespace vt640::cli
