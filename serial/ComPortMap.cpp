// SPDX-License-Identifier: GPL-3.0-or-later
#include "serial/ComPortMap.h"

#include <array>
#include <cctype>
#include <fstream>
#include <string_view>
#include <system_error>

#include "host/ModuleLink.h"

namespace vt640 {
namespace fs = std::filesystem;

// Turns a COM number into a device path. A PortMapConfig says where the map links lie and whether
// the built-in rule may stand in for an absent link. ResolveComPort asks a PortFileSystem for the
// link, falls back to BuiltInDevice when no entry is present, and finally rejects ttyS nodes
// without a chip. RealFileSystem does the disk access and keeps no state, so each call sees the
// links as they are then.
PortMapConfig PortMapConfig::FromEnvironment() {
    return From(FindMapFolder(MapEnvironment::FromProcess()));
}

PortMapConfig PortMapConfig::From(const std::optional<MapFolder>& folder) {
    if (!folder) return {fs::path(), true};  // no home: the built-in rule alone
    return {folder->path, !folder->named};
}

namespace {

class RealFileSystem final : public PortFileSystem {
public:
    MapEntry Lookup(const fs::path& entry) const override {
        std::error_code ec;
        const fs::file_status status = fs::symlink_status(entry, ec);
        // symlink_status does not follow the link, so a dangling one still counts as present and
        // blocks the built-in rule.
        if (!fs::exists(status)) return {};
        // A module's link is dead with its module, whoever has its pid now.
        if (fs::is_symlink(status))
            if (const auto pid = ModuleLinkPid(fs::read_symlink(entry, ec));
                pid && !ModuleAlive(*pid))
                return {true, std::nullopt};
        fs::path target = fs::canonical(entry, ec);
        if (ec) return {true, std::nullopt};
        return {true, std::move(target)};
    }

    bool Exists(const fs::path& device) const override {
        std::error_code ec;
        return fs::exists(device, ec);
    }

    std::optional<int> UartType(const std::string& ttyName) const override {
        std::ifstream in("/sys/class/tty/" + ttyName + "/type");
        int type = 0;
        // A missing file fails here too; it must give none, because 0 means that no chip answers.
        if (!(in >> type)) return std::nullopt;
        return type;
    }
};

bool IsTtyS(std::string_view name) {
    // Without the length test a bare "ttyS" would pass, as the digit loop would have nothing to
    // reject.
    if (!name.starts_with("ttyS") || name.size() == 4) return false;
    for (char c : name.substr(4))
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

}  // namespace

const PortFileSystem& SystemFileSystem() {
    static const RealFileSystem real;
    return real;
}

std::optional<fs::path> BuiltInDevice(int n) {
    static constexpr std::array<std::string_view, 5> kBlocks = {
        "/dev/ttyS", "/dev/ttyUSB", "/dev/ttyACM", "/dev/ttyAMA", "/dev/rfcomm"};
    if (n < 1) return std::nullopt;
    // COM33 gives block 1 and remainder 0, so /dev/ttyUSB0; COM160 gives /dev/rfcomm31; COM161
    // gives block 5, past the table.
    const auto block = static_cast<std::size_t>((n - 1) / 32);
    if (block >= kBlocks.size()) return std::nullopt;
    return fs::path(std::string(kBlocks[block]) + std::to_string((n - 1) % 32));
}

std::optional<fs::path> ResolveComPort(int n, const PortMapConfig& config,
                                       const PortFileSystem& files) {
    if (n < 1 || n > kComPortCount) return std::nullopt;

    std::optional<fs::path> device;
    const PortFileSystem::MapEntry entry = config.mapDir.empty()
                                               ? PortFileSystem::MapEntry{}
                                               : files.Lookup(config.mapDir / ComName(n));
    if (entry.present) {
        device = entry.target;
    } else if (config.builtInRule) {
        device = BuiltInDevice(n);
        if (device && !files.Exists(*device)) device.reset();
    }
    if (!device) return std::nullopt;

    // A legacy ttyS node is created for every possible UART; type 0 says no chip answers there.
    const std::string name = device->filename().string();
    // The name is the link's final target, so a mapped ttyS is tested as well. An unreadable type
    // compares unequal to 0 and keeps the device.
    if (IsTtyS(name) && files.UartType(name) == 0) return std::nullopt;
    return device;
}

}  // namespace vt640
