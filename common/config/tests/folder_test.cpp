/*
 * Pins down when two folder paths count as the same and what Config's folder lists do with a
 * folder they already hold. The comparison cases come first; the list tests then expect the same
 * rule, so a listed folder spelled with other separators is found again. The last test covers the
 * choice of writable folders. Each test builds its own Config, so none depends on another.
 */
#include "orx/Config.h"
#include "orx/PathCompare.h"

#include <gtest/gtest.h>

namespace orx {
namespace {

using Folders = std::vector<std::filesystem::path>;

TEST(PathsEqual, ComparesComponentsWithEitherSeparator)
{
    struct Case {
        const char* a;
        const char* b;
        bool equal;
    };
    // A run of separators of either kind counts as one, so "/srv/\\/media" equals "\\srv\\media".
    // Letter case, a leading or trailing separator and a "." component all make a difference.
    const Case cases[] = {
        {"/srv/media", "/srv/media", true},
        {"/srv/media", "\\srv\\media", true},
        {"/srv//media", "/srv/media", true},
        {"/srv/\\/media", "\\srv\\media", true},
        {"//srv/media", "/srv/media", true},
        {"/srv/media/", "/srv/media//", true},
        {"", "", true},
        {"/srv/Media", "/srv/media", false},
        {"srv/media", "/srv/media", false},
        {"/srv/media/", "/srv/media", false},
        {"/srv/med", "/srv/media", false},
        {"/srv/media", "/srv/media/x", false},
        {"/srv/./media", "/srv/media", false},
        {"/", "", false},
    };
    for (const Case& k : cases) {
        // Compared both ways round, since a prefix such as "/srv/med" could pass in one order
        // alone.
        EXPECT_EQ(pathsEqual(k.a, k.b), k.equal) << k.a << " vs " << k.b;
        EXPECT_EQ(pathsEqual(k.b, k.a), k.equal) << k.b << " vs " << k.a;
    }
}

TEST(ConfigFolders, AddingAMediaFolderTwiceKeepsOneEntry)
{
    Config c;
    EXPECT_FALSE(c.addMediaFolder(""));
    EXPECT_TRUE(c.addMediaFolder("/srv/a"));
    EXPECT_TRUE(c.addMediaFolder("/srv/b"));
    // Adding a folder already listed still reports success, and the list keeps the first spelling.
    // Only the empty path is refused.
    EXPECT_TRUE(c.addMediaFolder("\\srv\\\\b"));
    EXPECT_EQ(c.mediaFolders, (Folders{"/srv/a", "/srv/b"}));
    EXPECT_EQ(c.findMediaFolder("/srv//b"), 1);
    EXPECT_EQ(c.findMediaFolder("/srv/B"), -1);
}

// Target and project folders share one rule; check it on both lists.
TEST(ConfigFolders, SettingAListedFolderChangesNothing)
{
    using Set = bool (Config::*)(const std::filesystem::path&);
    using Find = int32_t (Config::*)(const std::filesystem::path&) const;
    // Pointers to members let one loop run the same checks on both lists.
    struct List {
        const char* name;
        Folders Config::*folders;
        Set set;
        Find find;
    };
    const List lists[] = {
        {"target", &Config::targetFolders, &Config::setTargetFolder, &Config::findTargetFolder},
        {"project", &Config::projectFolders, &Config::setProjectFolder, &Config::findProjectFolder},
    };
    for (const List& l : lists) {
        SCOPED_TRACE(l.name);
        Config c;
        c.*l.folders = {"/srv/x", "/srv/t"};
        for (const char* same : {"/srv/t", "\\srv\\t", "/srv//t", "//srv\\\\t"}) {
            EXPECT_TRUE((c.*l.set)(same)) << same;
            EXPECT_EQ(c.*l.folders, (Folders{"/srv/x", "/srv/t"}));
            EXPECT_EQ((c.*l.find)(same), 1);
        }
        EXPECT_FALSE((c.*l.set)(""));
        EXPECT_EQ((c.*l.folders).size(), 2u);
        // "/srv/T" differs from "/srv/t" in case, so it is not listed, and setting it replaces the
        // whole list: two entries become one.
        EXPECT_TRUE((c.*l.set)("/srv/T"));
        EXPECT_EQ(c.*l.folders, (Folders{"/srv/T"}));
        EXPECT_EQ((c.*l.find)("/srv/t"), -1);
    }
}

// Without write folders in the file, peers write where a new config.xml
// puts media: the data folder's own media folders, whatever media folders
// were added since.
TEST(ConfigFolders, WritableFoldersAreTheWriteFoldersElseTheDataFoldersMediaFolders)
{
    Config c;
    // Neither "/" nor "/srv/a" may appear in the result below.
    c.mediaFolders = {"/", "/srv/a"};
    EXPECT_EQ(c.writableFolders("/data"), (Folders{"/data/video", "/data/image", "/data/audio"}));
    c.writeFolders = {"/srv/in"};
    EXPECT_EQ(c.writableFolders("/data"), (Folders{"/srv/in"}));
}

} // namespace
} // namespace orx
