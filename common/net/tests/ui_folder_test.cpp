// Which requests look for a file in the interface folder before their route.
#include "UiFolder.h"
#include "orx/test/TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>

using orx::net::http::UiFolder;

TEST(UiFolder, OnlyARouteSegmentTheFolderHoldsIsLookedFor)
{
    orx::test::TempFolder root("uifolder");
    root.write("ui/style.css", "body{}");
    root.write("ui/w/ok", "file");
    UiFolder folder;
    folder.set(root.str() + "/ui/");
    folder.setRouteHeads({"playlist", "w", "verbose", ".", ""});
    const std::pair<const char*, bool> cases[] = {
        {"playlist/1", false}, {"playlist", false}, {"verbose", false}, {"w/ok", true},
        // Not a route's segment, or one that names the folder itself.
        {"style.css", true},   {"nothing", true},   {"./playlist/1", true}, {"/playlist/1", true},
    };
    for (const auto& [path, expected] : cases)
        EXPECT_EQ(folder.mayHold(path), expected) << path;

    root.write("ui/playlist/1", "file");
    folder.changed();
    EXPECT_TRUE(folder.mayHold("playlist/1"));
    std::filesystem::remove_all(root.path() / "ui/playlist");
    folder.changed();
    EXPECT_FALSE(folder.mayHold("playlist/1"));
}
