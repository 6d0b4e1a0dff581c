// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/PseudoTerminal.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <utility>

#include "serial/LineSpeed.h"

namespace vt640::sim {
namespace {

[[noreturn]] void Fail(const char* what) {
    throw std::system_error(errno, std::generic_category(), what);
}

}  // namespace

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
        reset();
        fd_ = other.release();
    }
    return *this;
}

int UniqueFd::release() {
    return std::exchange(fd_, -1);
}

void UniqueFd::reset() {
    if (fd_ >= 0) ::close(fd_);  // nothing to be done about a failed close of a terminal
    fd_ = -1;
}

PseudoTerminal::PseudoTerminal() {
    master_ = UniqueFd(::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!master_) Fail("posix_openpt");
    if (::grantpt(master_.get()) != 0) Fail("grantpt");
    if (::unlockpt(master_.get()) != 0) Fail("unlockpt");
    std::array<char, 128> name{};
    if (::ptsname_r(master_.get(), name.data(), name.size()) != 0) Fail("ptsname_r");
    slavePath_ = name.data();

    slave_ = UniqueFd(::open(slavePath_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!slave_) Fail("open pseudo-terminal slave");
    // Raw from the start, so that nothing echoes or translates bytes before the PC sets its own.
    termios t{};
    if (::tcgetattr(slave_.get(), &t) != 0) Fail("tcgetattr");
    ::cfmakeraw(&t);
    if (::tcsetattr(slave_.get(), TCSANOW, &t) != 0) Fail("tcsetattr");
}

std::optional<unsigned> PseudoTerminal::PeerBaud() const {
    termios t{};
    if (!master_ || ::tcgetattr(master_.get(), &t) != 0) return std::nullopt;
    return BaudOfSpeed(::cfgetospeed(&t));
}

std::size_t PseudoTerminal::Unread() const {
    int n = 0;
    if (!slave_ || ::ioctl(slave_.get(), FIONREAD, &n) != 0 || n < 0) return 0;
    return static_cast<std::size_t>(n);
}

void PseudoTerminal::HangUp() {
    slave_.reset();
    master_.reset();
}

}  // namespace vt640::sim
