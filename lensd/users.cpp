/*
 * Keeps the service's accounts in memory and checks passwords against their crypt hashes. Load
 * fills the list from the users file, Check hashes the offered password with the stored hash as
 * its setting and compares the two texts, and HashPassword makes the hash that goes into such a
 * file. Check only reads the list, so Load has to come first.
 */
#include "users.h"

#include <crypt.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <memory>

namespace {

// Checked against when the name is unknown, so that a wrong name costs as long as a wrong
// password and does not tell which names exist.
const char kDummyHash[] = "$y$j9T$F5Jx5fExrKuPp53xLKQ..1$6foLM1JhGupouWKMU70wxK61Kw9ZnecbACjJwRadqM2";

// Gathers the differences of all shared positions and never stops at the first one, so the time
// does not show how much of the hash matched.
bool SameText(const std::string& a, const char* b) {
    const std::size_t length = std::strlen(b);
    unsigned char difference = a.size() != length;
    for (std::size_t i = 0; i < a.size() && i < length; ++i) {
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    }
    return difference == 0;
}

}  // namespace

const char* RoleName(Role role) { return role == Role::kOperator ? "operator" : "viewer"; }

bool Users::Load(const std::string& path, std::string* error) {
    users_.clear();
    std::ifstream file(path);
    if (!file) {
        return true;
    }
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0 && (info.st_mode & S_IROTH)) {
        *error = "the users file " + path + " is readable by everyone: chmod o-r it";
        return false;
    }
    std::string line;
    for (int number = 1; std::getline(file, line); ++number) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        const std::size_t first = line.find(':');
        // For "ann:operator:$y$..." first is 3 and second 12, so the role is the 8 characters from
        // 4. Later colons stay in the hash.
        const std::size_t second = first == std::string::npos ? first : line.find(':', first + 1);
        User user;
        if (second != std::string::npos) {
            user.name = line.substr(0, first);
            const std::string role = line.substr(first + 1, second - first - 1);
            user.hash = line.substr(second + 1);
            user.role = role == "operator" ? Role::kOperator : Role::kViewer;
            if (!user.name.empty() && (role == "operator" || role == "viewer") &&
                user.hash.size() > 3 && user.hash[0] == '$') {
                users_.push_back(std::move(user));
                continue;
            }
        }
        *error = path + " line " + std::to_string(number) +
                 ": expected NAME:ROLE:HASH with ROLE viewer or operator and a crypt hash "
                 "from lensd --hash-password";
        return false;
    }
    return true;
}

std::optional<User> Users::Check(const std::string& name, const std::string& password) const {
    const User* found = nullptr;
    for (const User& user : users_) {
        if (user.name == name) {
            // No break here: when a name stands on several lines, the last one counts.
            found = &user;
        }
    }
    // On the heap because crypt_data is large, and zeroed by make_unique, as crypt_r needs before
    // its first use.
    auto data = std::make_unique<crypt_data>();
    const char* hashed = crypt_r(password.c_str(), found ? found->hash.c_str() : kDummyHash, data.get());
    // The library reports failure by null or by a text starting with '*'. The null test on found
    // must come before SameText, which reads its hash.
    if (found == nullptr || hashed == nullptr || hashed[0] == '*' || !SameText(found->hash, hashed)) {
        return std::nullopt;
    }
    return *found;
}

std::string HashPassword(const std::string& password) {
    char salt[CRYPT_GENSALT_OUTPUT_SIZE];
    // A null source with length 0 lets the library draw the random bytes itself, and cost 0 takes
    // its default.
    if (crypt_gensalt_rn("$y$", 0, nullptr, 0, salt, sizeof salt) == nullptr) {
        return "";
    }
    auto data = std::make_unique<crypt_data>();
    const char* hashed = crypt_r(password.c_str(), salt, data.get());
    return hashed == nullptr || hashed[0] == '*' ? "" : hashed;
}
