// The SDK handler: loading the library, probing files through the FFmpeg
// demuxer, and the two programs that draw the SDK's pictures.
#include "media/sdk/ML_EMediaHandler.h"

#include "media/sdk/SdkLibrary.h"
#include "tb-gl/Program.h"
#include "tb/ffmpeg/Media.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <GL/glew.h>

namespace mh {

namespace {

// The reader refuses larger pictures too; saying so here names the reason.
constexpr int kSdkMaxSide = 16384;

} // namespace

const char* const ML_EMediaHandler::kVertexText = R"glsl(#version 430 core
uniform mat4 mvp = mat4(1.0);
uniform vec2 size = vec2(100.0, 100.0);
out vec2 uv;

void main()
{
    uv = vec2(float(gl_VertexID & 1), float(gl_VertexID >> 1));
    gl_Position = mvp * vec4(uv.x * size.x, uv.y * size.y, 0.0, 1.0);
}
)glsl";

// Pairs of texels hold U,Y0 and V,Y1 of two pixels. The reader delivers
// BT.601 video range (Y 16..235, U and V 16..240 about 128): it is widened
// to full range and converted with the digital BT.601 matrix, whose
// colour-difference weights are those of U and V at +-0.5.
const char* const ML_EMediaHandler::kHdycFragmentText = R"glsl(#version 430 core
uniform sampler2D stex;
uniform vec4 color = vec4(1.0);
uniform float op = 1.0;
in vec2 uv;
out vec4 frag;

void main()
{
    ivec2 dim = textureSize(stex, 0);
    ivec2 p = clamp(ivec2(vec2(dim) * uv), ivec2(0), dim - 1);
    ivec2 even = ivec2(p.x & ~1, p.y);
    ivec2 odd = ivec2(min(even.x + 1, dim.x - 1), p.y);
    vec2 uy = texelFetch(stex, even, 0).rg;
    vec2 vy = texelFetch(stex, odd, 0).rg;
    float y = ((p.x & 1) != 0 ? vy.g : uy.g);
    y = (y - 16.0 / 255.0) * (255.0 / 219.0);
    float u = (uy.r - 128.0 / 255.0) * (255.0 / 224.0);
    float v = (vy.r - 128.0 / 255.0) * (255.0 / 224.0);
    vec3 rgb = vec3(y + 1.402 * v, y - 0.344136 * u - 0.714136 * v, y + 1.772 * u);
    frag = vec4(clamp(rgb, 0.0, 1.0), 1.0) * color;
}
)glsl";

const char* const ML_EMediaHandler::kRgb32FragmentText = R"glsl(#version 430 core
uniform sampler2D stex;
uniform vec4 color = vec4(1.0);
uniform float op = 1.0;
in vec2 uv;
out vec4 frag;

void main()
{
    frag = vec4(texture(stex, uv).rgb, 1.0) * color;
}
)glsl";

bool ML_EMediaHandler::OnCreate()
{
    // The library stands where the SDK's COM registration stood: without it
    // the handler cannot work.
    std::string why;
    if (!SdkLibrary::load(&why)) {
        log("%s", why.c_str());
        return error("Can't initialize COM");
    }
    return true;
}

void ML_EMediaHandler::OnDestroy()
{
    ScopeLog scope(this, "OnDestroy()");
}

void ML_EMediaHandler::OnLoadsBegin()
{
    std::lock_guard lk(probedLock);
    batch = true;
}

void ML_EMediaHandler::OnLoadsEnd()
{
    std::unordered_map<std::string, SdkProps> gone;
    std::unordered_map<std::string, orx::MediaFileInfo> goneInfos;
    std::lock_guard lk(probedLock);
    batch = false;
    gone.swap(probed);
    goneInfos.swap(infos);
}

bool ML_EMediaHandler::probe(const std::string& path, SdkProps& props, std::string& why)
{
    {
        std::lock_guard lk(probedLock);
        if (const auto it = probed.find(path); it != probed.end()) {
            props = it->second;
            return true;
        }
    }
    if (!probeSdk(path, props, why))
        return false;
    std::lock_guard lk(probedLock);
    if (batch)
        probed.emplace(path, props);
    return true;
}

std::unique_ptr<orx::EMedia> ML_EMediaHandler::newMedia() const { return std::make_unique<ML_EMedia>(); }

orx::EMedia* ML_EMediaHandler::OnLoadFile(const std::string& uid, const std::string& path,
                                          const std::string& audioPath, int)
{
    return loadAs<ML_EMedia>(uid, path, audioPath);
}

bool ML_EMediaHandler::OnGetFileInfo(const std::filesystem::path& path, orx::MediaFileInfo& info)
{
    {
        std::lock_guard lk(probedLock);
        if (const auto it = infos.find(path.string()); it != infos.end()) {
            info = it->second;
            return ok("%dx%d %.2f sec", info.width, info.height, info.duration);
        }
    }
    tb::ffmpeg::Media probe;
    if (!probe.Open(path, 3, 3))
        return error("Cannot open file");
    if (!probe.firstVideo())
        return error("No video stream found");
    const int width = int(probe.getWidth());
    const int height = int(probe.getHeight());
    if (width > kSdkMaxSide || height > kSdkMaxSide || !fitsTextures(width, height, max_texture_size, info))
        return error("Picture too large (%dx%d)", width, height);
    // The length the reader plays: its picture's (see the reader's own).
    const AVStream* video = probe.firstVideo()->stream;
    const int64_t us = probe.format ? probe.format->duration : AV_NOPTS_VALUE;
    if (video && video->duration > 0 && video->duration != AV_NOPTS_VALUE)
        info.duration = double(video->duration) * av_q2d(video->time_base);
    else
        info.duration = us == AV_NOPTS_VALUE || us < 0 ? 0.0 : double(us) / 1000000.0;
    info.fps = probe.getFrameRate();
    info.width = width;
    info.height = height;
    info.decoder = shortName();
    {
        std::lock_guard lk(probedLock);
        if (batch)
            infos.emplace(path.string(), info);
    }
    return ok("%dx%d %.2f sec", info.width, info.height, info.duration);
}

bool ML_EMediaHandler::OnGLStart()
{
    makeQuadArrays();
    GLint side = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &side);
    max_texture_size = side;
    programs["eMFCC_HDYC"] = tb::glsl::Program::CreateFromVertFragText(kVertexText, kHdycFragmentText);
    programs["eMFCC_RGB32"] = tb::glsl::Program::CreateFromVertFragText(kVertexText, kRgb32FragmentText);
    return true;
}

tb::glsl::Program* ML_EMediaHandler::program(const std::string& name) const
{
    const auto it = programs.find(name);
    return it == programs.end() ? nullptr : it->second;
}

} // namespace mh
