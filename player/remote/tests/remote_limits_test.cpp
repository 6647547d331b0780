// The caps on what one playlist request may bring.
#include "remote/RemoteLimits.h"

#include <gtest/gtest.h>

TEST(RemoteLimits, LongTextsAndLargeBodiesAreRefused)
{
    const std::string fits(orx::kMaxRemoteText, 'n');
    const std::string over(orx::kMaxRemoteText + 1, 'n');
    const std::pair<std::string, int> cases[] = {
        {R"({"cmd":"update","name":")" + fits + R"("})", 0},
        {R"({"cmd":"update","name":")" + over + R"("})", 400},
        {R"({"items":[{"filepath":")" + over + R"("}]})", 400},
        {R"({")" + over + R"(":1})", 400},
        {R"({"name":")" + std::string(orx::kMaxRemoteBody, 'n') + R"("})", 413},
        {"", 0},
        {"not json", 0},
    };
    for (const auto& [body, status] : cases) {
        SCOPED_TRACE(body.substr(0, 40));
        EXPECT_EQ(orx::remoteBodyRefusal(body), status);
    }
}

TEST(RemoteLimits, ADeeplyNestedBodyIsWalkedWithoutTheStack)
{
    const size_t depth = orx::kMaxRemoteBody / 2 - 1;
    const std::string nested = std::string(depth, '[') + std::string(depth, ']');
    EXPECT_EQ(orx::remoteBodyRefusal(nested), 0);
    const std::string deepText = std::string(1000, '[') + '"' + std::string(orx::kMaxRemoteText + 1, 'n') + '"' +
                                 std::string(1000, ']');
    EXPECT_EQ(orx::remoteBodyRefusal(deepText), 400);
}
