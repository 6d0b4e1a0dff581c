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

#include "serial/LineSpeed.h"

namespace vt640::sim {
namespace {

[[noreturn]] void Fail(const char* what) {
    throw std::system_error(errno, std::generic_category(), what);
}

}  // namespace

PseudoTerminal::PseudoTerminal() {
    master_ = UniqueFd(::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!master_.Valid()) Fail("posix_openpt");
    if (::grantpt(master_.Get()) != 0) Fail("grantpt");
    if (::unlockpt(master_.Get()) != 0) Fail("unlockpt");
    std::array<char, 128> name{};
    if (::ptsname_r(master_.Get(), name.data(), name.size()) != 0) Fail("ptsname_r");
    slavePath_ = name.data();

    slave_ = UniqueFd(::open(slavePath_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!slave_.Valid()) Fail("open pseudo-terminal slave");
}

std::optional<unsigned> PseudoTerminal::PeerBaud() const {
    termios t{};
    if (!master_.Valid() || ::tcgetattr(master_.Get(), &t) != 0) return std::nullopt;
    return BaudOfSpeed(::cfgetospeed(&t));
}

std::size_t PseudoTerminal::Unread() const {
    int n = 0;
    if (!slave_.Valid() || ::ioctl(slave_.Get(), FIONREAD, &n) != 0 || n < 0) return 0;
    return static_cast<std::size_t>(n);
}

void PseudoTerminal::HangUp() {
    slave_.Reset();
    master_.Reset();
}

}  // namespace vt640::sim
