// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The COM-port map as the module sees it: a directory of COMn links to serial devices.

#include <filesystem>
#include <string>

#include "host/PortMapFolder.h"

namespace vt640::sim {

using vt640::MapEnvironment;

// The folder of FindMapFolder; throws std::runtime_error when the environment gives none.
std::filesystem::path MapDirectory(const MapEnvironment& env);

// The link COMn -> target for as long as the object lives. The module links through its own
// descriptor of the pseudo-terminal (host/ModuleLink.h), so that the link dies with it.
class ComLink {
public:
    // Creates the directory when missing. Replaces a dangling COMn or one of a dead module (left
    // by a module that was killed) but never one that leads somewhere: std::runtime_error says so.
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
