/*
 * Applies a set of environment changes and undoes them on destruction; scopes that touch the same
 * variable must end in reverse order of creation.
 */
#include "environment.h"

#include <cstdlib>

namespace {

void Put(const std::string& name, const std::optional<std::string>& value) {
    if (value) {
        setenv(name.c_str(), value->c_str(), 1);
    } else {
        unsetenv(name.c_str());
    }
}

}  // namespace

std::string EnvironmentValue(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    return value != nullptr ? value : "";
}

ScopedEnvironment::ScopedEnvironment(const EnvironmentChanges& changes) {
    for (const auto& [name, value] : changes) {
        const char* old = std::getenv(name.c_str());
        // Copied before Put, which may invalidate the pointer from getenv; nullopt keeps an unset
        // variable distinct from an empty one.
        saved_[name] = old != nullptr ? std::optional<std::string>(old) : std::nullopt;
        Put(name, value);
    }
}

ScopedEnvironment::~ScopedEnvironment() {
    for (const auto& [name, old] : saved_) {
        Put(name, old);
    }
}
