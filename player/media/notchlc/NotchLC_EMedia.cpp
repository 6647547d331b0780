// A NotchLC clip: its payloads decompressed and checked on the play
// worker, decoded on the GPU and drawn.
#include "media/notchlc/NotchLC_EMediaHandler.h"

#include "gl/NormProgram.h"
#include "tb-gl/Program.h"

#include <GL/glew.h>

namespace mh {

bool NotchLC_EMedia::OnCreate()
{
    ScopeLog scope(this, "OnCreate()");
    notchlc_handler = dynamic_cast<NotchLC_EMediaHandler*>(handler);
    if (!notchlc_handler)
        return false;
    if (!openDemuxer(true))
        return false;
    log("     NotchLC Tag=%c%c%c%c (%X)", char(tag & 0xFF), char(tag >> 8 & 0xFF), char(tag >> 16 & 0xFF),
        char(tag >> 24 & 0xFF), tag);
    const unsigned w = media->getWidth(), h = media->getHeight();
    // The payload of a frame is bounded by the picture: a frame claiming
    // more is refused by the decompression before anything is written.
    if (w == 0 || h == 0 || w > notchlc::maxPictureSide || h > notchlc::maxPictureSide ||
        uint64_t(w) * h * 4 > (uint64_t(1) << 31))
        return error("Picture size %ux%u not supported (%s)", w, h, path.c_str());
    capacity = size_t(w) * h * 4;
    return true;
}

bool NotchLC_EMedia::OnDestroy()
{
    ScopeLog scope(this, "OnDestroy()");
    return PooledVideo_EMedia::OnDestroy();
}

bool NotchLC_EMedia::OnPlay()
{
    ScopeLog scope(this, "OnPlay()");
    return Method1_Play();
}

bool NotchLC_EMedia::OnGLStart(const orx::MediaTick*) { return true; }

bool NotchLC_EMedia::OnGLFinish(const orx::MediaTick*)
{
    ScopeLog scope(this, "OnGLFinish()");
    releasePool();
    return true;
}

void NotchLC_EMedia::releaseGL()
{
    decoder.reset();
    decoder_fault = false;
}

bool NotchLC_EMedia::makeDecoder()
{
    if (decoder)
        return true;
    if (decoder_fault)
        return false;
    // The handler's programs, built once; the clip adds the textures of
    // its size. The decoder's failures go to the log: the GL thread never
    // waits on a dialog.
    std::shared_ptr<const notchlc::NotchLCPrograms> programs =
        notchlc_handler ? notchlc_handler->gpuPrograms() : nullptr;
    if (programs)
        decoder = std::make_unique<notchlc::NotchLCDecompressorGPU_OpenGL>(
            std::move(programs), info.width, info.height, [this](const std::string& text) { error("%s", text.c_str()); });
    if (decoder && decoder->ready())
        return true;
    // Said once a play: nothing of the clip is drawn.
    decoder.reset();
    decoder_fault = true;
    error("Cannot make the GPU decoder of (%s)", path.c_str());
    return false;
}

bool NotchLC_EMedia::decodeFrame(VideoSlot& slot, const uint8_t* data, int size)
{
    notchlc::Layout& layout = layouts[slotIndex(slot)];
    const notchlc::Result r = notchlc::readFrame(data, data && size > 0 ? size_t(size) : 0, slot.data.get(),
                                                 capacity, uint32_t(info.width), uint32_t(info.height), &layout);
    if (r == notchlc::Result::notNotchLC)
        return error("Cannot process frame");
    if (r != notchlc::Result::ok)
        return error("Cannot process frame (%s)", notchlc::describe(r));
    if (layout.lengthMismatch)
        log("[WARNING] Not same size");
    slot.size = uint32_t(layout.uploadBytes);
    return true;
}

bool NotchLC_EMedia::uploadFrame(VideoSlot& slot)
{
    // The decoder and a slot's texture are made as the first frame that
    // needs them goes up: the GL thread takes them one a frame rather than
    // all at the play. Without them nothing of the clip is drawn.
    if (!makeDecoder())
        return true;
    if (!slot.texture.name && !slot.texture.Create(info.width, info.height, GL_RGBA8, GL_RGBA, nullptr))
        return true;
    // A frame the GPU refuses is dropped rather than shown as the picture
    // its texture held before.
    if (!decoder->DecodeGPUStep(slot.data.get(), layouts[slotIndex(slot)]))
        return false;
    glCopyImageSubData(decoder->outputTexture(), GL_TEXTURE_2D, 0, 0, 0, 0, slot.texture.name, GL_TEXTURE_2D, 0, 0, 0,
                       0, slot.texture.width, slot.texture.height, 1);
    return true;
}

bool NotchLC_EMedia::OnGLDraw(const float* mvp, const float* color, float x, float y, float w, float h, int flags)
{
    if (play_state != kPlaying || first_frame_pending)
        return false;
    const unsigned tex = GetTexture();
    if (!tex)
        return true;
    tb::glsl::Program* program = notchlc_handler ? notchlc_handler->normProgram() : nullptr;
    if (!program || !program->Use(false))
        return true;
    // drawTexture leaves the program unused.
    orx::norm::drawTexture(program, tex, notchlc_handler->vao, mvp, color, x, y, w, h, flags);
    return true;
}

} // namespace mh
