// SPDX-License-Identifier: GPL-3.0-or-later
#include "panel/ExitSignals.h"

#include <sys/signalfd.h>

#include <QSocketNotifier>
#include <cerrno>
#include <system_error>

namespace vt640 {
namespace {

// Delivers the ending signals as reads from a descriptor. The constructor saves the caller's mask
// in previous_ before opening the signalfd, Watch passes arrivals to a callback, and the
// destructor restores that mask. Blocking and reading share one set, so no signal is blocked
// without being readable.
sigset_t EndingSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (const int s : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&set, s);
    return set;
}

}  // namespace

ExitSignals::ExitSignals() {
    const sigset_t set = EndingSignals();
    if (const int rc = ::pthread_sigmask(SIG_BLOCK, &set, &previous_); rc != 0)
        throw std::system_error(rc, std::generic_category(), "cannot block the exit signals");
    fd_.Reset(::signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC));
    if (!fd_.Valid()) {
        // A constructor that throws gets no destructor call, so the saved mask has to be put back
        // here.
        const int error = errno;
        ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
        throw std::system_error(error, std::generic_category(), "cannot watch the exit signals");
    }
}

ExitSignals::~ExitSignals() {
    // Unblocked while still pending, a second SIGTERM would kill us on the way out.
    signalfd_siginfo info;
    // Ends because of SFD_NONBLOCK: with nothing pending, the read fails instead of waiting.
    while (::read(fd_.Get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
    }
    ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

void ExitSignals::Watch(QObject& context, std::function<void(int signal)> received) {
    // The notifier belongs to context and the lambda copies just the descriptor number, so this
    // object must outlive context.
    auto* notifier = new QSocketNotifier(fd_.Get(), QSocketNotifier::Read, &context);
    QObject::connect(notifier, &QSocketNotifier::activated, &context,
                     [fd = fd_.Get(), received = std::move(received)] {
                         signalfd_siginfo info;
                         while (::read(fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info))
                             received(static_cast<int>(info.ssi_signo));
                     });
}

}  // namespace vt640
