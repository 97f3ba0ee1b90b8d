#ifndef VV_LENSD_USERS_H
#define VV_LENSD_USERS_H

#include <optional>
#include <string>
#include <vector>

// A viewer watches; an operator also commands.
enum class Role { kViewer, kOperator };
const char* RoleName(Role role);

struct User {
    std::string name;
    Role role = Role::kViewer;
    std::string hash;  // crypt(3), yescrypt from --hash-password
};

// The users file: one "NAME:ROLE:HASH" line a user, '#' comments. A missing file is no users.
class Users {
  public:
    // False with one line in *error when the file cannot be used: unreadable, readable by
    // others than its owner and group, or a malformed line.
    bool Load(const std::string& path, std::string* error);
    bool empty() const { return users_.empty(); }
    // The user whose password this is, checked in the same time whether the name exists or not.
    std::optional<User> Check(const std::string& name, const std::string& password) const;

  private:
    std::vector<User> users_;
};

// A yescrypt hash of the password with a fresh salt; empty when the library refuses.
std::string HashPassword(const std::string& password);

#endif
