// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A pseudo-terminal that stands in for the module's end of a serial cable.

#include <cstddef>
#include <optional>
#include <string>

#include "host/UniqueFd.h"

namespace vt640::sim {

class PseudoTerminal {
public:
    // Opens a master, non-blocking. The slave keeps the kernel's default line settings until the
    // far end sets its own, as a real device does. Throws std::system_error.
    PseudoTerminal();

    int master() const { return master_.Get(); }
    // Our own descriptor of the slave: the COM link leads through it.
    int slave() const { return slave_.Get(); }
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
