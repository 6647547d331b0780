// The program's view of the host's network: its name, its IPv4 addresses
// (what the address setting "*" expands to) and its network adapters.
//
// There is no network stack to start on this platform; init and destroy
// keep the start and end of the program's use of the network visible in
// the log and in the `initialised` flag.
#pragma once

#include "tb/log.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace orx::net {

class Instance : public tb::log::Obj {
public:
    struct Address {
        int family = 2;
        std::string ip;   // dotted text
        std::string mask; // dotted text; empty for host addresses
    };

    struct Adapter {
        std::string name;
        std::string description;
        std::vector<uint8_t> hardwareAddress;
        int type = 0; // as the system reports it
        std::vector<Address> ipAddresses;
        std::vector<Address> gateways;
        std::vector<Address> dhcpServers;
    };

    const char* logObjName() const override;

    // Reads the host name, every IPv4 address of the host's interfaces in
    // the system's order, and the adapters. Once, before any network thread
    // starts; the lists are only read afterwards.
    bool init();
    // Clears `initialised`; "Not initialized" when it was not set.
    void destroy();

    // Bit 0: init has run.
    std::atomic<uint64_t> initialised{0};
    std::string hostName;
    std::vector<Address> addresses;
    std::vector<Adapter> adapters;
};

} // namespace orx::net
