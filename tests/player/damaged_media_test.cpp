// Damaged files in the real player: HAP clips whose frame sections or
// sample sizes lie, a clip with flipped bits, one whose frames stop early,
// and a calibration file that is not one each give the operator a system
// message naming the file and what is wrong, in the status and on the info
// stream, once for every play of the cue; the next healthy cue's play takes
// it out of the status. And the ordinary days say nothing alarming: a clean start and
// the adding of an MP4 or MOV clip log no error line, and the audio
// libraries' complaints on a machine without sound cards or sound server
// come to the log as one line rather than to the player's output.
#include "PlayerProcess.h"
#include "ProjectJson.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>

namespace {

using namespace playertest;
using json = nlohmann::json;

class DamagedMedia : public PlayerProcess {
protected:
    void SetUp() override
    {
        PlayerProcess::SetUp();
        if (IsSkipped())
            return;
        if (plat::searchPath("ffmpeg").empty() || plat::searchPath("convert").empty())
            GTEST_SKIP() << "no ffmpeg or ImageMagick";
        fs::create_directories(data / "image");
        // A machine without sound cards or sound server, whatever this one
        // has: the audio libraries then complain at every look for devices.
        env.push_back(std::make_unique<plat_test::ScopedEnv>("ALSA_CONFIG_PATH", ORX_ALSA_NONE));
        env.push_back(std::make_unique<plat_test::ScopedEnv>("JACK_DEFAULT_SERVER", "orx-absent-damaged-media"));
        env.push_back(std::make_unique<plat_test::ScopedEnv>("JACK_NO_START_SERVER", "1"));
    }

    static void run(const std::vector<std::string>& argv)
    {
        int code = -1;
        plat::spawn(argv, plat_test::spawnOptions({}, &code));
        EXPECT_EQ(code, 0) << argv[0] << " " << argv.back();
    }
    // Two seconds of ffmpeg's test pattern; `audio` adds a tone.
    std::string encode(const std::string& name, const std::vector<std::string>& codec, bool audio = false)
    {
        const std::string path = (data / "image" / name).string();
        std::vector<std::string> argv{"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y",
                                      "-f", "lavfi", "-i", "testsrc2=s=320x240:r=30"};
        if (audio)
            argv.insert(argv.end(), {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000"});
        argv.insert(argv.end(), {"-t", "2"});
        argv.insert(argv.end(), codec.begin(), codec.end());
        argv.insert(argv.end(), {"-movflags", "+faststart", path});
        run(argv);
        return path;
    }
    // A HAP clip of uncompressed frames: each frame is one section with an
    // 8-byte header (its size in the last four bytes), and the container
    // gives every sample the same size.
    std::string plainHap(const std::string& name)
    {
        return encode(name, {"-c:v", "hap", "-format", "hap", "-chunks", "1", "-compressor", "none"});
    }
    static constexpr uint32_t kTextureBytes = 320 / 4 * 240 / 4 * 8;

    // Every frame's section says it holds twice the texture it holds.
    std::string sectionsThatLie()
    {
        const std::string path = plainHap("sections.mov");
        std::string bytes = readFile(path);
        const std::string header = std::string("\0\0\0\xAB", 4) + le32(kTextureBytes);
        size_t patched = 0;
        for (size_t at = bytes.find(header); at != std::string::npos; at = bytes.find(header, at + 8)) {
            bytes.replace(at + 4, 4, le32(kTextureBytes * 2));
            ++patched;
        }
        EXPECT_EQ(patched, 60u);
        writeFile(path, bytes);
        return path;
    }
    // The container says every sample is half as long as it is: each packet
    // holds half a frame, or the end of one and the start of the next.
    std::string samplesThatLie()
    {
        const std::string path = plainHap("samples.mov");
        std::string bytes = readFile(path);
        const size_t stsz = bytes.find("stsz");
        EXPECT_NE(stsz, std::string::npos);
        // version and flags, then the size every sample has.
        bytes.replace(stsz + 8, 4, be32((kTextureBytes + 8) / 2));
        writeFile(path, bytes);
        return path;
    }
    // The container sends the chunks of the second half of the clip's
    // samples past the end of the file: the frames stop early.
    std::string chunksPastTheEnd()
    {
        const std::string path = plainHap("chunks.mov");
        std::string bytes = readFile(path);
        const size_t stco = bytes.find("stco");
        EXPECT_NE(stco, std::string::npos);
        // version and flags, the count, then one offset a chunk.
        const uint32_t chunks = be32At(bytes, stco + 8);
        EXPECT_GE(chunks, 2u);
        for (uint32_t i = chunks / 2; i < chunks; ++i)
            bytes.replace(stco + 12 + 4 * i, 4, be32(0x7FFFFFF0));
        writeFile(path, bytes);
        return path;
    }
    // Snappy-compressed frames with a bit flipped every 3001 bytes of the
    // media data, as a failing disk leaves them.
    std::string flippedBits()
    {
        const std::string path = encode("flipped.mov", {"-c:v", "hap", "-format", "hap", "-chunks", "1"});
        std::string bytes = readFile(path);
        const size_t mdat = bytes.find("mdat");
        EXPECT_NE(mdat, std::string::npos);
        for (size_t i = mdat + 504; i < bytes.size(); i += 3001)
            bytes[i] = static_cast<char>(bytes[i] ^ 0x10);
        writeFile(path, bytes);
        return path;
    }
    static std::string le32(uint32_t v)
    {
        return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8 & 0xFF), static_cast<char>(v >> 16 & 0xFF),
                static_cast<char>(v >> 24)};
    }
    static uint32_t be32At(const std::string& bytes, size_t at)
    {
        uint32_t v = 0;
        for (size_t i = 0; i < 4 && at + i < bytes.size(); ++i)
            v = v << 8 | static_cast<uint8_t>(bytes[at + i]);
        return v;
    }
    static std::string be32(uint32_t v)
    {
        return {static_cast<char>(v >> 24), static_cast<char>(v >> 16 & 0xFF), static_cast<char>(v >> 8 & 0xFF),
                static_cast<char>(v & 0xFF)};
    }

    // A show of one playlist per cue, so that no cue's end plays another.
    void writeShow(const std::vector<json>& cues)
    {
        json project = projectJson(json::array());
        json lists = json::array();
        for (size_t i = 0; i < cues.size(); ++i) {
            json list = project["playlist"][0];
            list["uid"] = std::to_string((i + 1) * 10);
            list["name"] = "list " + std::to_string(i + 1);
            list["items"] = json::array({cues[i]});
            lists.push_back(list);
        }
        project["playlist"] = lists;
        writeFile(data / "project" / "project.kdn", project.dump());
    }

    // The tasks that name `file`.
    std::vector<std::string> tasksNaming(const std::string& file) const
    {
        std::vector<std::string> out;
        for (const std::string& t : tasks()) {
            if (t.find(file) != std::string::npos)
                out.push_back(t);
        }
        return out;
    }
    // The end events of the cue's plays so far.
    size_t ends(const std::string& uid) const
    {
        const std::vector<std::string> lines = log();
        return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
            return l.starts_with("Engine : msg_cb_media_end(" + uid + ")");
        }));
    }
    std::string sysMessage(int list) const
    {
        return curl("GET", "playlist/" + std::to_string(list) + "/info").value().value("sys_message", "");
    }
    std::vector<std::string> errorLines() const
    {
        std::vector<std::string> out;
        for (const std::string& line : log()) {
            if (line.starts_with("[ERROR]"))
                out.push_back(line);
        }
        return out;
    }
    std::vector<std::string> outputLinesWith(const std::string& text) const
    {
        std::vector<std::string> out;
        for (const std::string& line : splitLines(readFile(fs::path(home.str()) / "player.out"))) {
            if (line.find(text) != std::string::npos)
                out.push_back(line);
        }
        return out;
    }

};

TEST_F(DamagedMedia, EachDamagedFileIsNamedWithWhatIsWrongOncePerPlay)
{
    struct Case {
        std::string file;
        std::string target;
        std::string message; // the whole message, or how it begins (`prefix`)
        bool prefix;
    };
    const std::string target = "$[kalx]/[custom]/100,100,320,240";
    const std::string sections = sectionsThatLie();
    const std::string samples = samplesThatLie();
    const std::string flipped = flippedBits();
    const std::string chunks = chunksPastTheEnd();
    const std::string calibration = (data / "target" / "damaged.hzx").string();
    writeFile(calibration, "hzx 1\nchannel left\nrect 0 0 640\n");
    const std::string still = picture("red.png", {"-size", "320x240", "xc:red"});
    const std::string unreadableFrames = " cannot be decoded (its section sizes do not fit the frame)";
    const std::vector<Case> cases = {
        {sections, target, "The media file " + sections + " is damaged: the frame at 0.00 s" + unreadableFrames,
         false},
        {samples, target, "The media file " + samples + " is damaged: the frame at 0.00 s" + unreadableFrames,
         false},
        {flipped, target, "The media file " + flipped + " is damaged: the frame at ", true},
        {chunks, target, "The media file " + chunks + " is damaged: it ends at 0.90 s of its 2.00 s", false},
        {still, calibration, "Cannot open calibration (" + calibration + "): not a valid calibration file", false},
    };
    std::vector<json> cues;
    for (size_t i = 0; i < cases.size(); ++i)
        cues.push_back(cueJson({std::to_string((i + 1) * 10 + 1), cases[i].file, "30", cases[i].target}));
    // And a cue with nothing wrong.
    const int healthy = static_cast<int>(cases.size() + 1);
    cues.push_back(cueJson({std::to_string(healthy * 10 + 1), still, "30", target}));
    writeShow(cues);
    writeConfig();
    const plat::Pid pid = start({});
    ASSERT_TRUE(ready());
    if (!followInfo())
        GTEST_SKIP() << "python3-websockets is missing";

    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const int list = static_cast<int>(i + 1);
        const std::string uid = std::to_string(list * 10 + 1);
        const std::string named = c.target == target ? c.file : c.target;
        SCOPED_TRACE(named);
        const auto told = [&](const std::string& m) {
            return c.prefix ? m.starts_with(c.message) && m.size() > c.message.size() : m == c.message;
        };
        for (size_t play = 1; play <= 2; ++play) {
            ASSERT_EQ(post("playlist/" + std::to_string(list) + "/cue", {{"cmd", "play"}, {"uid", uid}}).status, 200);
            EXPECT_TRUE(waitFor([&] { return tasksNaming(named).size() >= play; }, 60)) << play;
            // The status says it as long as nothing newer is to be said.
            const std::string status = sysMessage(list);
            EXPECT_TRUE(told(status)) << status;
            if (c.target == target) {
                // The clip's play ends; a second play is a new play.
                EXPECT_TRUE(waitFor([&] { return ends(uid) >= play; }, 60));
            }
        }
        // Frames go on being refused after the first (a clip's play has
        // ended by now, each of its frames refused); the operator hears of
        // it once a play. A play of a uid no cue has is said on the same
        // stream after whatever those plays said.
        const std::string marker = "nothing-" + std::to_string(list);
        ASSERT_EQ(post("playlist/" + std::to_string(list) + "/cue", {{"cmd", "play"}, {"uid", marker}}).status, 200);
        EXPECT_TRUE(waitFor([&] { return !tasksNaming(marker).empty(); }, 60));
        const std::vector<std::string> said = tasksNaming(named);
        ASSERT_EQ(said.size(), 2u);
        for (const std::string& m : said)
            EXPECT_TRUE(told(m)) << m;
    }
    // A healthy cue's play takes the last fault out of the status: it is
    // not what the outputs show now.
    const size_t told = tasks().size();
    ASSERT_EQ(post("playlist/" + std::to_string(healthy) + "/cue",
                   {{"cmd", "play"}, {"uid", std::to_string(healthy * 10 + 1)}})
                  .status,
              200);
    EXPECT_TRUE(waitFor([&] { return sysMessage(healthy).empty(); }, 30)) << sysMessage(healthy);
    EXPECT_EQ(tasks().size(), told);
    EXPECT_TRUE(plat::isAlive(pid));
    ASSERT_TRUE(plat::terminate(pid));
    EXPECT_EQ(exitCode(pid), 0);
}

TEST_F(DamagedMedia, ACleanStartAndAddingClipsLogNoErrorAndTheAudioLibrariesSpeakOnce)
{
    const std::string mp4 = encode("clip.mp4", {"-c:v", "mpeg4", "-c:a", "aac"}, true);
    const std::string mov = encode("clip.mov", {"-c:v", "mpeg4"});
    writeConfig();
    const plat::Pid pid = start({});
    ASSERT_TRUE(ready());
    ASSERT_TRUE(served());
    ASSERT_EQ(curl("POST", "playlist/add").status, 200);
    for (const std::string& clip : {mp4, mov}) {
        const Reply r = post("playlist/1", {{"cmd", "add/media"}, {"ipos", ""}, {"filepath", clip}});
        EXPECT_EQ(r.status, 200) << r.body;
        EXPECT_FALSE(r.value().value("uid", "").empty()) << r.body;
    }
    EXPECT_EQ(errorLines(), std::vector<std::string>{});
    EXPECT_EQ(outputLinesWith("[ERROR]"), std::vector<std::string>{});
    // What the audio libraries had to say on this machine without sound
    // cards or sound server: one line of the log, nothing on the player's
    // output.
    for (const char* noise : {"ALSA lib ", "jack server", "Cannot connect to server"})
        EXPECT_EQ(outputLinesWith(noise), std::vector<std::string>{}) << noise;
    std::vector<std::string> summaries;
    for (const std::string& line : log()) {
        if (line.starts_with("Audio back-end: "))
            summaries.push_back(line);
    }
    ASSERT_EQ(summaries.size(), 1u);
    EXPECT_NE(summaries[0].find(" messages while starting audio (ALSA "), std::string::npos) << summaries[0];
    EXPECT_EQ(summaries[0].find("ALSA 0,"), std::string::npos) << summaries[0];
    EXPECT_EQ(summaries[0].find("JACK 0)"), std::string::npos) << summaries[0];
    ASSERT_TRUE(plat::terminate(pid));
    EXPECT_EQ(exitCode(pid), 0);
}

} // namespace
