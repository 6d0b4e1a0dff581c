// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/PortMapFolder.h"

#include <cstdlib>

namespace vt640 {
namespace fs = std::filesystem;
namespace {

std::optional<std::string> Env(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::string(value);
}

bool Set(const std::optional<std::string>& value) {
    return value && !value->empty();
}

}  // namespace

MapEnvironment MapEnvironment::FromProcess() {
    return {Env("VT640_PORTS_DIR"), Env("XDG_CONFIG_HOME"), Env("HOME")};
}

std::optional<MapFolder> FindMapFolder(const MapEnvironment& env) {
    if (Set(env.portsDir)) return MapFolder{fs::path(*env.portsDir), true};
    if (Set(env.xdgConfigHome) && fs::path(*env.xdgConfigHome).is_absolute())
        return MapFolder{fs::path(*env.xdgConfigHome) / "vt640-tool" / "ports", false};
    if (Set(env.home))
        return MapFolder{fs::path(*env.home) / ".config" / "vt640-tool" / "ports", false};
    return std::nullopt;
}

std::string ComName(int n) {
    return "COM" + std::to_string(n);
}

}  // namespace vt640
