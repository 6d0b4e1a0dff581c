// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/PortMap.h"

#include <unistd.h>

#include <stdexcept>
#include <system_error>

#include "host/ModuleLink.h"

namespace vt640::sim {
namespace fs = std::filesystem;

fs::path MapDirectory(const MapEnvironment& env) {
    if (const auto folder = FindMapFolder(env)) return folder->path;
    throw std::runtime_error(
        "no COM-port map directory: set VT640_PORTS_DIR or HOME, or pass --ports-dir");
}

ComLink::ComLink(const fs::path& dir, int com, const std::string& device)
    : link_(dir / ComName(com)), device_(device) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) throw std::runtime_error("cannot create " + dir.string() + ": " + ec.message());

    const auto status = fs::symlink_status(link_, ec);
    if (fs::exists(status)) {
        // Left by a module that was killed: its pid is no module any more, or the link leads
        // nowhere.
        const auto pid =
            fs::is_symlink(status) ? ModuleLinkPid(fs::read_symlink(link_, ec)) : std::nullopt;
        const bool dangling =
            fs::is_symlink(status) && (!fs::exists(link_, ec) || (pid && !ModuleAlive(*pid)));
        if (!dangling) {
            const std::string target =
                fs::is_symlink(status) ? fs::read_symlink(link_, ec).string() : "a file";
            throw std::runtime_error(link_.string() + " already leads to " + target +
                                     "; pick another --com or remove it");
        }
    }
    // Made aside and renamed into place, so that the tool never sees a half-made entry.
    const fs::path temporary =
        dir / ("." + link_.filename().string() + "." + std::to_string(::getpid()));
    fs::remove(temporary, ec);
    fs::create_symlink(device, temporary, ec);
    if (!ec) fs::rename(temporary, link_, ec);
    if (ec) {
        const std::string why = ec.message();
        fs::remove(temporary, ec);
        throw std::runtime_error("cannot link " + link_.string() + " to " + device + ": " + why);
    }
}

void ComLink::Remove() noexcept {
    if (removed_) return;
    removed_ = true;
    std::error_code ec;
    if (fs::is_symlink(fs::symlink_status(link_, ec)) && fs::read_symlink(link_, ec) == device_)
        fs::remove(link_, ec);
}

}  // namespace vt640::sim
