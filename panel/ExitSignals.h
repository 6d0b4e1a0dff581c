// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// SIGTERM, SIGINT and SIGHUP as events of the event loop. The three are blocked in every thread,
// so no handler runs anywhere; they wait in a signalfd that a socket notifier watches, and the
// panel ends on the UI thread as a confirmed exit does.

#include <signal.h>

#include <functional>

#include "host/UniqueFd.h"

class QObject;

namespace vt640 {

class ExitSignals {
public:
    // Blocks the three in the calling thread, and so in every thread started after it: construct
    // it before QApplication, which starts threads of its own. Throws std::system_error.
    ExitSignals();
    // Drops those that came and were not read, then unblocks them again.
    ~ExitSignals();
    ExitSignals(const ExitSignals&) = delete;
    ExitSignals& operator=(const ExitSignals&) = delete;

    // From now on calls `received` on the event loop for each that arrives, for as long as
    // `context` lives. Needs the application object.
    void Watch(QObject& context, std::function<void(int signal)> received);

private:
    sigset_t previous_{};
    UniqueFd fd_;
};

}  // namespace vt640
