#include "media/proc/Proc_EMediaHandler.h"

#include "tb/syo/Stopwatch.h"
#include "orx/util.h"

#include <string_view>
#include <vector>

namespace mh {

namespace {

constexpr const char* kRoot = "$[proc]";

// The path's elements between '/' when its first one is the procedural
// root; empty otherwise.
std::vector<std::string> procElements(const std::string& path)
{
    std::vector<std::string> elements;
    util_SplitString(path, elements, '/');
    if (elements.empty() || elements[0] != kRoot)
        elements.clear();
    return elements;
}

// Whether the path's first element is the procedural root; its second one
// (empty when there is none) goes to `name` when given. A path without
// quotes, as a show's pause cues have, is read where it lies: splitting
// each of a large show's paths cost more than the rest of opening it.
bool isProcPath(const std::string& path, std::string* name)
{
    if (path.find('"') != std::string::npos) {
        const std::vector<std::string> elements = procElements(path);
        if (elements.empty())
            return false;
        if (name)
            *name = elements.size() > 1 ? elements[1] : std::string();
        return true;
    }
    const std::string_view text(path);
    const size_t cut = text.find('/');
    if (text.substr(0, cut) != kRoot)
        return false;
    if (name) {
        const std::string_view rest = cut == std::string_view::npos ? std::string_view() : text.substr(cut + 1);
        name->assign(rest.substr(0, rest.find('/')));
    }
    return true;
}

void fillInfo(orx::MediaFileInfo& info, const char* decoder)
{
    info.width = 640;
    info.height = 480;
    info.duration = 10.0;
    info.fps = 60.0;
    info.decoder = decoder;
}

} // namespace

// --- handler ---

std::unique_ptr<orx::EMedia> Proc_EMediaHandler::newMedia() const { return std::make_unique<Proc_EMedia>(); }

orx::EMedia* Proc_EMediaHandler::OnLoadFile(const std::string& uid, const std::string& path,
                                            const std::string& audioPath, int)
{
    // The path's text as it is: a file-system path made of it would take it
    // apart for nothing.
    if (!isProcPath(path, nullptr))
        return nullptr;
    orx::MediaFileInfo info;
    fillInfo(info, shortName());
    return adoptProbed(std::make_unique<Proc_EMedia>(), uid, path, audioPath, info, true);
}

bool Proc_EMediaHandler::OnGetFileInfo(const std::filesystem::path& path, orx::MediaFileInfo& info)
{
    if (!isProcPath(path.string(), nullptr))
        return false;
    fillInfo(info, shortName());
    return true;
}

bool Proc_EMediaHandler::OnGLStart()
{
    ScopeLog scope(this, "OnGLStart()");
    return true;
}

void Proc_EMediaHandler::OnGLFinish()
{
    ScopeLog scope(this, "OnGLFinish()");
}

// --- media ---

bool Proc_EMedia::OnCreate()
{
    ScopeLog scope(this, "OnCreate()");
    if (!handler)
        return false;
    owner = static_cast<Proc_EMediaHandler*>(handler);
    // It draws nothing, so its picture never changes.
    tracksPicture = true;
    if (!isProcPath(path, &proc_name))
        return false;
    log("       PROC NAME = (%s)", proc_name.c_str());
    return handler->engine != nullptr;
}

bool Proc_EMedia::OnDestroy()
{
    ScopeLog scope(this, "OnDestroy()");
    stopNow();
    return true;
}

bool Proc_EMedia::OnGLStart(const orx::MediaTick*)
{
    ScopeLog scope(this, "OnGLStart()");
    return true;
}

bool Proc_EMedia::OnGLFinish(const orx::MediaTick*)
{
    ScopeLog scope(this, "OnGLFinish()");
    return true;
}

bool Proc_EMedia::OnGLUpdate(const orx::MediaTick*)
{
    if (play_state != kPlaying)
        return true;
    if (!paused)
        time = tb::syo::clockSeconds() - play_origin;
    // Looping is not consulted: a procedural media ends at its duration.
    if (time > duration) {
        play_state = kEnded;
        PostEvent(kEventEnded, uid, "", "", end_param);
    }
    return true;
}

bool Proc_EMedia::OnGLDraw(const float*, const float*, float, float, float, float, int) { return true; }

bool Proc_EMedia::OnPlay()
{
    ScopeLog scope(this, "OnPlay()");
    play_state = kPlaying;
    PostEvent(kEventStarted, uid, "", "", start_param);
    return true;
}

bool Proc_EMedia::OnStop()
{
    ScopeLog scope(this, "OnStop()");
    play_state = kEnded;
    return true;
}

bool Proc_EMedia::OnPause(bool pause)
{
    if (pause) {
        paused_time = time.load();
        paused = true;
    } else {
        paused = false;
        play_origin = tb::syo::clockSeconds() - paused_time;
    }
    return true;
}

void Proc_EMedia::Seek(double seconds)
{
    time = seconds;
    play_origin = tb::syo::clockSeconds() - seconds;
    // A seek while paused is where the resume continues from.
    if (paused)
        paused_time = seconds;
}

bool Proc_EMedia::SetAudioLevel(double) { return true; }

bool Proc_EMedia::SetDuration(double seconds)
{
    duration = seconds;
    return true;
}

} // namespace mh
