/*
 * Makes test media on demand by running the ffmpeg tool through the shell, and counts packets with
 * ffprobe. A requested name is looked up in a table of arguments, and the result is kept in one
 * temporary folder, so later requests for it find it on disk. The tools' output goes to text files
 * in that same folder and is read back from there. Tool failures are reported as non-fatal gtest
 * failures, so the caller still gets a path or a map back.
 */
#include "TestMedia.h"

#include "orx/test/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

namespace testmedia {

namespace {

// Ends at the equals sign, so a recipe must continue it directly with the sample rate, as in
// "48000:duration=2".
const std::string kTone = "-f lavfi -i sine=frequency=440:sample_rate=";

// Arguments of the ffmpeg tool after its common options, by file name.
const std::map<std::string, std::string>& recipes()
{
    static const std::map<std::string, std::string> table = {
        // Key frames every 0.4 s, so seeks land on a known earlier frame.
        {"av.mp4", "-f lavfi -i testsrc=size=320x240:rate=25:duration=2 " + kTone +
                       "48000:duration=2 -c:v libx264 -g 10 -pix_fmt yuv420p -c:a aac -shortest"},
        {"two_audio.mov", "-f lavfi -i testsrc=size=160x120:rate=30:duration=1 " + kTone +
                              "48000:duration=1 -f lavfi -i sine=frequency=880:sample_rate=48000:duration=1 "
                              "-map 0 -map 1 -map 2 -c:v libx264 -pix_fmt yuv420p -c:a aac"},
        {"tone48.wav", kTone + "48000:duration=6 -ac 2 -c:a pcm_s16le"},
        {"tone48.m4a", kTone + "48000:duration=6 -ac 2 -c:a aac"},
        {"tone44.wav", kTone + "44100:duration=6 -ac 2 -c:a pcm_s16le"},
        {"tone.mp3", kTone + "44100:duration=3 -c:a libmp3lame"},
        {"mono.wav", kTone + "48000:duration=1 -c:a pcm_s16le"},
        {"three.wav", kTone + "48000:duration=1 -ac 3 -c:a pcm_s16le"},
        {"surround51.wav", kTone + "48000:duration=1 -af aformat=channel_layouts=5.1 -c:a pcm_s16le"},
        // Packets of 3 s each: longer than the two seconds the rings hold.
        {"long.mkv", kTone + "48000:duration=6 -ac 2 -af asetnsamples=n=144000 -c:a pcm_s16le"},
    };
    return table;
}

std::string quoted(const std::filesystem::path& p)
{
    return "'" + p.string() + "'";
}

// Made at the first use, removed at exit.
orx::test::TempFolder& folder()
{
    static orx::test::TempFolder f("ffmpeg_test");
    return f;
}

// Gives an empty string when the file cannot be opened.
std::string readText(const std::filesystem::path& p)
{
    std::ifstream in(p);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

} // namespace

std::filesystem::path file(const std::string& name)
{
    // Held for the whole call: tests ask for the same file from several threads, and a second
    // caller must wait until ffmpeg has finished rather than find a half-written file.
    static std::mutex lock;
    std::lock_guard<std::mutex> guard(lock);
    const auto path = folder().path() / name;
    if (std::filesystem::exists(path))
        return path;
    const auto recipe = recipes().find(name);
    if (recipe == recipes().end()) {
        ADD_FAILURE() << "no recipe for " << name;
        return path;
    }
    const std::string cmd = "ffmpeg -nostdin -hide_banner -loglevel error -y " + recipe->second + " " +
                            quoted(path) + " > " + quoted(folder().path() / "ffmpeg.log") + " 2>&1";
    if (std::system(cmd.c_str()) != 0)
        ADD_FAILURE() << "ffmpeg failed making " << name << ": " << readText(folder().path() / "ffmpeg.log");
    return path;
}

std::map<int, int64_t> probePacketCounts(const std::filesystem::path& path)
{
    const auto out = folder().path() / "probe.txt";
    // With p=0 the section name is left out, so each stream is a bare "index,packets" line.
    const std::string cmd = "ffprobe -v error -count_packets -show_entries stream=index,nb_read_packets -of csv=p=0 " +
                            quoted(path) + " > " + quoted(out);
    std::map<int, int64_t> counts;
    if (std::system(cmd.c_str()) != 0) {
        ADD_FAILURE() << "ffprobe failed on " << path;
        return counts;
    }
    std::istringstream lines(readText(out));
    std::string line;
    while (std::getline(lines, line)) {
        const size_t comma = line.find(',');
        // A line "0,50" becomes counts[0] = 50; lines without a comma are skipped.
        if (comma != std::string::npos)
            counts[std::stoi(line.substr(0, comma))] = std::stoll(line.substr(comma + 1));
    }
    return counts;
}

LogCapture::LogCapture() : orx::test::LogLines(folder().path() / "test.log") {}

} // namespace testmedia
