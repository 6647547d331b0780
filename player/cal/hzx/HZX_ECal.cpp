/*
 * Drives calibrations whose channels come from an HZX file, with an external library doing the
 * warp and blend. OnGetFileInfo accepts a path by counting its channels, the GL start makes one
 * warper per channel, OnPlay places one output per channel, and draw puts the frame down and has
 * the warper render it. A channel's position in `outputs` is also its output index. The library is
 * counted by references: each warper holds one, the GL start holds one while it uses the channel
 * list, and one is kept for the run.
 */
#include "cal/hzx/HZX_ECal.h"

#include "cal/CalHost.h"
#include "cal/hzx/WarpBlendLibrary.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>

namespace ch {

namespace {

constexpr const char* kIniName = "DravikWarpBlendGL.ini";
constexpr int32_t kWarperKind = 2;
constexpr uint32_t kRenderFlags = dwb::kRenderWarp | dwb::kRenderBlend;

constexpr const char* kChannelOutputPrefix = "out";

// The key block unless its setting gives another.
constexpr std::array<uint8_t, dwb::kKeySize> kDefaultKey = {'O', 'r', 'v', 'a', 'n', 't', 'a', '-', 'W',
                                                            'a', 'r', 'p', 'B', 'l', 'e', 'n', 'd'};

// The library is asked for its view in turn, whichever calibration or
// output draws; GL thread only.
bool nextQueryIsPosition = true;

// A library once probed stays loaded for the run: probes keep one
// reference between them. GL thread only.
bool probeHeld = false;

// Writes into `key` as it goes, so a bad digit leaves the bytes before it changed; the caller has
// to put the default back.
bool parseKey(const char* text, std::array<uint8_t, dwb::kKeySize>& key)
{
    if (std::strlen(text) != dwb::kKeySize * 2)
        return false;
    for (size_t i = 0; i < dwb::kKeySize; ++i) {
        uint8_t byte = 0;
        for (int half = 0; half < 2; ++half) {
            const char c = text[i * 2 + half];
            int v = -1;
            if (c >= '0' && c <= '9')
                v = c - '0';
            else if (c >= 'a' && c <= 'f')
                v = c - 'a' + 10;
            else if (c >= 'A' && c <= 'F')
                v = c - 'A' + 10;
            if (v < 0)
                return false;
            // The high digit comes first: "3f" gives 3, then 3 * 16 + 15 = 63.
            byte = static_cast<uint8_t>(byte << 4 | v);
        }
        key[i] = byte;
    }
    return true;
}

std::string libraryPath(const std::string& path)
{
    std::string copy = path;
    // Swaps characters one for one, so the length checked against kMaxPath is the same before and
    // after.
    std::replace(copy.begin(), copy.end(), '/', '\\');
    return copy;
}

std::string outputName(int n) { return kChannelOutputPrefix + std::to_string(n); }

// Toward zero, as the desktop takes it; a value past what it holds is
// clamped rather than undefined.
int32_t truncated(float v)
{
    if (!std::isfinite(v))
        return 0;
    // The bound is the largest float below 2^31; the next one up, 2147483648, no longer fits an
    // int32_t. Within it the cast drops the fraction, so -3.7 becomes -3.
    return static_cast<int32_t>(std::clamp(v, -2147483520.0f, 2147483520.0f));
}

} // namespace

// --- HZX_ECal

HZX_ECal::~HZX_ECal()
{
    destroyOutputs();
    releaseChannels();
}

void HZX_ECal::destroyOutputs()
{
    for (e_output* o : outputs) {
        if (o->warper) {
            // The warper goes before its reference, since the library must still be loaded for
            // destroy. A channel whose creation failed has a null warper and holds no reference.
            if (warpBlend().destroy)
                warpBlend().destroy(o->warper);
            releaseWarpBlend();
        }
        delete o;
    }
    outputs.clear();
}

void HZX_ECal::releaseChannels()
{
    // The list is the library's: it alone frees it.
    if (channels.begin && warpBlendUseCount() != 0 && warpBlend().hzxInfo)
        warpBlend().hzxInfo(nullptr, &channels);
    // Emptied so that a second call, such as the destructor's after a GL start, does not free the
    // list twice.
    channels = dwb::ChannelList{};
}

bool HZX_ECal::OnCreate()
{
    ScopeLog scope(this, "OnCreate()");
    return handler != nullptr;
}

bool HZX_ECal::OnDestroy()
{
    // The warpers stay until the destructor, which stepCals runs right after this.
    playState.exchange(kStopped);
    return true;
}

bool HZX_ECal::startFailed(const char* fmt, const std::string& detail)
{
    auto* h = static_cast<HZX_ECalHandler*>(handler);
    // insert reports true only for a path not yet in the set, so a start retried every frame logs
    // its error once, until a success takes the path out. `fmt` must take two strings, the path
    // and the detail.
    if (h->failedStarts.insert(path).second)
        error(fmt, path.c_str(), detail.c_str());
    return false;
}

bool HZX_ECal::OnGLStart()
{
    auto* h = static_cast<HZX_ECalHandler*>(handler);
    // A start that failed before is tried again every frame, quietly.
    std::optional<ScopeLog> scope;
    if (!h->failedStarts.count(path))
        scope.emplace(this, "OnGLStart(%s)", path.c_str());

    // Held to the end of the function: the file it names is sure to be there only as long as
    // `reading` lives, and the library reads it by name.
    const orx::CalFileCopy::Reading reading = fileToRead();
    const std::string copy = libraryPath(reading.path());
    // Measured again although OnGetFileInfo checked `path`, because the name read here may be that
    // of a copy.
    if (copy.size() > HZX_ECalHandler::kMaxPath)
        return startFailed("Cannot process HZX (%s): %s", "path longer than the library takes");
    try {
        acquireWarpBlend();
    } catch (const DWB_ERROR& e) {
        return startFailed("Cannot process HZX (%s): %s", "DWB_ERROR -1, " + std::string(e.what()));
    } catch (const std::exception& e) {
        return startFailed("Cannot process HZX (%s): %s", e.what());
    }
    // Whatever happens, the list goes back to the library and the reference
    // taken for it is given back; a failure also undoes the channels made.
    std::string why;
    bool opened = false;
    try {
        opened = openChannels(copy, why);
    } catch (const DWB_ERROR& e) {
        why = "DWB_ERROR " + std::to_string(e.value) + ", " + e.what();
    } catch (const std::exception& e) {
        why = e.what();
    }
    if (!opened)
        destroyOutputs();
    // The list goes back before the reference does, as releaseChannels does nothing once the
    // library is out of use. After a success the warpers' own references keep it loaded.
    releaseChannels();
    releaseWarpBlend();
    if (!opened)
        return startFailed("Cannot process HZX (%s): %s", why);
    outputCount = static_cast<int32_t>(outputs.size());
    h->failedStarts.erase(path);
    return true;
}

bool HZX_ECal::openChannels(const std::string& copy, std::string& why)
{
    const WarpBlendEntries& dwb = warpBlend();
    const int32_t info = dwb.hzxInfo(copy.c_str(), &channels);
    if (info != dwb::kOk) {
        // A failed call may have left something in the list; emptied, it is not handed back by
        // releaseChannels.
        channels = dwb::ChannelList{};
        why = dwb::resultText(info);
        return false;
    }
    dwb.setCryptoKey(static_cast<HZX_ECalHandler*>(handler)->keyBlock.data());

    const size_t count = static_cast<size_t>(channels.end - channels.begin);
    for (size_t i = 0; i < count; ++i) {
        const dwb::ChannelRecord& record = *channels.begin[i];
        auto* o = new e_output;
        // Listed before createA, so that a throw further down leaves it to destroyOutputs.
        outputs.push_back(o);
        // The record's text is the library's; read no further than its field.
        o->name.assign(record.name, strnlen(record.name, sizeof record.name));
        WarpBlendReference warperReference;
        const int32_t made = dwb.createA(nullptr, kIniName, o->name.c_str(), &o->warper, kWarperKind, nullptr);
        if (made != dwb::kOk) {
            // Null tells destroyOutputs that there is neither a warper to destroy nor a reference
            // to give back.
            o->warper = nullptr;
            throw DWB_ERROR(made, std::string("DWB_CreateA: ") + dwb::resultText(made));
        }
        // From here the reference belongs to the warper, and destroyOutputs gives it back.
        warperReference.keep();
        char* block = static_cast<char*>(o->warper);
        // The path and the channel's index are written straight into the library's object before
        // init, so the offsets must match its layout. Zeroing the whole field first leaves zeros
        // after a path shorter than it.
        std::memset(block + dwb::kWarperPathOffset, 0, dwb::kWarperPathSize);
        std::memcpy(block + dwb::kWarperPathOffset, copy.data(), copy.size());
        const int32_t index = static_cast<int32_t>(i);
        std::memcpy(block + dwb::kWarperIndexOffset, &index, sizeof index);
        o->x = truncated(record.x);
        o->y = truncated(record.y);
        o->w = record.width;
        o->h = record.height;
        const int32_t init = dwb.init(o->warper);
        // A channel that cannot start does not fail the calibration. It keeps its place, so the
        // later channels keep their output indices, and draw returns false for it alone.
        o->initFailed = init != dwb::kOk;
        if (o->initFailed)
            error("Channel %zu (%s) cannot start: %s", i, o->name.c_str(), dwb::resultText(init));
    }
    return true;
}

bool HZX_ECal::step(double t)
{
    (void)t;
    return true;
}

bool HZX_ECal::OnGLFinish() { return true; }

bool HZX_ECal::draw(const float* mvp, const float* color, float x_, float y_, float w_, float h_, int32_t reserved,
                    uint32_t texture, int32_t outputIndex, uint32_t vertexArray)
{
    (void)reserved;
    if (outputIndex < 0 || static_cast<size_t>(outputIndex) >= outputs.size())
        return false;
    const e_output* o = outputs[static_cast<size_t>(outputIndex)];
    if (o->initFailed || !o->warper)
        return false;
    const WarpBlendEntries& dwb = warpBlend();

    const float eye[3] = {};
    const float rotation[3] = {};
    float clip[6];
    // The flag flips once per draw that gets this far: with two outputs drawn in turn, the first
    // gets the position query and the second the view query. What they write is not read here.
    if (nextQueryIsPosition) {
        float position[3];
        float direction[3];
        dwb.getPosDirClip(o->warper, eye, rotation, position, direction, clip, true, 0.0f);
    } else {
        float view[16];
        dwb.getViewClip(o->warper, eye, rotation, view, clip);
    }
    nextQueryIsPosition = !nextQueryIsPosition;

    // An empty rectangle or a missing texture skips only the frame's picture, and the warper still
    // renders; a picture that cannot be drawn ends the call before the warp.
    if (w_ > 0.0f && h_ > 0.0f && texture && !drawFrame(mvp, color, x_, y_, w_, h_, texture, vertexArray))
        return false;
    dwb.render(o->warper, dwb::kSourceBackBuffer, kRenderFlags);
    return true;
}

bool HZX_ECal::OnPlay()
{
    ScopeLog scope(this, "OnPlay(%s)", path.c_str());
    playState.exchange(kStarting);
    const orx::CalRect offset = engine->globalOffset();
    int n = 0;
    for (const e_output* o : outputs) {
        const std::string name = outputName(n);
        // The file's positions are shifted by the host's offset: a channel at x 1920 with an
        // offset of -100 lands at 1820.
        const orx::CalRect rect{o->x + offset.x, o->y + offset.y, o->w, o->h};
        if (engine->placeOutput(name, rect, n) && engine->hasWindow(name))
            engine->requestWindowCreate(name, rect);
        // Counts channels that were not placed too, so that "out2" always stands for the third
        // channel.
        ++n;
    }
    // Takes away outputs left by a calibration with more channels: with three here, closing starts
    // at "out3".
    closeOutputsFrom(static_cast<int>(std::min<size_t>(outputs.size(), std::numeric_limits<int>::max())));
    playState.exchange(kPlaying);
    return true;
}

bool HZX_ECal::OnStop()
{
    return stopPlay();
}

// --- HZX_ECalHandler

bool HZX_ECalHandler::OnCreate()
{
    keyBlock = kDefaultKey;
    // The key itself is never written to the log.
    if (const char* setting = std::getenv(kKeySetting); setting && *setting && !parseKey(setting, keyBlock)) {
        // parseKey may have overwritten the first bytes before it met a bad digit.
        keyBlock = kDefaultKey;
        error("%s is not %zu hexadecimal digits: the default key is used", kKeySetting, dwb::kKeySize * 2);
    }
    // The library is loaded here, before the GL thread runs, and stays as
    // after a probe: the GL thread then reads no file to load it. One that
    // cannot be loaded is tried again, and reported, when a file is probed.
    if (!probeHeld) {
        try {
            acquireWarpBlend();
            // Set only once the library is held, so after a failure the first probe that succeeds
            // keeps its reference instead.
            probeHeld = true;
        } catch (const std::exception&) {
        }
    }
    // Succeeds without the library too: the handler is installed, and its probes then tell the
    // operator why a file is refused.
    return true;
}

orx::ECal* HZX_ECalHandler::OnLoadFile(const std::string& uid, const std::string& path)
{
    return openCal<HZX_ECal>(uid, path, "HZX has no outputs");
}

bool HZX_ECalHandler::OnGetFileInfo(const std::string& path, orx::CalFileInfo& info)
{
    info.outputs = 0;
    // The library's warper holds the path; a longer one would be cut.
    if (path.size() > kMaxPath) {
        refusalReason = "its path is longer than " + std::to_string(kMaxPath) + " bytes";
        return error("HZX path longer than %zu bytes (%zu): refused", kMaxPath, path.size());
    }
    try {
        acquireWarpBlend();
    } catch (const DWB_ERROR& e) {
        refusalReason = std::string("the warp-blend library cannot be loaded (") + e.what() + ")";
        return error("Cannot load %s: DWB_ERROR %d, %s", kWarpBlendLibraryName, e.value, e.what());
    } catch (const std::exception& e) {
        refusalReason = std::string("the warp-blend library cannot be loaded (") + e.what() + ")";
        return error("Cannot load %s: %s", kWarpBlendLibraryName, e.what());
    }
    const WarpBlendEntries& dwb = warpBlend();
    dwb::ChannelList list{};
    // The temporary Reading lives until the end of this statement, so the name it gives holds
    // through the library's call.
    const int32_t result = dwb.hzxInfo(fileToRead(path).path().c_str(), &list);
    if (result == dwb::kOk) {
        info.outputs = static_cast<int32_t>(list.end - list.begin);
        // Only the count is wanted, so the list goes back to the library at once, while the
        // reference is still held.
        dwb.hzxInfo(nullptr, &list);
        if (info.outputs <= 0)
            refusalReason = "it has no channels";
    } else {
        refusalReason = dwb::resultText(result);
        error("Cannot read HZX (%s): %s", path.c_str(), dwb::resultText(result));
    }
    // Each probe takes a reference and gives it back unless none is kept yet: with none held at
    // the start, three probes take three and return two. This also runs when the file could not be
    // read, so the library stays loaded then as well.
    if (probeHeld)
        releaseWarpBlend();
    probeHeld = true;
    return info.outputs > 0;
}

bool HZX_ECalHandler::OnGLStart()
{
    // draw needs this program to put the frame down before the warp.
    return startDrawProgram();
}

void HZX_ECalHandler::OnGLFinish()
{
    ScopeLog scope(this, "OnGLFinish()");
}

} // namespace ch
