#include "output/EOut.h"

#include "window/WindowManager.h"

#include <algorithm>

namespace orx {

OutputFit fitOutputRect(int32_t& x, int32_t& y, int32_t& w, int32_t& h, const OutputLimits& limits)
{
    if (!plat::windowPositionFits(x, y))
        return OutputFit::kOffDesktop;
    const int32_t w0 = w, h0 = h;
    w = std::min({w, kMaxWindowSide, std::max(limits.maxViewportW, 1)});
    h = std::min({h, kMaxWindowSide, std::max(limits.maxViewportH, 1)});
    if (w > 0 && h > 0 && int64_t{w} * h > limits.maxPixels)
        return OutputFit::kRefused;
    return w == w0 && h == h0 ? OutputFit::kAsIs : OutputFit::kCut;
}

EOutList::~EOutList() = default;

void EOutList::setViewportLimit(int32_t w, int32_t h)
{
    if (w > 0)
        outputLimits.maxViewportW = w;
    if (h > 0)
        outputLimits.maxViewportH = h;
}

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

EOut* EOutList::Add(const std::string& name, int32_t x, int32_t y, int32_t w, int32_t h, int32_t index)
{
    ScopeLog scope(this, "Add(%s,%d,%d,%d,%d)", name.c_str(), x, y, w, h);
    if (!engine)
        return nullptr;
    const int32_t askedW = w, askedH = h;
    switch (fitOutputRect(x, y, w, h, outputLimits)) {
    case OutputFit::kAsIs:
        break;
    case OutputFit::kCut:
        log("Output (%s) cut to (%d,%d) %dx%d: X takes sides up to %d, the GL driver up to %dx%d", name.c_str(), x,
            y, w, h, kMaxWindowSide, outputLimits.maxViewportW, outputLimits.maxViewportH);
        break;
    case OutputFit::kRefused:
        error("Output (%s) refused: %dx%d (asked %dx%d, cut to what X and the GL driver take) is more than the "
              "%lld pixels an output may have; give the target a smaller rectangle",
              name.c_str(), w, h, askedW, askedH, static_cast<long long>(outputLimits.maxPixels));
        return nullptr;
    case OutputFit::kOffDesktop:
        error("Output (%s) refused: the position %d,%d is outside the %d..%d that X takes", name.c_str(), x, y,
              kMinWindowPos, kMaxWindowPos);
        return nullptr;
    }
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
        removed = std::move(*it);
        outputs.erase(it);
    }
    return true;
}

size_t EOutList::gl_render(WindowManager& windows, const plat::GLContext* root, const EOutSource& source)
{
    size_t presented = 0;
    for (const std::unique_ptr<EOut>& out : outputs) {
        const std::shared_ptr<Window> window = windows.find(out->name);
        if (!window) {
            out->requestWindow(windows, 0, 0);
            continue;
        }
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
