#include "Clips.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>

namespace clips {
namespace {

const std::map<std::string, std::string> kRecipes = {
    {"av.mp4", "-f lavfi -i testsrc2=size=320x240:rate=25:duration=2 "
               "-f lavfi -i sine=frequency=1000:sample_rate=48000:duration=2 "
               "-c:v libx264 -pix_fmt yuv420p -g 10 -c:a aac -shortest"},
    // White on frame 12 of every 25 and black otherwise, with a beep on
    // exactly those frames' 40 ms.
    {"flash.mp4", "-f lavfi -i nullsrc=size=64x48:rate=25:duration=4,format=gray,"
                  "geq=lum='if(eq(mod(N\\,25)\\,12)\\,255\\,0)' "
                  "-f lavfi -i aevalsrc='if(eq(mod(floor(t*25)\\,25)\\,12)\\,0.8*sin(2*PI*1000*t)\\,0)'"
                  ":s=48000:d=4 -c:v libx264 -pix_fmt yuv420p -g 25 -c:a aac -b:a 192k -shortest"},
    {"fast.mp4", "-f lavfi -i testsrc2=size=64x48:rate=100:duration=1 -c:v libx264 -pix_fmt yuv420p"},
    {"hevc.mkv", "-f lavfi -i testsrc2=size=320x240:rate=30:duration=1 -c:v libx265 -pix_fmt yuv420p"},
    {"prores10.mov", "-f lavfi -i testsrc2=size=320x240:rate=25:duration=1 -c:v prores_ks "
                     "-pix_fmt yuv422p10le"},
    {"mpeg2.ts", "-f lavfi -i testsrc2=size=320x240:rate=25:duration=1 -c:v mpeg2video -q:v 2"},
    {"odd.mkv", "-f lavfi -i testsrc2=size=162x120:rate=25:duration=1 -vf format=yuv444p,crop=161:120:0:0 -c:v ffv1"},
    {"rgb.mkv", "-f lavfi -i testsrc2=size=160x120:rate=25:duration=1 -c:v ffv1 -pix_fmt bgr0"},
    // Wider than 4096 pixels: projectors side by side, an LED wall.
    {"wide4098.mp4", "-f lavfi -i testsrc2=size=4098x360:rate=25:duration=1 -c:v libx264 -preset ultrafast "
                     "-pix_fmt yuv420p"},
    {"wide5760.mp4", "-f lavfi -i testsrc2=size=5760x1080:rate=25:duration=1 -c:v libx264 -preset ultrafast "
                     "-pix_fmt yuv420p"},
    // Its sound runs on for three seconds after its picture.
    {"longsound.mp4", "-f lavfi -i testsrc2=size=320x240:rate=25:duration=2 "
                      "-f lavfi -i sine=frequency=1000:sample_rate=48000:duration=5 "
                      "-c:v libx264 -pix_fmt yuv420p -c:a aac"},
};

std::filesystem::path folder()
{
    // Kept alive past the static destructors: the exit handler needs it.
    static const std::filesystem::path* dir = [] {
        char tmpl[] = "/tmp/mfx-clips-XXXXXX";
        auto* d = new std::filesystem::path(mkdtemp(tmpl));
        std::atexit([] { std::filesystem::remove_all(folder()); });
        return d;
    }();
    return *dir;
}

bool run(const std::string& cmd)
{
    return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0;
}

} // namespace

std::filesystem::path file(const std::string& name)
{
    static std::recursive_mutex lock;
    std::lock_guard<std::recursive_mutex> hold(lock);
    std::filesystem::path out = folder() / name;
    if (std::filesystem::exists(out))
        return out;
    auto it = kRecipes.find(name);
    if (it != kRecipes.end()) {
        EXPECT_TRUE(run("ffmpeg -nostdin -v error -y " + it->second + " '" + out.string() + "'")) << name;
    } else if (name == "noise.mp4") {
        std::ofstream f(out, std::ios::binary);
        for (int i = 0; i < 65536; ++i)
            f.put(char((i * 7919 + 13) % 251));
    } else if (name == "huge.y4m" || name == "wide.y4m") {
        // A header that claims a picture no one could allocate, and one
        // FFmpeg takes but that exceeds what we upload.
        std::ofstream f(out, std::ios::binary);
        f << (name == "huge.y4m" ? "YUV4MPEG2 W100000 H100000" : "YUV4MPEG2 W20000 H16")
          << " F25:1 Ip A1:1 C420jpeg\nFRAME\n";
    } else if (name == "no-moov.mp4") {
        // The tool writes the index at the end: cutting the file loses it.
        std::filesystem::path whole = file("av.mp4");
        std::filesystem::copy_file(whole, out);
        std::filesystem::resize_file(out, std::filesystem::file_size(whole) / 2);
    } else {
        ADD_FAILURE() << "no recipe for " << name;
    }
    return out;
}

std::vector<uint8_t> toolFrame(const std::string& name, int index, const std::string& pixfmt)
{
    std::filesystem::path in = file(name);
    std::filesystem::path raw = folder() / (name + "." + std::to_string(index) + "." + pixfmt);
    EXPECT_TRUE(run("ffmpeg -nostdin -v error -y -i '" + in.string() + "' -vf 'select=eq(n\\," +
                    std::to_string(index) + ")' -frames:v 1 -f rawvideo -pix_fmt " + pixfmt + " '" +
                    raw.string() + "'"));
    std::ifstream f(raw, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

} // namespace clips
