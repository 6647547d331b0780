#include "tbx_64/CstFile.h"
#include "tbx_64/CstmLinearArray.h"
#include "tbx_64/appmsg.h"
#include "tbx_64/stString.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

TEST(Appmsg, LinesReachTheSinkCutAt4095)
{
    std::vector<std::string> lines;
    appmsgSink old = appmsgSetSink([](const char* l, void* u) { static_cast<std::vector<std::string>*>(u)->push_back(l); },
                                   &lines);
    appmsg("[ERROR] %s %d", "tbx_iProc", 7);
    appmsg("%s", std::string(5000, 'a').c_str());
    appmsg(nullptr);
    appmsgSetSink(old);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "[ERROR] tbx_iProc 7");
    EXPECT_EQ(lines[1].size(), 4095u);
}

TEST(CstFileTest, ReadsWholeFileAndRefusesFoldersAndMissingFiles)
{
    auto dir = std::filesystem::temp_directory_path() / ("cstfile_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
    std::filesystem::create_directories(dir);
    auto path = (dir / "data.bin").string();
    std::FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite("0123456789", 1, 10, f);
    std::fclose(f);

    CstFile file;
    ASSERT_EQ(file.OpenReadOnly(path.c_str()), 0);
    ASSERT_EQ(file.GetSize(), 10u);
    char buf[16] = {};
    EXPECT_EQ(file.Read(buf, 10), 10u);
    EXPECT_STREQ(buf, "0123456789");
    file.Close();

    EXPECT_NE(file.OpenReadOnly(dir.string().c_str()), 0);
    EXPECT_NE(file.OpenReadOnly((dir / "missing").string().c_str()), 0);
    EXPECT_EQ(file.GetSize(), 0u);
    CstFile never;  // destroying a file never opened is fine
    std::filesystem::remove_all(dir);
}

TEST(CstmLinearArrayTest, AppendsZeroedItemsAndKeepsThemAcrossGrowth)
{
    CstmLinearArray a(sizeof(void*), 0);
    std::vector<int> values(100);
    for (int& v : values) {
        void** slot = static_cast<void**>(a.laAdd(1, 1));
        ASSERT_NE(slot, nullptr);
        EXPECT_EQ(*slot, nullptr);
        *slot = &v;
    }
    EXPECT_EQ(a.count, 100u);
    for (size_t i = 0; i < values.size(); ++i)
        EXPECT_EQ(*static_cast<void**>(a.laGetAddress(i)), &values[i]);
    EXPECT_EQ(a.laGetAddress(100), nullptr);
    a.laDeleteAll();
    EXPECT_EQ(a.count, 0u);
    EXPECT_EQ(a.laGetAddress(0), nullptr);
}

TEST(StString, FileExtension)
{
    struct Case {
        const char* path;
        const char* ext;
    } cases[] = {
        {"shader.frag.glsl", "glsl"}, {"C:\\media\\clip.MOV", "MOV"}, {"noext", ""},
        {"folder.d/file", ""},        {".ect", "ect"},                 {"trailing.", ""},
    };
    for (const Case& c : cases) {
        char ext[32] = "junk";
        EXPECT_STREQ(stGetFileExtension(ext, c.path), c.ext) << c.path;
    }
    char ext[32];
    EXPECT_STREQ(stGetFileExtension(ext, ("a." + std::string(40, 'e')).c_str()), std::string(31, 'e').c_str());
    char copy[8];
    EXPECT_STREQ(stConvertTCHARtoCHAR(copy, "abc"), "abc");
}
