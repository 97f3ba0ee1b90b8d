/*
 * Decides from the Host and Origin headers whether a request may be served. The constructor fills
 * two sets once, the host names without ports and the extra origins, all in lower case, and the
 * two checks only look things up after bringing the header to the same form. OriginAllowed
 * compares with the Host it is given, so that Host should have passed HostAllowed first.
 */
#include "web_guard.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>

namespace {

std::string Lower(std::string_view text) {
    // Through unsigned char, since tolower is undefined for negative values other than EOF.
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

// "name:8080" and "[::1]:8080" to the name or address alone, without brackets.
std::string WithoutPort(std::string_view host) {
    // An IPv6 address has colons of its own, so the bracket ends it: in "[::1]:8080" close is 4
    // and the 3 characters from 1 are "::1".
    if (!host.empty() && host.front() == '[') {
        const std::size_t close = host.find(']');
        return Lower(host.substr(1, close == std::string_view::npos ? host.size() : close - 1));
    }
    const std::size_t colon = host.find(':');
    return Lower(colon == std::string_view::npos ? host : host.substr(0, colon));
}

void AddMachineAddresses(std::set<std::string>* hosts) {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) {
        return;
    }
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        // An interface can be listed without an address.
        if (entry->ifa_addr == nullptr) {
            continue;
        }
        char text[INET6_ADDRSTRLEN] = "";
        const int family = entry->ifa_addr->sa_family;
        if (family == AF_INET) {
            inet_ntop(family, &reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr,
                      text, sizeof text);
        } else if (family == AF_INET6) {
            inet_ntop(family, &reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr)->sin6_addr,
                      text, sizeof text);
        }
        // Still empty for other address families, which are skipped.
        if (text[0] != '\0') {
            hosts->insert(Lower(text));
        }
    }
    ::freeifaddrs(list);
}

}  // namespace

WebGuard::WebGuard(const std::string& listenAddress, const std::vector<std::string>& allowHosts,
                   const std::vector<std::string>& allowOrigins) {
    hosts_ = {"localhost", "127.0.0.1", "::1", WithoutPort(listenAddress)};
    char name[256] = "";
    // One byte less than the buffer, so the last stays zero and a name cut short is still
    // terminated.
    if (::gethostname(name, sizeof name - 1) == 0 && name[0] != '\0') {
        hosts_.insert(Lower(name));
        hosts_.insert(Lower(name) + ".local");
    }
    AddMachineAddresses(&hosts_);
    for (const std::string& host : allowHosts) {
        hosts_.insert(WithoutPort(host));
    }
    for (const std::string& origin : allowOrigins) {
        origins_.insert(Lower(origin));
    }
}

bool WebGuard::HostAllowed(std::string_view host) const {
    return !host.empty() && hosts_.count(WithoutPort(host)) != 0;
}

bool WebGuard::OriginAllowed(std::string_view origin, std::string_view host) const {
    if (origin.empty()) {
        return true;
    }
    const std::string lower = Lower(origin);
    const std::string ownHost = Lower(host);
    return lower == "http://" + ownHost || lower == "https://" + ownHost || origins_.count(lower) != 0;
}
