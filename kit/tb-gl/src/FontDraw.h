// The text program and glyph drawing that both interfaces' fonts share.
// Glyphs are drawn one quad each, from the atlas rectangle of their glyph
// record to their laid-out box moved by the offset, and cut to the mask.
#pragma once

#include "tb-gl/Program.h"

#include <GL/glew.h>

#include <array>
#include <vector>

namespace tb::gl::util {

inline const char* const kTextVert = R"(#version 330 core
uniform mat4 mvp;
uniform mat4 imat = mat4(1.0);
uniform sampler2D stex;
uniform vec2 off = vec2(0.0);
uniform vec2 opos;
uniform vec2 osize;
uniform vec2 tpos;
uniform vec2 tsize;
out vec2 spos;
out vec2 tc;
void main()
{
    vec2 c = vec2(float(gl_VertexID & 1), float((gl_VertexID >> 1) & 1));
    vec2 p = floor(off + opos + c * osize);
    spos = p;
    tc = (tpos + c * tsize) / vec2(textureSize(stex, 0));
    gl_Position = mvp * imat * vec4(p, 0.0, 1.0);
}
)";

inline const char* const kTextFrag = R"(#version 330 core
uniform vec4 tcolor = vec4(1.0);
uniform vec2 mask_pos;
uniform vec2 mask_size;
uniform sampler2D stex;
in vec2 spos;
in vec2 tc;
out vec4 out_color;
void main()
{
    if (spos.x < mask_pos.x || spos.x > mask_pos.x + mask_size.x || spos.y < mask_pos.y ||
        spos.y > mask_pos.y + mask_size.y)
        discard;
    out_color = vec4(tcolor.rgb, tcolor.a * texture(stex, tc).r);
}
)";

struct GlyphDraw {
    const float* mvp;    // null keeps the program's
    const float* color;  // null for white
    float offX, offY;
    float maskX, maskY, maskW, maskH;
};

// Draws the glyphs of `laidOut` that have one; `atlasRect(glyph)` gives the
// glyph record's atlas rectangle as (x, y, w, h). Leaves no program, texture or
// vertex array bound.
template <class DGlyph, class AtlasRect>
void drawGlyphs(tb::glsl::Program& program, unsigned texture, unsigned vao, const std::vector<DGlyph>& laidOut,
                const GlyphDraw& d, AtlasRect atlasRect)
{
    glUseProgram(program.getHandle());
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, texture);
    program.setUniform1i("stex", 0);
    if (d.mvp)
        program.setUniformMat4fv("mvp", const_cast<float*>(d.mvp), 1, 0);
    if (d.color)
        program.setUniform4fv("tcolor", const_cast<float*>(d.color), 1);
    else
        program.setUniform4f("tcolor", 1, 1, 1, 1);
    program.setUniform2f("off", d.offX, d.offY);
    program.setUniform2f("mask_pos", d.maskX, d.maskY);
    program.setUniform2f("mask_size", d.maskW, d.maskH);
    for (const DGlyph& g : laidOut) {
        if (!g.glyph)
            continue;
        std::array<float, 4> rect = atlasRect(*g.glyph);
        program.setUniform2f("opos", g.x, g.y);
        program.setUniform2f("osize", g.w, g.h);
        program.setUniform2fv("tpos", rect.data(), 1);
        program.setUniform2fv("tsize", rect.data() + 2, 1);
        glBindVertexArray(vao);
        glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        glBindVertexArray(0);
    }
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, 0);
    glUseProgram(0);
}

// Where a text of that box starts for it to be centred (1) on, or end (2)
// at, (x, y) in each direction.
inline void alignText(const float* box, int hAlign, int vAlign, float& x, float& y)
{
    if (hAlign == 1)
        x -= (box[2] - box[0]) * 0.5f;
    else if (hAlign == 2)
        x -= box[2] - box[0];
    if (vAlign == 1)
        y -= (box[3] - box[1]) * 0.5f;
    else if (vAlign == 2)
        y -= box[3] - box[1];
}

} // namespace tb::gl::util
