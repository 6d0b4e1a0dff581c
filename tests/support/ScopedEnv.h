// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Sets or clears one environment variable for the life of the object; the old value comes back.
// ctest runs every test in a process of its own, so nothing else sees it.

#include <stdlib.h>

#include <optional>
#include <string>

namespace vt640::test {

class ScopedEnv {
public:
    // A null value clears the variable.
    ScopedEnv(std::string name, const char* value) : name_(std::move(name)) {
        if (const char* old = std::getenv(name_.c_str())) old_ = old;
        Set(value);
    }
    ScopedEnv(std::string name, const std::string& value)
        : ScopedEnv(std::move(name), value.c_str()) {}
    ~ScopedEnv() { Set(old_ ? old_->c_str() : nullptr); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    void Set(const char* value) const {
        if (value)
            ::setenv(name_.c_str(), value, 1);
        else
            ::unsetenv(name_.c_str());
    }

    std::string name_;
    std::optional<std::string> old_;
};

}  // namespace vt640::test
