// The frame loop while cues on different calibrations mix (a crossfade
// from a cue on one target to a cue on another): each calibration draws
// only its own cues' share of the picture, into the outputs it drives.
#include "engine/FrameLoop.h"

#include "cal/ECal.h"
#include "gl/Ortho.h"
#include "media/EMedia.h"
#include "window/WindowManager.h"

#include <GL/glew.h>

#include <algorithm>
#include <array>

namespace orx {

namespace {

bool contains(const std::vector<const ECal*>& cals, const ECal* cal)
{
    return std::find(cals.begin(), cals.end(), cal) != cals.end();
}

} // namespace

bool FrameLoop::composeParts(SpaceSize size)
{
    ECal* playing = playingCalibration();
    liveCals.clear();
    if (playing)
        liveCals.push_back(playing);
    for (const ComposedLayer& layer : composed.layers)
        if (layer.media && layer.cal && layer.play == EMedia::kPlaying && !contains(liveCals, layer.cal))
            liveCals.push_back(layer.cal);
    // An output kept for a calibration played before goes once its cues
    // have ended (faded out, or cut).
    outputs.dropEarlier([this](const ECal* cal) { return contains(liveCals, cal); }, windowManager);
    for (const std::unique_ptr<EOut>& out : outputs)
        out->parts.clear();
    if (liveCals.size() < 2 || !composition.fbo) {
        if (!partCompositions.empty()) {
            for (PartComposition& part : partCompositions)
                part.target.release();
            partCompositions.clear();
        }
        return false;
    }

    for (PartComposition& part : partCompositions)
        part.used = false;
    const auto composed = [&](const PartKey& key) -> uint32_t {
        auto it = std::find_if(partCompositions.begin(), partCompositions.end(),
                               [&key](const PartComposition& p) { return p.key == key; });
        if (it == partCompositions.end()) {
            partCompositions.push_back(PartComposition{key, {}, false});
            it = partCompositions.end() - 1;
        }
        if (!it->used) {
            composePart(it->target, key, size);
            it->used = true;
        }
        return it->target.texture.name;
    };
    std::vector<EOut::Channel> drives;
    for (const std::unique_ptr<EOut>& out : outputs) {
        drives.clear();
        if (out->placed && playing)
            drives.push_back(EOut::Channel{playing, out->index});
        for (const EOut::Channel& c : out->earlier)
            if (contains(liveCals, c.calibration))
                drives.push_back(c);
        // The first calibration on the output shows the background where
        // none of them shows a cue; the others add their cues alone.
        PartKey key;
        for (const EOut::Channel& c : drives)
            key.gather.push_back(c.calibration);
        for (const EOut::Channel& c : drives) {
            key.cal = c.calibration;
            const uint32_t texture = composed(key);
            out->parts.push_back(EOutPart{const_cast<ECal*>(c.calibration), c.index, texture});
            key.gather.clear();
        }
    }
    std::erase_if(partCompositions, [](PartComposition& p) {
        if (!p.used)
            p.target.release();
        return !p.used;
    });
    return true;
}

void FrameLoop::composePart(GLFrameBuffer& target, const PartKey& part, SpaceSize size)
{
    if (!target.Resize(size.w, size.h))
        return;
    const std::array<float, 16> mvp = topLeftOrtho(static_cast<float>(size.w), static_cast<float>(size.h));
    const float w = static_cast<float>(size.w);
    const float h = static_cast<float>(size.h);
    glBindFramebuffer(GL_FRAMEBUFFER, target.fbo);
    glViewport(0, 0, size.w, size.h);
    if (part.gather.empty())
        glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    else
        glClearColor(static_cast<float>(frameBackColor.r) / 255.0f, static_cast<float>(frameBackColor.g) / 255.0f,
                     static_cast<float>(frameBackColor.b) / 255.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    drawLayersOver(mvp.data(), w, h, &part);
    // The moving bars once on each output: over its first part, the one
    // with the background, as over the whole composition.
    if (!part.gather.empty() && showStats.load() != 0)
        drawStats(time, w, h, mvp.data());
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

} // namespace orx
