#pragma once
// Where the remote-control server's DNS-SD advertisement stands, as the application shows it.
#include <string>

namespace ombry {

struct AdvertiseStatus {
    enum class Kind { registered, failed, starting, blocked };
    Kind kind = Kind::starting;
    std::string name;  // registered
    int code = 0;      // failed: the discovery service's error code
    // The code of a failure because the system's discovery service (avahi-daemon) is not running.
    static constexpr int serviceNotRunning = -26;
    bool operator==(const AdvertiseStatus&) const = default;
};

}  // namespace ombry
