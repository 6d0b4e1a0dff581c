// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A pseudo-terminal that stands in for the module's end of a serial cable.

#include <cstddef>
#include <optional>
#include <string>

namespace vt640::sim {

// Owns one file descriptor.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release();
    void reset();

private:
    int fd_ = -1;
};

class PseudoTerminal {
public:
    // Opens a master, non-blocking, with a raw slave. Throws std::system_error.
    PseudoTerminal();

    int master() const { return master_.get(); }
    const std::string& slavePath() const { return slavePath_; }

    // The speed the far end set on the slave (tcgetattr on the master sees it).
    std::optional<unsigned> PeerBaud() const;

    // Bytes written to the far end that it has not read yet.
    std::size_t Unread() const;

    // The cable is pulled: the far end sees a hang-up, and whatever it has not read yet is lost
    // with it. The device node goes away.
    void HangUp();

private:
    UniqueFd master_;
    // Held so that the master does not report a hang-up whenever the far end closes the port.
    UniqueFd slave_;
    std::string slavePath_;
};

}  // namespace vt640::sim
