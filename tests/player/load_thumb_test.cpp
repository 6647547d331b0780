// Project loads and thumbnails of the real player, driven by curl: a load
// of a file outside the project folder, of another kind or damaged is
// answered 400 while the playing cue goes on (in its status and on
// screen); a show saved under a name loads back by that name; every
// spelling of one media file's path shares one thumbnail, and files outside
// the show's folders get none.
#include "PlayerProcess.h"
#include "ProjectJson.h"

#include <nlohmann/json.hpp>

#include <cctype>
#include <string>
#include <vector>

namespace {

using namespace playertest;
using json = nlohmann::json;

constexpr const char* kTarget = "$[kalx]/[custom]/100,100,320,240";

// A query value as a browser sends it.
std::string urlEncoded(const std::string& text)
{
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' || c == '/') {
            out += ch;
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

class LoadThumb : public PlayerProcess {
protected:
    LoadThumb() : PlayerProcess({"curl", "convert"}) {}

    // A show of one still of `colour` (cue `uid`), shown for ten minutes.
    json stillShow(const std::string& uid, const std::string& colour)
    {
        const std::string still = picture(colour + ".png", {"-size", "160x120", "xc:" + colour});
        return projectJson(json::array({cueJson({uid, still, "600", kTarget})}));
    }

    // Starts the player on `show`, which plays its first cue at start-up.
    plat::Pid startPlaying(const json& show)
    {
        writeConfig("<startup><playlist>1</playlist><cue>1</cue></startup>");
        writeFile(data / "project" / "project.kdn", show.dump());
        const plat::Pid pid = start({});
        EXPECT_TRUE(ready());
        EXPECT_TRUE(served());
        return pid;
    }

    // Cue "11" plays, in its status and red on out0.
    bool redPlays(uintptr_t out) const
    {
        const json info = curl("GET", "playlist/1/info").value();
        return info.value("cue_uid", "") == "11" && info.value("status", "") == "play" &&
               colourOf(x11.pixel(out, 160, 120)) == Colour::red;
    }
};

} // namespace

TEST_F(LoadThumb, ALoadThatIsRefusedOrFailsLeavesTheCuePlaying)
{
    const json show = stillShow("11", "red");
    const json other = stillShow("21", "lime");
    const std::string otherText = other.dump();
    json wrongType = other;
    wrongType["playlist"][0]["items"][0]["width"] = "wide";
    writeFile(data / "elsewhere.kdn", otherText);
    writeFile(data / "project" / "show.json", otherText);
    writeFile(data / "project" / "truncated.kdn", otherText.substr(0, otherText.size() / 2));
    writeFile(data / "project" / "wrong_type.kdn", wrongType.dump());
    fs::create_symlink(data / "elsewhere.kdn", data / "project" / "alias.kdn");
    const plat::Pid pid = startPlaying(show);
    const uintptr_t out = output(pid);
    ASSERT_NE(out, 0u);
    ASSERT_TRUE(waitFor([&] { return redPlays(out); }, 15)) << std::hex << x11.pixel(out, 160, 120);

    const std::vector<std::string> refused = {
        "/etc/passwd",
        (data / "elsewhere.kdn").string(), // outside the project folder
        "../elsewhere.kdn",
        "alias.kdn",                       // a link out of it
        "show.json",                       // no project file's name
        "missing.kdn",
        "truncated.kdn",                   // damaged inside the project folder
        "wrong_type.kdn",
    };
    for (const std::string& path : refused)
        EXPECT_EQ(post("project/load", {{"path", path}}).status, 400) << path;

    // A load carried out would have stopped the cue once the GL thread took
    // it from its ring.
    ASSERT_TRUE(ringPassed("11", "600"));
    screenshot("load_refused");
    EXPECT_TRUE(redPlays(out)) << curl("GET", "playlist/1/info").body << " " << std::hex << x11.pixel(out, 160, 120);
    const json project = curl("GET", "project").value();
    EXPECT_EQ(project.value("name", ""), "project.kdn") << project.dump();
    EXPECT_EQ(project["playlist"][0]["items"][0].value("uid", ""), "11") << project.dump();
}

TEST_F(LoadThumb, AShowSavedUnderANameLoadsBackByThatName)
{
    const plat::Pid pid = startPlaying(stillShow("11", "red"));
    ASSERT_NE(output(pid), 0u);
    ASSERT_EQ(post("project/save", {{"path", "show2.kdn"}}).status, 200);
    EXPECT_TRUE(fs::exists(data / "project" / "show2.kdn"));
    ASSERT_EQ(post("project/update", {{"action", "audio_level"}, {"audio_level", "42"}}).status, 200);

    ASSERT_EQ(post("project/load", {{"path", "show2.kdn"}}).status, 200);
    json project;
    EXPECT_TRUE(waitFor([&] {
        project = curl("GET", "project").value();
        return project.value("name", "") == "show2.kdn";
    }, 15)) << project.dump();
    EXPECT_EQ(project.value("path", ""), (data / "project" / "show2.kdn").string());
    EXPECT_EQ(project.value("audio_level", ""), "100");
    EXPECT_EQ(project["playlist"][0]["items"][0].value("uid", ""), "11") << project.dump();
}

TEST_F(LoadThumb, EverySpellingOfAMediaFileSharesOneThumbnailAndOtherFilesGetNone)
{
    if (plat::searchPath("ffmpeg").empty())
        GTEST_SKIP() << "no ffmpeg program";
    writeConfig();
    picture("still.png", {"-size", "64x48", "xc:blue"});
    picture("outside.png", {"-size", "64x48", "xc:blue"});
    const fs::path outside = fs::path(home.str()) / "outside.png";
    fs::rename(data / "image" / "outside.png", outside);
    fs::create_directories(data / "image" / "sub");
    fs::create_directory_symlink(data / "image", data / "linked");
    fs::create_symlink(outside, data / "image" / "alias.png");
    const plat::Pid pid = start({});
    ASSERT_NE(pid, 0);
    ASSERT_TRUE(ready());
    ASSERT_TRUE(served());

    // Eight ways to the folder, each with 0 to 29 "./": 240 spellings.
    const std::string d = data.string();
    const std::vector<std::string> folders = {d + "/image/",  d + "//image//", d + "/./image/", d + "/image/sub/../",
                                              d + "/linked/", d + "/linked/sub/../", "", "sub/../"};
    size_t spellings = 0;
    for (const std::string& folder : folders) {
        for (int k = 0; k < 30; ++k) {
            std::string path = folder;
            for (int i = 0; i < k; ++i)
                path += "./";
            path += "still.png";
            const Reply r = curl("GET", "thumbnail?path=" + urlEncoded(path));
            EXPECT_EQ(r.status, 200) << path;
            EXPECT_EQ(r.body.rfind("\xFF\xD8", 0), 0u) << path;
            ++spellings;
        }
    }
    EXPECT_EQ(spellings, 240u);
    const auto thumbnails = [&] {
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(data / "thumbnails", ec))
            names.push_back(e.path().filename().string());
        return names;
    };
    EXPECT_EQ(thumbnails().size(), 1u);

    const std::string fallback = readFile(data / "default_thumbnail.jpg");
    ASSERT_FALSE(fallback.empty());
    for (const std::string& path : {outside.string(), (data / "image" / "alias.png").string(), d + "/../../outside.png",
                                    std::string("/etc/passwd")}) {
        const json gen = curl("GET", "thumbnail?gen=" + urlEncoded(path)).value();
        EXPECT_EQ(gen.value("imgpath", ""), (data / "default_thumbnail.jpg").string()) << path;
        const Reply picture = curl("GET", "thumbnail?path=" + urlEncoded(path));
        EXPECT_EQ(picture.status, 200) << path;
        EXPECT_TRUE(picture.body == fallback) << path;
    }
    EXPECT_EQ(thumbnails().size(), 1u);
}
