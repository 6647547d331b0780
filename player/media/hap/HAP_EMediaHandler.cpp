// The HAP handler: the probe by codec tag, the draw programs and the table
// from codec tag to block format.
#include "media/hap/HAP_EMediaHandler.h"

#include "gl/NormProgram.h"
#include "tb-gl/Program.h"

#include <GL/glew.h>

#include <array>

namespace mh {

namespace {

struct HapTagRow {
    uint32_t tag;
    const char* program;
    HAP_EMediaHandler::TagEntry entry;
};

// Hap1 frames are DXT1; their blocks may hold the transparent colour, so
// they go up as the RGBA variant. HapY and HapM carry scaled YCoCg in DXT5
// blocks (HapM's alpha section is not drawn). Hap7 is BPTC, drawn as it is.
// HapA (RGTC1 alpha alone) has no row: its frames are never drawn.
const std::array<HapTagRow, 5>& hapTagRows()
{
    static const std::array<HapTagRow, 5> table = {{
        {hapTag("Hap1"), "norm", {nullptr, 0x83F1, 8}},
        {hapTag("Hap5"), "norm", {nullptr, 0x83F3, 16}},
        {hapTag("HapY"), "YCoCg", {nullptr, 0x83F3, 16}},
        {hapTag("HapM"), "YCoCg", {nullptr, 0x83F3, 16}},
        {hapTag("Hap7"), "norm", {nullptr, 0x8E8C, 16}},
    }};
    return table;
}

} // namespace

const char* const kYCoCgFragmentText = R"glsl(#version 330 core
uniform sampler2D stex;
uniform vec4 color = vec4(1.0, 1.0, 1.0, 1.0);
uniform float op = 1.0;
uniform vec4 bg_color = vec4(0.0, 0.0, 0.0, 0.0);

in vec2 uv;
in vec2 tuv;
flat in int vflags;

out vec4 fragColor;

void main()
{
    if (uv.x < 0.0 || uv.x >= 1.0 || uv.y < 0.0 || uv.y >= 1.0) {
        fragColor = bg_color;
        return;
    }
    vec4 c;
    if ((vflags & 16) != 0)
        c = texelFetch(stex, ivec2(tuv * vec2(textureSize(stex, 0))), 0);
    else
        c = texture(stex, tuv);
    c += vec4(-0.50196078431373, -0.50196078431373, 0.0, 0.0);
    float s = c.z * (255.0 / 8.0) + 1.0;
    float co = c.x / s;
    float cg = c.y / s;
    float y = c.w;
    // Tinted and faded as "norm" draws, so a fade fades these pictures too.
    fragColor = vec4(y + co - cg, y + cg, y - co - cg, 1.0) * color * op;
}
)glsl";

const HAP_EMediaHandler::TagEntry* HAP_EMediaHandler::formatOf(uint32_t tag)
{
    for (const HapTagRow& r : hapTagRows()) {
        if (r.tag == tag)
            return &r.entry;
    }
    return nullptr;
}

const HAP_EMediaHandler::TagEntry* HAP_EMediaHandler::lookup(uint32_t tag) const
{
    const auto it = tag_table.find(tag);
    return it == tag_table.end() ? nullptr : &it->second;
}

std::unique_ptr<orx::EMedia> HAP_EMediaHandler::newMedia() const { return std::make_unique<HAP_EMedia>(); }

orx::EMedia* HAP_EMediaHandler::OnLoadFile(const std::string& uid, const std::string& path,
                                           const std::string& audioPath, int)
{
    ScopeLog scope(this, "OnLoadFile(%s,%s)", uid.c_str(), path.c_str());
    return loadAs<HAP_EMedia>(uid, path, audioPath);
}

bool HAP_EMediaHandler::OnGetFileInfo(const std::filesystem::path& path, orx::MediaFileInfo& info)
{
    return probePooledVideo(path, "Hap", shortName(), info, max_texture_size);
}

bool HAP_EMediaHandler::OnGLStart()
{
    ScopeLog scope(this, "OnGLStart()");
    makeQuadArrays();
    GLint side = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &side);
    max_texture_size = side;
    if (!programs.count("norm"))
        programs["norm"] = orx::norm::createProgram();
    if (!programs.count("YCoCg"))
        programs["YCoCg"] = tb::glsl::Program::CreateFromVertFragText(orx::norm::kVertexText, kYCoCgFragmentText);
    tag_table.clear();
    for (const HapTagRow& r : hapTagRows()) {
        TagEntry e = r.entry;
        e.program = programs[r.program];
        tag_table.emplace(r.tag, e);
    }
    return true;
}

void HAP_EMediaHandler::OnGLFinish()
{
    ScopeLog scope(this, "OnGLFinish()");
}

} // namespace mh
