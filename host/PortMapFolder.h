// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Where the COM-port map lives and what its entries are called. The one rule for every program
// that reads or writes the map (the link, vt640ctl, vt640-sim).

#include <filesystem>
#include <optional>
#include <string>

namespace vt640 {

struct MapEnvironment {
    std::optional<std::string> portsDir;       // VT640_PORTS_DIR
    std::optional<std::string> xdgConfigHome;  // XDG_CONFIG_HOME
    std::optional<std::string> home;           // HOME

    static MapEnvironment FromProcess();
};

struct MapFolder {
    std::filesystem::path path;
    // Named by VT640_PORTS_DIR: then the folder is the whole map, which keeps tests and demos
    // hermetic; otherwise the built-in rule stands behind it.
    bool named = false;
};

// VT640_PORTS_DIR, else $XDG_CONFIG_HOME/vt640-tool/ports when XDG_CONFIG_HOME is absolute (a
// relative one is ignored, as the XDG base-directory rules say), else ~/.config/vt640-tool/ports.
// Empty values count as unset. None when no variable gives a place.
std::optional<MapFolder> FindMapFolder(const MapEnvironment& env);

// "COM" followed by n in decimal: the map entry's name and the port list's row text.
std::string ComName(int n);

}  // namespace vt640
