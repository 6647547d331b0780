// A HAP clip: its frames' decode on the chunk pool, their upload as
// compressed blocks, and its drawing.
#include "media/hap/HAP_EMediaHandler.h"

#include "gl/NormProgram.h"
#include "tb-gl/Program.h"

#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <thread>
#include <vector>

namespace mh {

namespace {

// What the operator is told of a texture the decoder refused.
const char* textureFault(int rc)
{
    switch (rc) {
    case hapResultBufferTooSmall:
        return "its texture is larger than the picture";
    case hapResultBadArguments:
        return "it holds no texture";
    default:
        return "its texture data is damaged";
    }
}

} // namespace

// No chunk job runs once the play worker has gone, and the workers of the
// handler's pool go with the last clip that holds them.
HAP_EMedia::~HAP_EMedia() = default;

size_t HAP_EMedia::textureBytes() const
{
    const HAP_EMediaHandler::TagEntry* f = HAP_EMediaHandler::formatOf(tag);
    if (!f || info.width <= 0 || info.height <= 0)
        return 0;
    return size_t((info.width + 3) / 4) * size_t((info.height + 3) / 4) * f->block_bytes;
}

bool HAP_EMedia::OnCreate()
{
    ScopeLog scope(this, "OnCreate(%s)", path.c_str());
    hap_handler = dynamic_cast<HAP_EMediaHandler*>(handler);
    if (!hap_handler)
        return false;
    chunk_pool = hap_handler->chunk_pool;
    if (!openDemuxer(false))
        return false;
    log("     %dx%d / %.2f [s] / %.2f FPS / Tag(%c%c%c%c)", media->getWidth(), media->getHeight(), container_seconds,
        media->getFrameRate(), char(tag & 0xFF), char(tag >> 8 & 0xFF), char(tag >> 16 & 0xFF),
        char(tag >> 24 & 0xFF));
    log("PLAY METHOD = %d", 1);
    // Plain HAP and HAP Q carry no alpha.
    picture_opaque = tag == hapTag("Hap1") || tag == hapTag("HapY");

    // Every frame of the clip fills the picture's blocks exactly, 16 bytes
    // a block at most: a larger frame is refused before it is written.
    const uint64_t blocks = uint64_t((media->getWidth() + 3) / 4) * ((media->getHeight() + 3) / 4);
    if (blocks == 0 || blocks * 16 > (uint64_t(1) << 31))
        return error("Picture size %ux%u not supported (%s)", media->getWidth(), media->getHeight(), path.c_str());
    capacity = size_t(blocks * 16);
    return true;
}

bool HAP_EMedia::OnDestroy()
{
    PooledVideo_EMedia::OnDestroy();
    return true;
}

bool HAP_EMedia::OnGLStart(const orx::MediaTick*)
{
    // Frames of a tag without a format are never drawn.
    const HAP_EMediaHandler::TagEntry* f = HAP_EMediaHandler::formatOf(tag);
    gl_format = f ? f->format : 0;
    return true;
}

bool HAP_EMedia::OnGLFinish(const orx::MediaTick*)
{
    releasePool();
    return true;
}

void HAP_EMedia::releaseGL() { texture_fault = false; }

bool HAP_EMedia::makeTexture(VideoSlot& slot)
{
    if (texture_fault)
        return false;
    // Immutable storage of the block format: every frame then goes up with
    // glCompressedTexSubImage2D, which a core context accepts for sizes that
    // are not a multiple of the block as long as the whole level is given.
    // Errors left by others are not this object's; a lost context would
    // report one for ever, so the look is bounded.
    for (int i = 0; i < 32 && glGetError() != GL_NO_ERROR; ++i) {
    }
    slot.texture.Create(info.width, info.height, gl_format, GL_RGBA, nullptr);
    if (glGetError() == GL_NO_ERROR && slot.texture.name)
        return true;
    slot.texture.release();
    // Said once a play: the clip's frames are not drawn.
    texture_fault = true;
    error("Cannot make the frame textures of (%s)", path.c_str());
    return false;
}

bool HAP_EMedia::decodeFrame(VideoSlot& slot, const uint8_t* data, int size)
{
    const void* section = nullptr;
    size_t length = 0;
    unsigned type = 0;
    size_t used = 0;
    unsigned format = 0;
    if (!data || size <= 0) {
        frame_fault = "it holds no texture";
        return error("HAP Decomp");
    }
    int rc = hapGetTextureSection(data, size_t(size), &section, &length, &type);
    if (rc != hapResultOk) {
        frame_fault = rc == hapResultBadFrame ? "its section sizes do not fit the frame" : "it holds no texture";
        return error("HAP Decomp");
    }
    rc = hapDecodeTexture(section, length, type, this, slot.data.get(), capacity, &used, &format);
    // The upload takes the whole picture's blocks: a frame of another size
    // would make GL read past it or refuse it.
    const size_t want = textureBytes();
    if (rc == hapResultOk && want != 0 && used != want) {
        frame_fault = "its texture is not the size of the picture";
        return error("HAP Decomp");
    }
    if (rc != hapResultOk) {
        frame_fault = textureFault(rc);
        return error("HAP Decomp");
    }
    slot.size = uint32_t(used);
    slot.format = format;
    return true;
}

// A tag without a format, or a texture that could not be made, leave the
// frame counted as uploaded with nothing on its texture: it is not drawn.
bool HAP_EMedia::uploadFrame(VideoSlot& slot)
{
    if (!gl_format || slot.size != textureBytes())
        return true;
    // A slot's texture is made as its first frame goes up: the GL thread
    // takes them one a frame rather than a whole pool's at the play.
    if (!slot.texture.name && !makeTexture(slot))
        return true;
    slot.unit = 0;
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, slot.texture.name);
    glCompressedTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, slot.texture.width, slot.texture.height, gl_format,
                              GLsizei(slot.size), slot.data.get());
    glActiveTexture(GL_TEXTURE0 + slot.unit);
    glBindTexture(GL_TEXTURE_2D, 0);
    return true;
}

void HAP_EMedia::hapCB(hapChunkJob job, hapChunk* table, unsigned count)
{
    if (!chunk_pool)
        chunk_pool = std::make_shared<HapChunkPool>();
    chunk_pool->run(*this, job, table, count);
}

void HapChunkPool::run(const tb::log::Obj& who, hapChunkJob job, hapChunk* table, unsigned count)
{
    // A chunk no job ran counts as failed, so a frame is never shown half
    // decoded.
    for (unsigned i = 0; i < count; ++i)
        table[i].result = hapResultInternalError;
    // The gate takes one batch at a time: other clips' frames wait here for
    // theirs, each then running on all the workers.
    std::unique_lock lk(batch);
    if (pool.workers.empty() && !failed) {
        const unsigned hw = std::max(1u, std::thread::hardware_concurrency());
        const int n = int(std::min<unsigned>(hw, unsigned(tb::syo::win::ThreadPool::kMaxWorkers)));
        who.log("Creating threadpool (%d)", n);
        pool.threadName = "hap-chunk";
        pool.handler = [](HAP_EMedia::e_tp& item) { item.job(item.table, item.index); };
        if (!pool.create(n, n)) {
            failed = true;
            who.error("Cannot create the chunk pool; chunks decode on the play worker");
        }
    }
    if (pool.workers.empty()) {
        lk.unlock();
        for (unsigned i = 0; i < count; ++i)
            job(table, i);
        return;
    }
    std::vector<HAP_EMedia::e_tp> items;
    items.reserve(count);
    for (unsigned i = 0; i < count; ++i)
        items.push_back({job, table, i});
    pool.runBatch(std::move(items));
}

void HAP_EMedia::sampleExactly(unsigned texture, bool exact)
{
    // Drawn a texel onto a pixel, each pixel's centre falls on its texel's,
    // where filtering weighs the texel against itself alone: the picture is
    // the same without it, and a software renderer then decodes one block
    // texel a pixel rather than four.
    const GLint filter = exact ? GL_NEAREST : GL_LINEAR;
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
}

bool HAP_EMedia::OnGLDraw(const float* mvp, const float* color, float x, float y, float w, float h, int flags)
{
    if (play_state != kPlaying || first_frame_pending)
        return false;
    const unsigned tex = GetTexture();
    if (!tex)
        return true;
    const HAP_EMediaHandler::TagEntry* entry = hap_handler ? hap_handler->lookup(tag) : nullptr;
    if (!entry || !entry->program || !entry->program->Use(false))
        return true;
    const bool texelOnPixel = (flags & orx::norm::kStretch) != 0 && x == std::floor(x) && y == std::floor(y) &&
                              w == float(info.width) && h == float(info.height);
    sampleExactly(tex, texelOnPixel);
    // drawTexture leaves the program unused.
    orx::norm::drawTexture(entry->program, tex, hap_handler->vao, mvp, color, x, y, w, h, flags);
    return true;
}

} // namespace mh
