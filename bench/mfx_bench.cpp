// Frames per second the media SDK reader delivers (decode plus the one
// pixel conversion, to HDYC and to RGBA) for 600 frames of 1080p H.264 and
// 300 of 4K HEVC, against FFmpeg's decoder and converter doing the same in
// this process with the same thread setting (0: as many as it likes, as
// the reader's decoder), rounds in turn, as rows of frames a second and
// processor time a frame. The goal is 0.8 or more of the yardstick's rate.
#include "mfx/mfx.h"

#include "AvDecode.h"
#include "SideBySide.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace mfx;

struct Clip {
    const char* name;
    const char* recipe;
};

const Clip kH264{"h264_1080.mp4", "-f lavfi -i testsrc2=size=1920x1080:rate=30:duration=20 "
                                   "-c:v libx264 -preset veryfast -pix_fmt yuv420p"};
const Clip kHevc{"hevc_4k.mkv", "-f lavfi -i testsrc2=size=3840x2160:rate=30:duration=10 "
                                "-c:v libx265 -preset ultrafast -pix_fmt yuv420p"};

fs::path folder()
{
    // Kept alive past the static destructors: the exit handler needs it.
    static const fs::path* dir = [] {
        char tmpl[] = "/tmp/mfx-bench-XXXXXX";
        if (!mkdtemp(tmpl))
            throw std::runtime_error("no temporary folder");
        auto* made = new fs::path(tmpl);
        std::atexit([] { fs::remove_all(folder()); });
        return made;
    }();
    return *dir;
}

const fs::path& file(const Clip& clip)
{
    static std::map<std::string, fs::path> made;
    auto it = made.find(clip.name);
    if (it != made.end())
        return it->second;
    const fs::path out = folder() / clip.name;
    const std::string cmd =
        std::string("ffmpeg -nostdin -v error -y ") + clip.recipe + " '" + out.string() + "' >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0)
        throw std::runtime_error(std::string("cannot make ") + clip.name);
    return made.emplace(clip.name, out).first->second;
}

// Every frame of the file through the reader, as fast as it decodes.
int readAll(const fs::path& path, uint32_t fcc)
{
    IReader* reader = nullptr;
    if (failed(mfxCreateInstance(&kCLSID_Reader, &kIID_IReader, reinterpret_cast<void**>(&reader))))
        throw std::runtime_error("no reader");
    int frames = 0;
    if (!failed(reader->ReaderOpen(path.c_str(), "pace=false"))) {
        AVProps props{};
        reader->AVPropsGet(&props);
        props.vid.fcc = fcc;
        for (;;) {
            IFrame* frame = nullptr;
            if (failed(reader->SourceFrameGet(&props, -1, -1, &frame, "pause=false")))
                break;
            FrameTime t{};
            frame->FrameTimeGet(&t);
            frame->Release();
            ++frames;
            if (t.flags & kFrameLast)
                break;
        }
    }
    reader->Release();
    return frames;
}

// The reader against FFmpeg's decoder and converter on the same file in
// this process, rounds in turn; the frames of the two must agree.
bool compare(const std::string& name, const Clip& clip, uint32_t fcc, AVPixelFormat same)
{
    const fs::path& path = file(clip);
    const int frames = bench::decodeFile(path, AV_PIX_FMT_NONE);
    // A pass that handled fewer frames than the file holds has failed.
    auto all = [&](int handled) { return handled == frames ? handled : 0; };
    if (frames <= 0 || readAll(path, fcc) != frames) {
        std::fprintf(stderr, "%s: the reader and FFmpeg disagree on the frames of %s\n", name.c_str(), clip.name);
        return false;
    }
    return bench::compareFrames(
        name, bench::roundsWanted(), [&] { return bench::timeRun([&] { return all(readAll(path, fcc)); }); },
        [&] { return bench::timeRun([&] { return all(bench::decodeFile(path, same)); }); });
}

} // namespace

int main()
{
    bool ok = true;
    ok = compare("sdk_reader_h264_1080p_hdyc_vs_ffmpeg", kH264, kFccHDYC, AV_PIX_FMT_UYVY422) && ok;
    ok = compare("sdk_reader_h264_1080p_rgba_vs_ffmpeg", kH264, kFccRGB32, AV_PIX_FMT_RGBA) && ok;
    ok = compare("sdk_reader_hevc_4k_hdyc_vs_ffmpeg", kHevc, kFccHDYC, AV_PIX_FMT_UYVY422) && ok;
    ok = compare("sdk_reader_hevc_4k_rgba_vs_ffmpeg", kHevc, kFccRGB32, AV_PIX_FMT_RGBA) && ok;
    return ok ? 0 : 1;
}
