#include "output/EOut.h"

#include "window/WindowManager.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace orx {

namespace {

// How long Close waits for a render under way to let go of its output.
constexpr int kCloseTries = 100;
constexpr std::chrono::milliseconds kCloseTryPeriod{2};

} // namespace

EOutList::~EOutList() = default;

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
    EOut* out = it->get();
    uint8_t rendering = EOut::kRendering;
    if (out->renderState.compare_exchange_strong(rendering, EOut::kCloseAsked)) {
        for (int tries = 0; tries < kCloseTries && out->renderState.load() == EOut::kCloseAsked; ++tries)
            std::this_thread::sleep_for(kCloseTryPeriod);
        if (out->renderState.load() != EOut::kCloseAsked)
            out->renderState.exchange(EOut::kRenderNew);
    }
    std::unique_ptr<EOut> removed;
    {
        std::lock_guard lock(mutex);
        removed = std::move(*it);
        outputs.erase(it);
    }
    return true;
}

void EOutList::gl_render(WindowManager& windows, const plat::GLContext* root, const EOutSource& source)
{
    for (const std::unique_ptr<EOut>& out : outputs) {
        const std::shared_ptr<Window> window = windows.find(out->name);
        if (!window) {
            out->requestWindow(windows, 0, 0);
            continue;
        }
        out->windowAsk.pending = false;
        if (!window->hglrc)
            window->createGLContext(root);
        out->renderState.exchange(EOut::kRenderMarked);
        out->render(windows, source);
    }
}

} // namespace orx
