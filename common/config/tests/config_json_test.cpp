/*
 * Checks the JSON that Config writes: whole documents against stored golden texts, lists that were
 * emptied, and merging into an object that already holds keys.
 */
#include "ConfigFixture.h"

#include <nlohmann/json.hpp>

namespace orx::test {
namespace {

std::string jsonOf(const Config& c)
{
    nlohmann::json j;
    EXPECT_TRUE(c.ToJson(j));
    return j.dump();
}

TEST(ConfigJson, MatchesTheGoldenViews)
{
    EXPECT_EQ(jsonOf(Config()), golden("default.json"));
    EXPECT_EQ(jsonOf(fullConfig()), golden("full.json"));
}

TEST(ConfigJson, EmptyListsAreLeftOutOrNull)
{
    Config c = fullConfig();
    c.mediaFolders.clear();
    c.projectFolders.clear();
    c.httpServer.clear();
    nlohmann::json j;
    c.ToJson(j);
    EXPECT_EQ(j["folders"].dump(), R"({"target":["/srv/targets"]})");
    // Looked at before the next line, because operator[] on a non-const json object inserts null
    // for a missing key, so is_null() alone would also pass without the key.
    EXPECT_TRUE(j.contains("http_server"));
    EXPECT_TRUE(j["http_server"].is_null());
}

TEST(ConfigJson, AddsToTheObjectItIsGiven)
{
    nlohmann::json j = {{"status", "ok"}, {"misc", {{"other", 1}}}};
    Config().ToJson(j);
    EXPECT_EQ(j["status"], "ok");
    EXPECT_EQ(j["misc"].dump(), R"({"launch_ui":0,"other":1})");
}

} // namespace
} // namespace orx::test
