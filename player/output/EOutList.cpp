/*
 * Holds the engine's outputs, decides which rectangles they may have and which outputs outlive a
 * change of calibration, and renders them each frame. Rectangles pass the fit check before Add
 * stores them. On a change, layOut matches the new placements to existing outputs, first by
 * rectangle and then by name, and dropEarlier closes the outputs left without any calibration.
 * gl_render then draws the outputs that have a window and requests the missing windows, so a new
 * output shows only once a later frame finds its window.
 */
#include "output/EOut.h"

#include "window/WindowManager.h"

#include <GL/glew.h>

#include <algorithm>

namespace orx {

// The position is judged first, so an off-desktop rectangle comes back untouched. A refusal for
// area comes back with its sides already cut. With the default budget of 67,108,864 pixels, 10000
// x 8000 is refused for its 80,000,000 even if neither side needs cutting.
OutputFit fitOutputRect(int32_t& x, int32_t& y, int32_t& w, int32_t& h, const OutputLimits& limits)
{
    if (!plat::windowPositionFits(x, y))
        return OutputFit::kOffDesktop;
    const int32_t w0 = w, h0 = h;
    // The floor of 1 keeps a zero or negative viewport limit from cutting a real side to nothing.
    // Sides of 0 or less are the smallest value here and pass through unchanged.
    w = std::min({w, kMaxWindowSide, std::max(limits.maxViewportW, 1)});
    h = std::min({h, kMaxWindowSide, std::max(limits.maxViewportH, 1)});
    if (w > 0 && h > 0 && int64_t{w} * h > limits.maxPixels)
        return OutputFit::kRefused;
    return w == w0 && h == h0 ? OutputFit::kAsIs : OutputFit::kCut;
}

EOutList::~EOutList() = default;

// A side that is not positive keeps its former limit. Outputs already in the list are not measured
// again; the new limit applies from the next fit.
void EOutList::setViewportLimit(int32_t w, int32_t h)
{
    if (w > 0)
        outputLimits.maxViewportW = w;
    if (h > 0)
        outputLimits.maxViewportH = h;
}

// The pointer stays valid while the list grows, since the vector moves only its owning pointers,
// but not past the output's Close.
EOut* EOutList::find(const std::string& name) const
{
    for (const std::unique_ptr<EOut>& out : outputs) {
        if (out->name == name)
            return out.get();
    }
    return nullptr;
}

std::vector<std::string> EOutList::names() const
{
    std::lock_guard lock(mutex);
    std::vector<std::string> result;
    result.reserve(outputs.size());
    for (const std::unique_ptr<EOut>& out : outputs)
        result.push_back(out->name);
    return result;
}

bool EOutList::fit(const std::string& name, int32_t& x, int32_t& y, int32_t& w, int32_t& h) const
{
    // Kept for the refusal message, as the call below overwrites w and h with the cut sides.
    const int32_t askedW = w, askedH = h;
    switch (fitOutputRect(x, y, w, h, outputLimits)) {
    case OutputFit::kAsIs:
        return true;
    case OutputFit::kCut:
        log("Output (%s) cut to (%d,%d) %dx%d: X takes sides up to %d, the GL driver up to %dx%d", name.c_str(), x,
            y, w, h, kMaxWindowSide, outputLimits.maxViewportW, outputLimits.maxViewportH);
        return true;
    case OutputFit::kRefused:
        error("Output (%s) refused: %dx%d (asked %dx%d, cut to what X and the GL driver take) is more than the "
              "%lld pixels an output may have; give the target a smaller rectangle",
              name.c_str(), w, h, askedW, askedH, static_cast<long long>(outputLimits.maxPixels));
        return false;
    case OutputFit::kOffDesktop:
        error("Output (%s) refused: the position %d,%d is outside the %d..%d that X takes", name.c_str(), x, y,
              kMinWindowPos, kMaxWindowPos);
        return false;
    }
    return false;
}

EOut* EOutList::Add(const std::string& name, int32_t x, int32_t y, int32_t w, int32_t h, int32_t index)
{
    ScopeLog scope(this, "Add(%s,%d,%d,%d,%d)", name.c_str(), x, y, w, h);
    if (!engine)
        return nullptr;
    // Checked before the lookup, so a refused rectangle leaves an existing output of that name as
    // it was.
    if (!fit(name, x, y, w, h))
        return nullptr;
    // Only the rectangle and index change: the output keeps its context objects, earlier channels
    // and placed flag, which layOut sets itself.
    if (EOut* out = find(name)) {
        log("Already exist");
        out->x = x;
        out->y = y;
        out->w = w;
        out->h = h;
        out->index = index;
        return out;
    }
    auto out = std::make_unique<EOut>();
    out->engine = engine;
    out->name = name;
    out->x = x;
    out->y = y;
    out->w = w;
    out->h = h;
    out->index = index;
    // Taken before the move below empties `out`. The output is also filled in completely before
    // the lock, so names() cannot meet one without its name.
    EOut* added = out.get();
    std::lock_guard lock(mutex);
    outputs.push_back(std::move(out));
    return added;
}

bool EOutList::Close(const std::string& name)
{
    const auto it = std::find_if(outputs.begin(), outputs.end(),
                                 [&](const std::unique_ptr<EOut>& out) { return out->name == name; });
    if (it == outputs.end())
        return false;
    // The renders and the close are the GL thread's: no render of this
    // output is under way.
    std::unique_ptr<EOut> removed;
    {
        std::lock_guard lock(mutex);
        // Moved out before the erase so that the output is destroyed after the lock is released,
        // and its texture can still be read for deletion.
        removed = std::move(*it);
        outputs.erase(it);
    }
    // Every context of the engine shares its textures: whichever is current
    // frees it.
    if (removed->partsTexture)
        glDeleteTextures(1, &removed->partsTexture);
    return true;
}

void EOutList::layOut(const ECal* before, const ECal* cal, const std::vector<Placement>& placements,
                       WindowManager* windows)
{
    // Records the old channels before any index is overwritten below. Going from A to B and back
    // to A, the second change drops the A channel, as A is the playing calibration again, and adds
    // one for B.
    for (const std::unique_ptr<EOut>& out : outputs) {
        if (before && out->placed && before != cal)
            out->earlier.push_back(EOut::Channel{before, out->index});
        std::erase_if(out->earlier, [cal](const EOut::Channel& c) { return c.calibration == cal; });
        out->placed = false;
    }
    // An output's w and h follow its window at each render, so a window that came out at another
    // size does not match here and is left to the search by name.
    const auto at = [](const EOut& out, const Placement& p) {
        return out.x == p.x && out.y == p.y && out.w == p.w && out.h == p.h;
    };
    std::vector<const Placement*> unmatched;
    // By place first: a window that stays where it is keeps showing.
    for (const Placement& p : placements) {
        const auto kept = std::find_if(outputs.begin(), outputs.end(), [&](const std::unique_ptr<EOut>& out) {
            return !out->placed && at(*out, p);
        });
        if (kept == outputs.end()) {
            unmatched.push_back(&p);
            continue;
        }
        (*kept)->placed = true;
        (*kept)->index = p.index;
    }
    for (const Placement* p : unmatched) {
        EOut* out = find(p->name);
        // An output that is already placed, or still shows a fading cue, must not be moved. With
        // out0 and out1 both in the list, the search below settles on "out2".
        if (out && (out->placed || !out->earlier.empty())) {
            // Its name is kept by another place: a free one of the same form.
            std::string free;
            for (int n = 0; free.empty() || find(free); ++n)
                free = "out" + std::to_string(n);
            out = Add(free, p->x, p->y, p->w, p->h, p->index);
        } else {
            out = Add(p->name, p->x, p->y, p->w, p->h, p->index);
        }
        // Null when Add refused the rectangle: the placement then goes without an output, and an
        // idle one of its name stays unplaced and is closed below.
        if (out)
            out->placed = true;
    }
    // Keeps every earlier channel, so this closes only outputs that are neither placed nor fading.
    dropEarlier([](const ECal*) { return true; }, windows);
    // Every placed output's window is asked for at its place, as the
    // calibration would: one that exists is moved there (or made again
    // after a destroy still on its way); a missing one is asked for by the
    // caller.
    if (!windows)
        return;
    for (const std::unique_ptr<EOut>& out : outputs)
        if (out->placed && windows->find(out->name))
            windows->postRequest(wnd_msg_create, out->name.c_str(), out->x, out->y, out->w, out->h, 0, 0);
}

void EOutList::dropEarlier(const std::function<bool(const ECal*)>& keep, WindowManager* windows)
{
    // Names are copied first because Close erases from the list being walked and deletes the
    // output along with its own name.
    std::vector<std::string> closing;
    for (const std::unique_ptr<EOut>& out : outputs) {
        std::erase_if(out->earlier, [&keep](const EOut::Channel& c) { return !keep(c.calibration); });
        if (!out->placed && out->earlier.empty())
            closing.push_back(out->name);
    }
    for (const std::string& name : closing) {
        log("Closing output (%s): no calibration drives it any more", name.c_str());
        Close(name);
        if (windows && windows->find(name))
            windows->postRequest(wnd_msg_destroy, name.c_str(), 0, 0, 0, 0, 0, 0);
    }
}

size_t EOutList::gl_render(WindowManager& windows, const plat::GLContext* root, const EOutSource& source)
{
    // Counts swaps, not outputs visited: if the first output is skipped as unchanged, the next one
    // drawn does the pacing. At 0, no swap has paced this frame.
    size_t presented = 0;
    for (const std::unique_ptr<EOut>& out : outputs) {
        const std::shared_ptr<Window> window = windows.find(out->name);
        if (!window) {
            out->requestWindow(windows, 0, 0);
            continue;
        }
        // Without this, a window lost again soon after it was found would wait out the retry time
        // before being asked for.
        out->windowAsk.pending = false;
        if (!window->hglrc)
            window->createGLContext(root);
        // The first output shown paces the frame; the others show at once
        // rather than each waiting for a refresh of its own.
        if (out->render(windows, source, presented == 0))
            ++presented;
    }
    return presented;
}

} // namespace orx
