// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The COM-port map: which device a COM number stands for on this machine.
//
// COMn resolves through a symbolic link named COMn in the map directory (host/PortMapFolder.h);
// unless VT640_PORTS_DIR names that directory (then it is the whole map), numbers
// without a link fall back to the built-in rule: COM1-32 ttyS0-31, COM33-64 ttyUSB0-31,
// COM65-96 ttyACM0-31, COM97-128 ttyAMA0-31, COM129-160 rfcomm0-31.
//
// The resolver is pure: the file system reaches it through PortFileSystem, which tests fake.

#include <filesystem>
#include <optional>
#include <string>

#include "host/PortMapFolder.h"

namespace vt640 {

inline constexpr int kComPortCount = 256;

struct PortMapConfig {
    std::filesystem::path mapDir;
    bool builtInRule = true;

    // The map folder of FindMapFolder; the built-in rule stands behind it unless the folder was
    // named by VT640_PORTS_DIR.
    static PortMapConfig FromEnvironment();
    static PortMapConfig From(const std::optional<MapFolder>& folder);
};

// What the resolver asks of the file system.
class PortFileSystem {
public:
    struct MapEntry {
        bool present = false;  // a directory entry of that name exists
        std::optional<std::filesystem::path>
            target;  // where it leads, links followed; none: dangling
    };

    virtual ~PortFileSystem() = default;
    virtual MapEntry Lookup(const std::filesystem::path& entry) const = 0;
    virtual bool Exists(const std::filesystem::path& device) const = 0;
    // /sys/class/tty/<name>/type; none when it cannot be read.
    virtual std::optional<int> UartType(const std::string& ttyName) const = 0;
};

// The real file system.
const PortFileSystem& SystemFileSystem();

// Device of the built-in rule for COM n, whether or not it exists.
std::optional<std::filesystem::path> BuiltInDevice(int n);

// The device COM n stands for, or none when it maps to nothing that exists. A map entry decides
// alone when present: a dangling one means not found, it never falls through to the built-in
// rule. A ttyS node without a UART behind it (sysfs type 0) also counts as not found: it opens,
// but every transfer on it fails.
std::optional<std::filesystem::path> ResolveComPort(int n, const PortMapConfig& config,
                                                    const PortFileSystem& fs);

inline std::optional<std::filesystem::path> ResolveComPort(int n) {
    return ResolveComPort(n, PortMapConfig::FromEnvironment(), SystemFileSystem());
}

}  // namespace vt640
