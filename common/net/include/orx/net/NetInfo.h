// Where the player and the service can be reached, as both programs
// answer it: the configured http_server entries, and each expanded into
// "address:port" texts of the player's and the service's port, an entry
// "*" standing for every IPv4 address of the host.
#pragma once

#include "orx/Config.h"
#include "orx/net/Instance.h"

#include <nlohmann/json.hpp>

#include <vector>

namespace orx::net {

// {"config": [{"addr", "orvanta_port", "service_port"}...], "orvanta":
// ["a:p"...], "service": ["a:p"...]}, entries and addresses in order; a
// member that gets no element is null.
nlohmann::json netInfoJson(const std::vector<Config::HttpServerAddr>& entries,
                           const std::vector<Instance::Address>& hostAddresses);

} // namespace orx::net
