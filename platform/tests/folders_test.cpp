/*
 * Checks where plat finds the running program and the user's documents. The documents test points
 * HOME at a temporary folder, writes one user-dirs.dirs after another and compares the answers,
 * then changes XDG_CONFIG_HOME and HOME in turn.
 */
#include "plat/folders.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <fstream>

using plat_test::ScopedEnv;
using plat_test::TempFolder;

TEST(Folders, ProgramPathIsThisProgramInItsFolder)
{
    const std::string path = plat::programPath();
    // ORX_TEST_PROGRAM must be a string literal, since it is joined to the "/" at compile time.
    EXPECT_TRUE(path.ends_with("/" ORX_TEST_PROGRAM)) << path;
    EXPECT_EQ(plat::programFolder() + "/" ORX_TEST_PROGRAM, path);
}

TEST(Folders, DocumentsFollowUserDirsElseHomeDocuments)
{
    TempFolder home;
    ScopedEnv homeVar("HOME", home.str().c_str());
    ScopedEnv noConfigHome("XDG_CONFIG_HOME", nullptr);
    std::filesystem::create_directories(home / ".config");
    struct Case {
        const char* userDirs;  // null: no file
        std::string expected;
    };
    // A relative path or a longer name such as $HOMEWORK falls back to Documents, a trailing slash
    // is dropped, and the last of two lines wins.
    const Case cases[] = {
        {nullptr, home / "Documents"},
        {"XDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n", home / "Papers"},
        {"# comment\nXDG_DESKTOP_DIR=\"$HOME/Desk\"\n  XDG_DOCUMENTS_DIR=\"/srv/docs/\"\n", "/srv/docs"},
        {"XDG_DOCUMENTS_DIR=\"$HOME/My \\\"Files\\\"\"\n", home / "My \"Files\""},
        {"XDG_DOCUMENTS_DIR=\"$HOME\"\n", home.str()},
        {"XDG_DOCUMENTS_DIR=\"relative/docs\"\n", home / "Documents"},
        {"XDG_DOCUMENTS_DIR=\"$HOMEWORK\"\n", home / "Documents"},
        {"XDG_DOCUMENTS_DIR=\"$HOME/A\"\nXDG_DOCUMENTS_DIR=\"$HOME/B\"\n", home / "B"},
    };
    for (const Case& c : cases) {
        std::filesystem::remove(home / ".config/user-dirs.dirs");
        // The unnamed stream closes at the end of the statement, so the text is written before the
        // folder is asked for.
        if (c.userDirs)
            std::ofstream(home / ".config/user-dirs.dirs") << c.userDirs;
        EXPECT_EQ(plat::documentsFolder(), c.expected) << (c.userDirs ? c.userDirs : "(no file)");
    }

    TempFolder config;
    std::ofstream(config / "user-dirs.dirs") << "XDG_DOCUMENTS_DIR=\"$HOME/Elsewhere\"\n";
    // The last case's file is still in .config, so "Elsewhere" shows that this variable goes
    // first.
    ScopedEnv configHome("XDG_CONFIG_HOME", config.str().c_str());
    EXPECT_EQ(plat::documentsFolder(), home / "Elsewhere");

    ScopedEnv noHome("HOME", nullptr);
    EXPECT_EQ(plat::documentsFolder(), "");
}
