// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The COM-port map as the module sees it: a directory of COMn links to serial devices.

#include <filesystem>
#include <optional>
#include <string>

namespace vt640::sim {

struct MapEnvironment {
    std::optional<std::string> portsDir;       // VT640_PORTS_DIR
    std::optional<std::string> xdgConfigHome;  // XDG_CONFIG_HOME
    std::optional<std::string> home;           // HOME

    static MapEnvironment FromProcess();
};

// VT640_PORTS_DIR, else $XDG_CONFIG_HOME/vt640-tool/ports, else ~/.config/vt640-tool/ports.
// Empty values count as unset, and so does a relative XDG_CONFIG_HOME. Throws std::runtime_error
// when none of them gives a place.
std::filesystem::path MapDirectory(const MapEnvironment& env);

// The link COMn -> device for as long as the object lives.
class ComLink {
public:
    // Creates the directory when missing. Replaces a dangling COMn (left by a module that was
    // killed) but never one that leads somewhere: std::runtime_error says so.
    ComLink(const std::filesystem::path& dir, int com, const std::string& device);
    ComLink(const ComLink&) = delete;
    ComLink& operator=(const ComLink&) = delete;
    ~ComLink() { Remove(); }

    const std::filesystem::path& path() const { return link_; }
    // Removes the link if it still leads to our device; someone else's link stays.
    void Remove() noexcept;

private:
    std::filesystem::path link_;
    std::string device_;
    bool removed_ = false;
};

}  // namespace vt640::sim
