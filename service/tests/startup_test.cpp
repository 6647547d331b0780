/*
 * Checks the helpers that the service uses while it starts: the text of the tray tip, the choice
 * of the player's address, the scan of the command line and the filling of the work folder. Each
 * helper is called directly with inputs made up here, so no server, tray or player is needed.
 * Sleeping is passed in as a function, and the folder test works in a temporary folder.
 */
#include "Startup.h"

#include "orx/test/TempFolder.h"

#include <gtest/gtest.h>

#include <fstream>

namespace fs = std::filesystem;

namespace {

std::string readText(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace

TEST(ServiceStartup, TheTipListsListenersUntilItIsFullAndSaysWhenThereAreNone)
{
    using orx::svc::trayTip;
    EXPECT_EQ(trayTip("1.2.3.0", {}), "Orvanta Service 1.2.3.0\n<< Not serving comm >>");
    EXPECT_EQ(trayTip("1.2.3.0", {{"127.0.0.1", 8081}, {"10.0.0.2", 81}}),
              "Orvanta Service 1.2.3.0\n127.0.0.1:8081\n10.0.0.2:81\n");
    std::vector<orx::svc::Listener> many(20, {"192.168.100.200", 65000});
    const std::string tip = trayTip("1.2.3.0", many);
    EXPECT_LE(tip.size(), 127u);
    EXPECT_TRUE(tip.ends_with("more...")) << tip;
}

TEST(ServiceStartup, ThePlayerAddressIsTheFirstEntryThatYieldsOne)
{
    using orx::svc::playerAddress;
    using S = orx::Config::HttpServerAddr;
    EXPECT_EQ(playerAddress({}, {"192.168.1.5"}), "");
    EXPECT_EQ(playerAddress({S{"*", 80, 81}}, {"192.168.1.5", "10.0.0.9"}), "http://192.168.1.5:80");
    // The wildcard has no host to stand for and yields nothing, so the next entry is used, with
    // its player port 90 and not the service's 91.
    EXPECT_EQ(playerAddress({S{"*", 80, 81}, S{"10.1.1.1", 90, 91}}, {}), "http://10.1.1.1:90");
    EXPECT_EQ(playerAddress({S{"*", 80, 81}}, {}), "");
}

TEST(ServiceStartup, OnlyTheWaitOptionSleepsAndOnlyWithANumberAfterIt)
{
    struct Case {
        std::vector<std::string> args;
        std::vector<int> slept;
    };
    // The option is accepted in either case. As the last argument it does nothing, while text that
    // is no number and a negative one both count as 0, and the sleep is still called.
    const Case cases[] = {
        {{"-w", "2000"}, {2000}},
        {{"-W", "15", "-log"}, {15}},
        {{"-log", "x", "-w"}, {}},
        {{"-w", "abc"}, {0}},
        {{"-w", "-5", "-w", "7"}, {0, 7}},
    };
    for (const Case& c : cases) {
        std::vector<int> slept;
        orx::svc::scanArguments(c.args, [&](int ms) { slept.push_back(ms); });
        EXPECT_EQ(slept, c.slept) << c.args.size();
    }
}

TEST(ServiceStartup, TheWorkFolderGetsWhatIsMissingAndKeepsWhatIsThere)
{
    orx::test::TempFolder dir("svc");
    const fs::path deploy = dir.path() / "deploy", data = dir.path() / "data";
    fs::create_directories(deploy / "sub");
    std::ofstream(deploy / "config.xml") << "shipped";
    std::ofstream(deploy / "sub" / "file") << "shipped";
    fs::create_directories(data);
    // The two sides hold different text, so reading the file afterwards tells which one survived.
    std::ofstream(data / "config.xml") << "user";

    std::string why;
    ASSERT_TRUE(orx::svc::updateWorkFolder(deploy, data, &why)) << why;
    EXPECT_EQ(readText(data / "config.xml"), "user");
    EXPECT_EQ(readText(data / "sub" / "file"), "shipped");

    // Only the file goes and its folder stays, so the second call must look at single files and
    // not just at missing folders.
    fs::remove(data / "sub" / "file");
    ASSERT_TRUE(orx::svc::updateWorkFolder(deploy, data, &why));
    EXPECT_EQ(readText(data / "sub" / "file"), "shipped");

    EXPECT_FALSE(orx::svc::updateWorkFolder(dir.path() / "none", data, &why));
    EXPECT_FALSE(why.empty());
}
