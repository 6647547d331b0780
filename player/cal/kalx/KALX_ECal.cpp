#include "cal/kalx/KALX_ECal.h"

#include "cal/CalHost.h"
#include "orx/util.h"
#include "plat/window.h"

#include <algorithm>
#include <charconv>
#include <system_error>
#include <vector>

namespace ch {

namespace {

constexpr const char* kKalxRoot = "$[kalx]";
constexpr const char* kDisplayForm = "[display]";
constexpr const char* kCustomForm = "[custom]";
constexpr const char* kCustomTargetRoot = "$[custom_target]";

// The one output this kind drives.
constexpr const char* kOutputName = "out0";

// The path's components; a missing one reads as empty.
class Components {
public:
    explicit Components(const std::string& path) { util_SplitString(path, parts, '/'); }
    const std::string& operator[](size_t i) const { return i < parts.size() ? parts[i] : empty; }

private:
    std::vector<std::string> parts;
    std::string empty;
};

// Whether the path is one of the three forms.
bool served(const Components& c)
{
    return c[0] == kCustomTargetRoot || (c[0] == kKalxRoot && (c[1] == kDisplayForm || c[1] == kCustomForm));
}

bool namesDisplay(const Components& c) { return c[0] == kKalxRoot && c[1] == kDisplayForm; }

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// A decimal number of 32 bits, with an optional sign before the digits and
// blanks around it, and nothing else: a rectangle read from its leading
// digits ("12abc", "1e9", "0x10") or cut to the type's range would put the
// output somewhere nobody wrote. Blanks and a plus sign were always read,
// and stored shows hold them ("0, 0, 1920, 1080").
bool readNumber(const std::string& text, int32_t& out)
{
    const char* first = text.data();
    const char* last = first + text.size();
    while (first != last && isBlank(*first))
        ++first;
    while (first != last && isBlank(last[-1]))
        --last;
    if (last - first > 1 && *first == '+' && first[1] >= '0' && first[1] <= '9')
        ++first;
    const std::from_chars_result read = std::from_chars(first, last, out);
    return first != last && read.ec == std::errc() && read.ptr == last;
}

// "(x,y) wxh", as the log lines write a rectangle.
std::string rectText(int32_t x, int32_t y, int32_t w, int32_t h)
{
    return "(" + std::to_string(x) + "," + std::to_string(y) + ") " + std::to_string(w) + "x" + std::to_string(h);
}

} // namespace

// --- KALX_ECal

bool KALX_ECal::OnCreate()
{
    ScopeLog scope(this, "OnCreate()");
    problem.clear();
    const Components c(path);
    if (c[0] == kCustomTargetRoot) {
        if (!engine)
            return false;
        // Calibrations are opened while the engine carries out a message
        // under its show lock, which guards the target sets.
        const std::optional<orx::CalRect> target = engine->customTarget(c[1] + "/" + c[2]);
        if (!target)
            return false;
        x = target->x;
        y = target->y;
        w = target->w;
        h = target->h;
        return true;
    }
    if (c[0] != kKalxRoot)
        return false;
    if (c[1] == kDisplayForm)
        return resolveDisplay(c[2]);
    if (c[1] == kCustomForm)
        return resolveCustom(c[2]);
    return true;
}

// A display target takes the display's rectangle as it is; any other may
// come to lie on no display, or on one again.
bool KALX_ECal::followsDisplays() const { return true; }

bool KALX_ECal::resolveDisplay(const std::string& name)
{
    // A display that is gone leaves nothing of the rectangle it had.
    const std::optional<orx::CalRect> found = engine ? engine->displayNamed(name) : std::nullopt;
    if (!found || found->w <= 0 || found->h <= 0) {
        problem = "the display " + name + " is not there";
        return error("DISPLAY(%s) NOT FOUND", name.c_str());
    }
    x = found->x;
    y = found->y;
    w = found->w;
    h = found->h;
    ok("DISPLAY(%s) pos=%d,%d size=%dx%d", name.c_str(), x.load(), y.load(), w.load(), h.load());
    return true;
}

bool KALX_ECal::resolveCustom(const std::string& numbers)
{
    std::vector<std::string> parts;
    util_SplitString(numbers, parts, ',');
    int32_t values[4] = {0, 0, 0, 0};
    bool readable = parts.size() == 4;
    for (size_t i = 0; readable && i < 4; ++i)
        readable = readNumber(parts[i], values[i]);
    if (!readable) {
        problem = "the rectangle \"" + numbers + "\" is not four numbers x,y,w,h";
        return error("CUSTOM(%s) is not four numbers x,y,w,h", numbers.c_str());
    }
    x = values[0];
    y = values[1];
    w = values[2];
    h = values[3];
    ok("CUSTOM() pos=%d,%d size=%dx%d", x.load(), y.load(), w.load(), h.load());
    return true;
}

bool KALX_ECal::OnDestroy()
{
    ScopeLog scope(this, "OnDestroy()");
    playState.exchange(kStopped);
    return true;
}

bool KALX_ECal::OnGLStart()
{
    ScopeLog scope(this, "OnGLStart()");
    return true;
}

bool KALX_ECal::step(double t)
{
    (void)t;
    return true;
}

bool KALX_ECal::OnGLFinish()
{
    ScopeLog scope(this, "OnGLFinish()");
    return true;
}

bool KALX_ECal::draw(const float* mvp, const float* color, float x_, float y_, float w_, float h_, int32_t reserved,
                     uint32_t texture, int32_t outputIndex, uint32_t vertexArray)
{
    (void)reserved;
    (void)outputIndex;
    if (w_ <= 0.0f || h_ <= 0.0f || !texture)
        return false;
    return drawFrame(mvp, color, x_, y_, w_, h_, texture, vertexArray);
}

bool KALX_ECal::OnPlay()
{
    problem.clear();
    playState.exchange(kStarting);
    // A display is filled as it is now: its size may have changed since
    // the calibration was opened, or since its last play.
    if (const Components c(path); namesDisplay(c) && !resolveDisplay(c[2]))
        return failPlay();
    // One reading of the rectangle, which remote control may change meanwhile.
    const int32_t px = x;
    const int32_t py = y;
    const int32_t pw = w;
    const int32_t ph = h;
    if (pw <= 0 || ph <= 0) {
        problem = "the rectangle " + rectText(px, py, pw, ph) + " has no area";
        error("Output NOT PLACED: (%d,%d) %dx%d has no area", px, py, pw, ph);
        return failPlay();
    }

    // A rectangle the X server could place but that no display shows would
    // play unseen.
    if (plat::windowPositionFits(px, py) && !engine->onADisplay({px, py, pw, ph})) {
        problem = "the rectangle " + rectText(px, py, pw, ph) + " lies on no display";
        error("Output NOT PLACED: (%d,%d) %dx%d lies on no display", px, py, pw, ph);
        return failPlay();
    }

    if (const std::optional<orx::CalOutput> out = engine->placeOutput(kOutputName, {px, py, pw, ph}, 0)) {
        log("Output found / index=%d / (%d,%d) %dx%d", out->index, out->rect.x, out->rect.y, out->rect.w,
            out->rect.h);
        if (engine->hasWindow(kOutputName)) {
            log("Window found (%d,%d) %dx%d", px, py, pw, ph);
            engine->requestWindowCreate(kOutputName, {px, py, pw, ph});
        } else {
            // The engine asks for it once OnPlay has returned.
            log("Window NOT FOUND");
        }
    } else {
        log("Output NOT FOUND");
        problem = "the rectangle " + rectText(px, py, pw, ph) +
                  (plat::windowPositionFits(px, py) ? " is larger than an output may be" : " lies where no output may be");
        return failPlay();
    }

    closeOutputsFrom(1);

    playState.exchange(kPlaying);
    return true;
}

bool KALX_ECal::failPlay()
{
    playState.exchange(kStopped);
    return false;
}

bool KALX_ECal::OnStop()
{
    ScopeLog scope(this, "OnStop()");
    return stopPlay();
}

// --- KALX_ECalHandler

orx::ECal* KALX_ECalHandler::OnLoadFile(const std::string& uid, const std::string& path)
{
    // A refused path is no fault: it is the next kind's to open.
    return openCal<KALX_ECal>(uid, path);
}

bool KALX_ECalHandler::OnGetFileInfo(const std::string& path, orx::CalFileInfo& info)
{
    ScopeLog scope(this, "OnGetFileInfo(%s)", path.c_str());
    const Components c(path);
    info.outputs = 0;
    if (!served(c))
        return false;
    if (c[1] == kDisplayForm)
        return ok("---> GOT A DISPLAY (%s)", c[2].c_str());
    if (c[1] == kCustomForm)
        return ok("---> GOT A CUSTOM (%s)", c[2].c_str());
    return true;
}

bool KALX_ECalHandler::namesNoFile(const std::string& path) const { return served(Components(path)); }

bool KALX_ECalHandler::followsDisplays(const std::string& path) const { return namesDisplay(Components(path)); }

bool KALX_ECalHandler::OnGLStart()
{
    return startDrawProgram();
}

void KALX_ECalHandler::OnGLFinish()
{
    ScopeLog scope(this, "OnGLFinish()");
}

} // namespace ch
