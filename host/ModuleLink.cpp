// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/ModuleLink.h"

#include <cctype>
#include <fstream>
#include <string>

namespace vt640 {
namespace fs = std::filesystem;
namespace {

bool Digits(const std::string& text) {
    if (text.empty() || text.size() > 10) return false;
    for (char c : text)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

}  // namespace

fs::path ModuleLinkTarget(pid_t pid, int fd) {
    return fs::path("/proc") / std::to_string(pid) / "fd" / std::to_string(fd);
}

std::optional<pid_t> ModuleLinkPid(const fs::path& linkText) {
    // /proc/<pid>/fd/<n>, nothing else.
    auto part = linkText.begin();
    const auto next = [&]() -> std::string {
        return part == linkText.end() ? std::string() : (part++)->string();
    };
    if (next() != "/" || next() != "proc") return std::nullopt;
    const std::string pid = next();
    if (!Digits(pid) || next() != "fd" || !Digits(next()) || part != linkText.end())
        return std::nullopt;
    const long long value = std::stoll(pid);
    if (value <= 0 || value > 0x7FFFFFFF) return std::nullopt;
    return static_cast<pid_t>(value);
}

bool ModuleAlive(pid_t pid) {
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    return std::getline(comm, name) && name == "vt640-sim";
}

}  // namespace vt640
