/*
 * Builds the JSON description of the configured HTTP addresses, with the address:port pairs they
 * stand for; an entry "*" is expanded to one pair per host address.
 */
#include "orx/net/NetInfo.h"

#include <fmt/format.h>

#include <string>

namespace orx::net {

nlohmann::json netInfoJson(const std::vector<Config::HttpServerAddr>& entries,
                           const std::vector<Instance::Address>& hostAddresses)
{
    // push_back turns a null into an array, so a list that receives nothing stays null rather than
    // []: with no entries, all three are null.
    nlohmann::json config = nullptr, orvanta = nullptr, service = nullptr;
    for (const Config::HttpServerAddr& entry : entries) {
        config.push_back({{"addr", entry.ip}, {"orvanta_port", entry.orvanta_port}, {"service_port", entry.service_port}});
        const auto add = [&](const std::string& address) {
            orvanta.push_back(fmt::format("{}:{}", address, entry.orvanta_port));
            service.push_back(fmt::format("{}:{}", address, entry.service_port));
        };
        if (entry.ip != "*") {
            add(entry.ip);
            continue;
        }
        for (const Instance::Address& a : hostAddresses)
            add(a.ip);
    }
    return {{"config", std::move(config)}, {"orvanta", std::move(orvanta)}, {"service", std::move(service)}};
}

} // namespace orx::net
