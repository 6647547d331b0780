#include "StillTestSupport.h"

#include "media/proc/Proc_EMediaHandler.h"
#include "orx/test/TempFolder.h"
#include "orx/test/WaitUntil.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

namespace stilltest {

namespace {

// ffmpeg arguments after its common options, by file name. Odd sizes go
// through rgb24 first: the sources would round them to the chroma grid.
const std::map<std::string, std::string>& recipes()
{
    static const std::map<std::string, std::string> table = {
        // 1001 pixels wide: rows of 3003 bytes, a width GL's default
        // unpacking skews. Left 500 red, right 501 blue; full chroma.
        {"stripes.jpg", "-f lavfi -i color=c=red:s=500x64,format=rgb24,pad=1001:64:0:0:blue "
                        "-frames:v 1 -pix_fmt yuvj444p -q:v 1 -f image2"},
        {"small.JPG", "-f lavfi -i color=c=green:s=17x9,format=rgb24 -frames:v 1 -pix_fmt yuvj444p -f image2"},
        {"small.jpeg", "-f lavfi -i color=c=green:s=17x9,format=rgb24 -frames:v 1 -pix_fmt yuvj444p -f image2"},
        {"small.bmp", "-f lavfi -i color=c=green:s=17x9,format=rgb24 -frames:v 1 -f image2"},
        // 4×2: the left half opaque, the right half red at alpha 64 (8-bit)
        // or blue (16-bit without alpha).
        {"rgba.png", "-f lavfi -i \"nullsrc=s=4x2,format=rgba,geq=r=255:g=0:b=0:a='if(lt(X,2),255,64)'\" "
                     "-frames:v 1 -f image2"},
        {"deep48.png", "-f lavfi -i \"nullsrc=s=4x2,format=rgb48be,geq=r='if(lt(X,2),65535,0)':g=0:"
                       "b='if(lt(X,2),0,65535)'\" -frames:v 1 -f image2"},
        {"deep64.png", "-f lavfi -i \"nullsrc=s=4x2,format=rgba64be,geq=r=65535:g=0:b=0:"
                       "a='if(lt(X,2),65535,16448)'\" -frames:v 1 -f image2"},
        {"grey.png", "-f lavfi -i color=c=white:s=4x2,format=gray -frames:v 1 -f image2"},
        // Grey in each depth the codec delivers: the left half white and
        // opaque, the right half white at alpha 64 or black.
        {"grey16.png", "-f lavfi -i \"nullsrc=s=4x2,format=rgb48be,geq=r='if(lt(X,2),65535,0)':"
                       "g='if(lt(X,2),65535,0)':b='if(lt(X,2),65535,0)'\" -frames:v 1 -pix_fmt gray16be -f image2"},
        {"grey_alpha.png", "-f lavfi -i \"nullsrc=s=4x2,format=rgba,geq=r=255:g=255:b=255:a='if(lt(X,2),255,64)'\" "
                           "-frames:v 1 -pix_fmt ya8 -f image2"},
        {"grey_alpha16.png", "-f lavfi -i \"nullsrc=s=4x2,format=rgba64be,geq=r=65535:g=65535:b=65535:"
                             "a='if(lt(X,2),65535,16448)'\" -frames:v 1 -pix_fmt ya16be -f image2"},
        {"tone.wav", "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=3 -ac 2 -c:a pcm_s16le"},
    };
    return table;
}

std::string quoted(const std::filesystem::path& p)
{
    return "'" + p.string() + "'";
}

} // namespace

std::filesystem::path folder()
{
    static const orx::test::TempFolder f("still");
    return f.path();
}

std::filesystem::path file(const std::string& name)
{
    static std::mutex lock;
    std::lock_guard guard(lock);
    const auto path = folder() / name;
    if (std::filesystem::exists(path))
        return path;
    const auto recipe = recipes().find(name);
    if (recipe == recipes().end()) {
        ADD_FAILURE() << "no recipe for " << name;
        return path;
    }
    const auto log = folder() / "ffmpeg.log";
    const std::string cmd = "ffmpeg -nostdin -hide_banner -loglevel error -y " + recipe->second + " " + quoted(path) +
                            " > " + quoted(log) + " 2>&1";
    if (std::system(cmd.c_str()) != 0) {
        std::ifstream in(log);
        std::ostringstream text;
        text << in.rdbuf();
        ADD_FAILURE() << "ffmpeg failed making " << name << ": " << text.str();
    }
    return path;
}

bool waitUntil(const std::function<bool()>& cond, std::chrono::milliseconds limit)
{
    return orx::test::waitUntil(cond, limit);
}

StillEngine::StillEngine()
{
    engine.initMsgRing();
    engine.mediaManager.install(new mh::Proc_EMediaHandler);
    still = static_cast<mh::Still_EMediaHandler*>(engine.mediaManager.install(new mh::Still_EMediaHandler));
}

StillEngine::~StillEngine()
{
    // Every play worker ends before the engine goes: one left running would
    // post into the engine's ring after it was freed.
    EXPECT_TRUE(engine.mediaManager.endWorkers(std::chrono::seconds(30)));
}

mh::Still_EMedia* StillEngine::load(const std::filesystem::path& path, const std::string& audio)
{
    return static_cast<mh::Still_EMedia*>(engine.mediaManager.LoadFile("s1", path.string(), audio));
}

void StillEngine::frame()
{
    engine.mediaManager.glStep(orx::MediaTick{});
}

std::vector<Event> StillEngine::takeEvents()
{
    std::vector<Event> out;
    engine.drainMsgRing([&](mediatest::Posted& m) { out.push_back({m.code, m.uid, m.iPar[0]}); });
    return out;
}

bool StillEngine::logged(const std::string& line) const
{
    return lines.has(line);
}

size_t StillEngine::loggedTimes(const std::string& line) const
{
    return lines.count(line);
}

} // namespace stilltest
