#ifndef VV_LENSD_WEB_GUARD_H
#define VV_LENSD_WEB_GUARD_H

#include <set>
#include <string>
#include <string_view>
#include <vector>

// Who may reach the service from a browser. The Host header must name this machine (its
// names, its addresses, or a name allowed in the config), which stops a DNS-rebinding page;
// a browser's Origin must be the service's own or one allowed in the config, which stops
// another site's page from commanding the camera through the operator's browser.
class WebGuard {
  public:
    WebGuard(const std::string& listenAddress, const std::vector<std::string>& allowHosts,
             const std::vector<std::string>& allowOrigins);

    bool HostAllowed(std::string_view host) const;
    // A request without an Origin comes from no browser page and passes.
    bool OriginAllowed(std::string_view origin, std::string_view host) const;

  private:
    std::set<std::string> hosts_;
    std::set<std::string> origins_;
};

#endif
