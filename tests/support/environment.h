#ifndef VV_TESTS_SUPPORT_ENVIRONMENT_H
#define VV_TESTS_SUPPORT_ENVIRONMENT_H

// The emulators read their variables at each open of the device, so a test changes them for
// one scope and one process can play every scenario in turn.

#include <map>
#include <optional>
#include <string>

// The variable's value, or an empty string where it is not set.
std::string EnvironmentValue(const std::string& name);

// Variables to set (a value) or remove (no value).
using EnvironmentChanges = std::map<std::string, std::optional<std::string>>;

// Makes the changes to this process's environment while it lives, then puts back what each
// variable was before.
class ScopedEnvironment {
  public:
    explicit ScopedEnvironment(const EnvironmentChanges& changes);
    ScopedEnvironment(const std::string& name, const std::optional<std::string>& value)
        : ScopedEnvironment(EnvironmentChanges{{name, value}}) {}
    ~ScopedEnvironment();
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

  private:
    EnvironmentChanges saved_;
};

#endif
