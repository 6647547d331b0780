// The host's network as the player reads it, in a network namespace of its
// own so that the machine the tests run on does not matter: two interfaces
// with known addresses, masks and a default route, then the network
// information route over HTTP on one of those addresses.
//
// The test starts itself again inside the namespace (unshare -rn), where
// ORX_NETNS_TEST is set; the outer run only checks that the inner one
// passed.
#include "FakeShowHost.h"
#include "LoopbackClient.h"

#include "orx/net/Instance.h"
#include "orx/net/http/Server.h"
#include "orx/test/LogLines.h"
#include "remote/SystemRoutes.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// Dummy interfaces where the kernel has them, else empty bridges, which
// carry addresses the same way.
constexpr const char* kSetUp =
    "set -e; mk() { ip link add \"$1\" type dummy 2>/dev/null || ip link add \"$1\" type bridge; }; "
    "mk orx0; mk orx1; ip addr add 10.11.0.5/24 dev orx0; ip addr add 10.12.0.7/16 dev orx1; "
    "ip link set lo up; ip link set orx0 up; ip link set orx1 up; ip route add default via 10.11.0.1; "
    "ORX_NETNS_TEST=1 exec \"$0\" --gtest_filter=\"$1\"";

bool inNamespace() { return std::getenv("ORX_NETNS_TEST") != nullptr; }

const orx::net::Instance::Adapter* adapter(const orx::net::Instance& instance, const std::string& name)
{
    for (const auto& a : instance.adapters)
        if (a.name == name)
            return &a;
    return nullptr;
}

// A reply read from a server on an address of the namespace.
std::string get(const std::string& address, int port, const std::string& target)
{
    const nettest::RunResult r =
        nettest::run({"curl", "-s", "-m", "10", "-i", "http://" + address + ":" + std::to_string(port) + "/" + target});
    return r.output;
}

TEST(NetworkNamespace, TheRouteShowsTheInterfacesOfItsNamespaceExactly)
{
    if (!inNamespace()) {
        if (nettest::run({"sh", "-c", "command -v unshare && command -v ip && command -v curl"}).exitCode != 0)
            GTEST_SKIP() << "unshare, ip or curl is missing";
        if (nettest::run({"unshare", "-rn", "true"}).exitCode != 0)
            GTEST_SKIP() << "no network namespaces for this user";
        const nettest::RunResult inner =
            nettest::run({"unshare", "-rn", "sh", "-c", kSetUp, std::filesystem::read_symlink("/proc/self/exe").string(),
                          "NetworkNamespace.TheRouteShowsTheInterfacesOfItsNamespaceExactly"});
        EXPECT_EQ(inner.exitCode, 0) << inner.output;
        EXPECT_NE(inner.output.find("[  PASSED  ] 1 test"), std::string::npos) << inner.output;
        return;
    }

    orx::test::LogLines lines;
    orx::net::Instance instance;
    ASSERT_TRUE(instance.init());
    std::vector<std::string> addresses;
    for (const auto& a : instance.addresses)
        addresses.push_back(a.ip);
    EXPECT_EQ(addresses, (std::vector<std::string>{"127.0.0.1", "10.11.0.5", "10.12.0.7"}));

    const auto* first = adapter(instance, "orx0");
    const auto* second = adapter(instance, "orx1");
    ASSERT_TRUE(first && second);
    ASSERT_EQ(first->ipAddresses.size(), 1u);
    EXPECT_EQ(first->ipAddresses[0].ip, "10.11.0.5");
    EXPECT_EQ(first->ipAddresses[0].mask, "255.255.255.0");
    ASSERT_EQ(second->ipAddresses.size(), 1u);
    EXPECT_EQ(second->ipAddresses[0].mask, "255.255.0.0");
    ASSERT_EQ(first->gateways.size(), 1u);
    EXPECT_EQ(first->gateways[0].ip, "10.11.0.1");
    EXPECT_TRUE(second->gateways.empty());
    EXPECT_EQ(first->hardwareAddress.size(), 6u);

    remotetest::FakeShowHost host;
    {
        const orx::ShowLock held(host.show);
        held.config().httpServer = {{"*", 80, 81}, {"10.20.0.1", 8080, 8081}};
    }
    orx::net::http::Server server;
    server.set("orvanta", "./", 2, {});
    server.routePrefix("GET", "net/", [&](orx::net::http::Conn& c) { return orx::route::getNet(host, instance, c); });
    // Nothing else lives in this namespace: any port is free.
    ASSERT_TRUE(server.start("10.12.0.7", 8123));
    const std::string reply = get("10.12.0.7", 8123, "net/info");
    EXPECT_NE(reply.find("\r\n\r\n"
                         R"({"config":[{"addr":"*","orvanta_port":80,"service_port":81},)"
                         R"({"addr":"10.20.0.1","orvanta_port":8080,"service_port":8081}],)"
                         R"("orvanta":["127.0.0.1:80","10.11.0.5:80","10.12.0.7:80","10.20.0.1:8080"],)"
                         R"("service":["127.0.0.1:81","10.11.0.5:81","10.12.0.7:81","10.20.0.1:8081"]})"),
              std::string::npos)
        << reply;
    server.stop();
}

} // namespace
