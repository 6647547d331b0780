// The host description: with Socket.cpp the only code that includes the
// system's network headers.
#include "orx/net/Instance.h"

#include "NetError.h"
#include "orx/net/Socket.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <netpacket/packet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace orx::net {

namespace {

// The kernel's routing table; gateways are what the system knows of them
// without asking a DHCP client.
constexpr const char* kRouteTable = "/proc/net/route";
// Tested against the table's flags column, which is printed in hex: 0003 has this bit and names a
// gateway, 0001 does not.
constexpr unsigned kRouteGatewayFlag = 0x2;

// Empty for a null address or one that is not IPv4, so an interface without a netmask gets an
// empty mask text.
std::string dotted(const sockaddr* sa)
{
    if (!sa || sa->sa_family != AF_INET)
        return {};
    return ipText(ntohl(reinterpret_cast<const sockaddr_in*>(sa)->sin_addr.s_addr));
}

// The system lists an interface once per address, so the entries of one name are gathered into one
// adapter here. The reference holds only until the next call, whose push_back may move the
// vector's elements.
Instance::Adapter& adapterNamed(std::vector<Instance::Adapter>& adapters, const std::string& name)
{
    auto it = std::find_if(adapters.begin(), adapters.end(), [&](const auto& a) { return a.name == name; });
    if (it != adapters.end())
        return *it;
    adapters.push_back({});
    adapters.back().name = name;
    return adapters.back();
}

// The table's addresses are the kernel's 32-bit words printed in hex, in
// network byte order as they sit in memory.
std::string routeAddress(const std::string& hex)
{
    const auto word = static_cast<uint32_t>(std::strtoul(hex.c_str(), nullptr, 16));
    return ipText(ntohl(word));
}

// Adds to adapters already listed and creates none: a route of an unknown interface is dropped.
// When the table cannot be opened, both reads fail and the adapters simply have no gateways.
void readGateways(std::vector<Instance::Adapter>& adapters)
{
    std::ifstream in(kRouteTable);
    std::string line;
    std::getline(in, line); // column names
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string iface, destination, gateway, flags, refCount, use, metric, mask;
        if (!(fields >> iface >> destination >> gateway >> flags >> refCount >> use >> metric >> mask))
            continue;
        if ((std::strtoul(flags.c_str(), nullptr, 16) & kRouteGatewayFlag) == 0)
            continue;
        for (auto& a : adapters)
            if (a.name == iface)
                a.gateways.push_back({2, routeAddress(gateway), routeAddress(mask)});
    }
}

} // namespace

const char* Instance::logObjName() const
{
    return "orx::net::Instance";
}

bool Instance::init()
{
    ScopeLog sl(this, "init()");
    hostName.clear();
    addresses.clear();
    adapters.clear();

    // One byte longer than the size passed on and zeroed, so a name cut at 256 bytes without a
    // terminator still ends.
    char host[257] = {};
    if (gethostname(host, 256) != 0)
        detail::netCallFailed("gethostname()", errno);
    hostName = host;
    log("hostname=[%s]", hostName.c_str());

    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        detail::netCallFailed("getifaddrs()", errno);
        // Without an interface list the object still counts as initialised, with the lists left
        // empty, and destroy accepts it.
        initialised.fetch_or(1);
        return true;
    }
    for (const ifaddrs* i = list; i; i = i->ifa_next) {
        if (!i->ifa_addr || !i->ifa_name)
            continue;
        Adapter& adapter = adapterNamed(adapters, i->ifa_name);
        if (i->ifa_addr->sa_family == AF_PACKET) {
            const auto* ll = reinterpret_cast<const sockaddr_ll*>(i->ifa_addr);
            adapter.type = ll->sll_hatype;
            // sll_addr has room for 8 bytes, while sll_halen may announce a longer address; the
            // cap keeps the copy inside the array.
            adapter.hardwareAddress.assign(ll->sll_addr, ll->sll_addr + std::min<size_t>(ll->sll_halen, 8));
        } else if (i->ifa_addr->sa_family == AF_INET) {
            const std::string ip = dotted(i->ifa_addr);
            addresses.push_back({2, ip, {}});
            log("Addr=[%s]", ip.c_str());
            adapter.ipAddresses.push_back({2, ip, dotted(i->ifa_netmask)});
        }
    }
    // The adapters hold copies of every text and byte taken from the list, so nothing points into
    // it any more.
    freeifaddrs(list);
    // Interfaces with nothing but an address of another family describe no
    // adapter of ours.
    adapters.erase(std::remove_if(adapters.begin(), adapters.end(),
                                  [](const Adapter& a) { return a.hardwareAddress.empty() && a.ipAddresses.empty() && a.type == 0; }),
                   adapters.end());
    readGateways(adapters);

    log("%s", "");
    for (size_t n = 0; n < adapters.size(); ++n) {
        const Adapter& a = adapters[n];
        // Six bytes are always printed: a shorter address is filled up with zeros, a longer one is
        // cut in the log only.
        uint8_t hw[6] = {};
        std::copy_n(a.hardwareAddress.begin(), std::min<size_t>(6, a.hardwareAddress.size()), hw);
        log("Adapter (%2d) %02X-%02X-%02X-%02X-%02X-%02X [%s] (%s)", static_cast<int>(n), hw[0], hw[1], hw[2],
            hw[3], hw[4], hw[5], a.description.c_str(), a.name.c_str());
        for (const Address& ip : a.ipAddresses)
            if (!ip.ip.empty() && ip.ip[0] != '0')
                log("             IP=%s (mask=%s)", ip.ip.c_str(), ip.mask.c_str());
    }
    initialised.fetch_or(1);
    return true;
}

void Instance::destroy()
{
    ScopeLog sl(this, "destroy()");
    // fetch_and returns the bits as they were, so testing and clearing are one atomic step and
    // only the first of two calls finds the bit set. The gathered lists stay as they are until the
    // next init clears them.
    if ((initialised.fetch_and(~uint64_t{1}) & 1) == 0)
        error("Not initialized");
}

} // namespace orx::net
