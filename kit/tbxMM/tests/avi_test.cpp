/*
 * Checks the AVI writer by having ffprobe and ffmpeg read its files back, and the tool runners by
 * putting a shell script in the place of sox. The helpers build WAV images and sample data byte by
 * byte, so the expected result does not depend on the code under test. What ffmpeg decodes is
 * compared with the raw pixels and samples that went in. ffmpeg and ffprobe must be on the search
 * path. The last test talks to its script through small files, whose order of appearance tells how
 * far the script has got.
 */
#include "tbxMM/stgDibSection.h"
#include "tbxMM/tbxAvi.h"
#include "tbxMM/tbxUtilTools.h"
#include "orx/test/TempFolder.h"
#include "orx/test/WaitUntil.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Returns what the command prints on standard output. The exit status is dropped, so a command
// that fails shows up as missing text in the comparison that follows.
std::string run(const std::string& command)
{
    std::string out;
    if (std::FILE* p = popen(command.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
            out.append(buf, n);
        pclose(p);
    }
    return out;
}

// The hashes of a framemd5 listing, in order.
std::vector<std::string> hashes(const std::string& listing)
{
    // Keeps what follows the last comma, so frames are compared by content and not by time stamps.
    // Lines with '#' are the header.
    std::vector<std::string> out;
    std::istringstream in(listing);
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line[0] != '#')
            out.push_back(line.substr(line.rfind(',') + 1));
    return out;
}

std::string readAll(const std::filesystem::path& p)
{
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}

// Low byte first, as RIFF files want it, whatever the byte order of the machine.
void add16(std::string& s, uint16_t v)
{
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>(v >> 8);
}
// 0x12345678 becomes 78 56 34 12.
void add32(std::string& s, uint32_t v)
{
    add16(s, v & 0xFFFF);
    add16(s, v >> 16);
}

// A WAV file with chunks before, between and after the ones that matter.
std::string wav(uint32_t rate, const std::string& pcm)
{
    std::string body = "WAVE";
    body += "LIST";
    // The size leaves out the pad byte: a reader that adds just 5 lands one byte early and misses
    // the next chunk.
    add32(body, 5);
    body += std::string("INFO!", 5) + '\0';  // odd length: one pad byte
    body += "fmt ";
    add32(body, 16);
    add16(body, 1);
    add16(body, 2);
    add32(body, rate);
    // Bytes per second: two channels of 2 bytes make 4 per sample frame, so 8000 Hz gives 32000.
    add32(body, rate * 4);
    add16(body, 4);
    add16(body, 16);
    body += "fact";
    add32(body, 4);
    add32(body, static_cast<uint32_t>(pcm.size() / 4));
    body += "data";
    add32(body, static_cast<uint32_t>(pcm.size()));
    body += pcm;
    // A chunk after the sound, so a reader that takes everything up to the end of the file as
    // samples is found out.
    body += "junk";
    add32(body, 0);
    std::string out = "RIFF";
    // The RIFF size counts from "WAVE" on and leaves out its own 8 bytes of header.
    add32(out, static_cast<uint32_t>(body.size()));
    return out + body;
}

// One channel rises by 7 and the other falls by 3 per frame, so swapped, dropped or shifted
// samples change the bytes.
std::string tone(int frames)
{
    std::string pcm;
    for (int i = 0; i < frames; ++i) {
        add16(pcm, static_cast<uint16_t>(i * 7));
        add16(pcm, static_cast<uint16_t>(60000 - i * 3));
    }
    return pcm;
}

} // namespace

TEST(AviWriter, VideoAndAudioPlayBackAsWritten)
{
    orx::test::TempFolder tmp("tbxmm_avi");
    const std::string avi = (tmp / "out.avi").string(), raw = (tmp / "frames.bgr").string();
    WAVEFORMATEX wfx{1, 2, 8000, 32000, 4, 16, 0};
    // 40 ms per frame is the 25 frames per second that ffprobe must report.
    HAVI h = CreateAvi(avi.c_str(), 40, &wfx);
    ASSERT_NE(h, nullptr);
    std::ofstream frames(raw, std::ios::binary);
    for (int f = 0; f < 3; ++f) {
        CstgDibSection24 s;
        // Eight pixels of 3 bytes make rows of 24, a multiple of 4, so the bitmap has no padding
        // and can be written out as plain raw video.
        ASSERT_EQ(s.Create(8, 6), 0);
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 8; ++x)
                s.SetPixel(x, y, x * 30 + f, y * 40, f * 100);
        frames.write(reinterpret_cast<const char*>(s.m_bits), 8 * 6 * 3);
        EXPECT_EQ(AddAviFrame(h, s.m_bmp), AVIERR_OK);
    }
    // Flushes the raw frames to disk before ffmpeg reads them as the reference.
    frames.close();
    const std::string pcm = tone(8000);
    // The 32000 bytes go in as two uneven pieces, both whole sample frames, to show that they join
    // without a gap.
    EXPECT_EQ(AddAviAudio(h, pcm.data(), 12000), AVIERR_OK);
    EXPECT_EQ(AddAviAudio(h, pcm.data() + 12000, pcm.size() - 12000), AVIERR_OK);
    EXPECT_EQ(CloseAvi(h), AVIERR_OK);

    const std::string probe = run("ffprobe -v error -show_entries "
                                  "stream=codec_name,width,height,r_frame_rate,nb_frames,sample_rate,channels,duration "
                                  "-of default=noprint_wrappers=1 " + avi);
    // Three frames at 25 per second last 0.12 s.
    for (const char* want : {"codec_name=rawvideo", "width=8", "height=6", "r_frame_rate=25/1", "nb_frames=3",
                             "codec_name=pcm_s16le", "sample_rate=8000", "channels=2",
                             "duration=0.120000", "nb_frames=8000"})
        EXPECT_NE(probe.find(want), std::string::npos) << want << " in\n" << probe;
    // 8000 sample frames of two channels: counted once each, not per channel.
    const auto got = hashes(run("ffmpeg -v error -i " + avi + " -map 0:v -f framemd5 -"));
    const auto want = hashes(run("ffmpeg -v error -f rawvideo -pix_fmt bgr24 -s 8x6 -r 25 -i " + raw +
                                 " -f framemd5 -"));
    // Guards the comparison: if ffmpeg could not run, both lists would be empty and equal.
    ASSERT_EQ(want.size(), 3u);
    EXPECT_EQ(got, want);
    EXPECT_EQ(run("ffmpeg -v error -i " + avi + " -map 0:a -f s16le -"), pcm);
}

TEST(AviWriter, WavFilesAreWalkedChunkByChunk)
{
    orx::test::TempFolder tmp("tbxmm_avi");
    const std::string pcm = tone(400);
    const std::string image = wav(8000, pcm);
    tmp.write("in.wav", image);
    const std::string avi = (tmp / "wav.avi").string();
    // Created without a sound format, so the first WAV file supplies it.
    HAVI h = CreateAvi(avi.c_str(), 40, nullptr);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(AddAviAudio(h, pcm.data(), 4), AVIERR_BADFORMAT);  // no format yet
    EXPECT_EQ(AddAviWav(h, (tmp / "in.wav").c_str(), SND_FILENAME), AVIERR_OK);
    // No length is passed with the memory image, so the end has to come from the sizes in its
    // header.
    EXPECT_EQ(AddAviWav(h, image.data(), SND_MEMORY), AVIERR_OK);
    EXPECT_EQ(CloseAvi(h), AVIERR_OK);
    // Twice the bare samples, with nothing from the other chunks in between.
    EXPECT_EQ(run("ffmpeg -v error -i " + avi + " -map 0:a -f s16le -"), pcm + pcm);
}

TEST(AviWriter, RefusalsAndWhichOfThemStopTheFile)
{
    orx::test::TempFolder tmp("tbxmm_avi");
    const std::string avi = (tmp / "e.avi").string();
    WAVEFORMATEX wfx{1, 2, 8000, 32000, 4, 16, 0};
    HAVI h = CreateAvi(avi.c_str(), 40, &wfx);
    ASSERT_NE(h, nullptr);
    CstgDibSection32 s;
    ASSERT_EQ(s.Create(4, 4), 0);
    // Its 44100 Hz do not match the 8000 Hz the file was created with.
    const std::string other = wav(44100, tone(4));
    const std::string pcm = tone(4);
    EXPECT_EQ(AddAviAudio(h, pcm.data(), 3), AVIERR_BADPARAM);       // not whole sample frames
    EXPECT_EQ(AddAviAudio(h, pcm.data(), 6), AVIERR_BADPARAM);       // 16-bit, but not both channels
    EXPECT_EQ(AddAviAudio(h, nullptr, 4), AVIERR_BADPARAM);
    EXPECT_EQ(AddAviWav(h, other.data(), SND_MEMORY), AVIERR_BADFORMAT);
    EXPECT_EQ(AddAviWav(h, other.data(), 0x20004), AVIERR_BADFLAGS);
    EXPECT_EQ(AddAviWav(h, (tmp / "none.wav").c_str(), SND_FILENAME), AVIERR_FILEOPEN);
    EXPECT_EQ(AddAviFrame(h, s.m_bmp), AVIERR_ERROR);  // the failed open stopped the file
    // Closing still succeeds and is still needed after the file was stopped.
    EXPECT_EQ(CloseAvi(h), AVIERR_OK);

    h = CreateAvi(avi.c_str(), 40, &wfx);
    EXPECT_EQ(AddAviFrame(h, nullptr), AVIERR_BADPARAM);
    // The first frame written fixes the picture size at 4 by 4, which is why the 8 by 4 one is
    // refused further down.
    EXPECT_EQ(AddAviFrame(h, s.m_bmp), AVIERR_OK);
    EXPECT_EQ(SetAviVideoCompression(h, s.m_bmp, nullptr, false, nullptr), AVIERR_COMPRESSOR);
    CstgDibSection32 bigger;
    ASSERT_EQ(bigger.Create(8, 4), 0);
    EXPECT_EQ(AddAviFrame(h, bigger.m_bmp), AVIERR_BADFORMAT);
    EXPECT_EQ(AddAviAudio(h, pcm.data(), 3), AVIERR_BADPARAM);
    EXPECT_EQ(AddAviFrame(h, s.m_bmp), AVIERR_OK);  // refusals above did not stop it
    EXPECT_EQ(CloseAvi(h), AVIERR_OK);
    EXPECT_EQ(CloseAvi(nullptr), AVIERR_BADHANDLE);
    EXPECT_EQ(CreateAvi((tmp / "no/such/folder.avi").c_str(), 40, nullptr), nullptr);

    char buf[6];
    // The result is the full length of the message, 7, even though the 6 bytes hold just five
    // characters and the terminating zero. A null buffer of size 0 asks for the length alone.
    EXPECT_EQ(FormatAviMessage(0, buf, sizeof buf), 7u);
    EXPECT_STREQ(buf, "Succe");
    EXPECT_EQ(FormatAviMessage(0x12345, nullptr, 0), 23u);
    EXPECT_EQ(FormatAviMessage(AVIERR_ERROR, buf, sizeof buf), 12u);
}

TEST(ToolRunners, PassEveryPathWholeAndReportWhatFailed)
{
    orx::test::TempFolder tmp("tbxmm_tools");
    // A stand-in for the tool: writes its arguments one per line, then
    // waits until the test lets it end (or its folder is gone) and says so.
    tmp.write("bin/sox", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$0.args.tmp\"\n"
                         "mv \"$0.args.tmp\" \"$0.args\"\n"
                         "while [ ! -e \"$0.go\" ] && [ -e \"$0\" ]; do sleep 0.01; done\n"
                         ": > \"$0.ended\" 2>/dev/null\n");
    // Without the execute bit the script could not be started.
    chmod((tmp / "bin/sox").c_str(), 0755);
    const std::string folder = (tmp / "bin").string();
    // Blanks, both kinds of quotes and a dollar sign must reach the tool as one argument,
    // unexpanded. The file need not exist, since the script merely prints the name.
    const std::string src = (tmp / std::string(300, 'a')).string() + " it's \"quoted\" $HOME.wav";
    const std::string dst = (tmp / "out.wav").string();
    // Returning at all shows that the call did not wait, since the script cannot end before "go"
    // is there. The folder has its trailing slash here and lacks it in the next call.
    ASSERT_EQ(tbxUtil_SOX_ConvertFile((folder + "/").c_str(), src.c_str(), dst.c_str(), 0), 0);
    // Not waited for: the tool is still running (it waits for "go").
    const auto appears = [&](const char* name) {
        return orx::test::waitUntil([&] { return std::filesystem::exists(tmp / name); }, std::chrono::seconds(30));
    };
    // The script writes its list under another name and renames it, so once the file appears it is
    // complete.
    appears("bin/sox.args");
    std::ofstream(tmp / "bin/sox.go").put('x');
    EXPECT_EQ(readAll(tmp / "bin/sox.args"), src + "\n-r\n44100\n-b\n16\n-c\n2\n" + dst + "\n");
    // It holds this program's output open: the test goes on once it has ended,
    // or ctest would wait on a tool left looking for a file already removed.
    ASSERT_TRUE(appears("bin/sox.ended"));
    // Waited for: it has ended by the time the call returns.
    std::filesystem::remove(tmp / "bin/sox.args");
    // The "go" file is still there, so the script ends by itself this time. The list was removed
    // before, so finding it again proves that this call ran the tool to its end.
    EXPECT_EQ(tbxUtil_SOX_ConvertFile(folder.c_str(), "in.wav", dst.c_str(), 1), 0);
    EXPECT_TRUE(std::filesystem::exists(tmp / "bin/sox.args"));
    // No such tool, no such folder, a missing argument.
    EXPECT_EQ(tbxUtil_FFMPEG_CreateFile(folder.c_str(), "v.avi", "a.wav", dst.c_str(), 1), 0x10000000);
    // Fails even without waiting, because the tool could not be started at all.
    EXPECT_EQ(tbxUtil_SOX_ConvertFile((tmp / "nowhere").c_str(), "in.wav", dst.c_str(), 0), 0x10000000);
    EXPECT_EQ(tbxUtil_SOX_ConvertFile(folder.c_str(), nullptr, dst.c_str(), 0), 0x10000000);
}
