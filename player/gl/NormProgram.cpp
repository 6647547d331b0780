/*
 * Draws a textured rectangle, the picture fitted, covering, scaled or stretched, whole or as one
 * tile. The vertex text works out where each corner lies in the picture and in the texture; the
 * fragment text samples there or paints the background. For a stretched, filtered draw drawTexture
 * swaps the general program for a shorter one through stretchedDraw. Both share the vertex text,
 * so they place alike, but not uniform values, so those set on the general program have to be
 * copied over.
 */
#include "gl/NormProgram.h"

#include "gl/QuadArrays.h"
#include "tb-gl/Program.h"

#include <GL/glew.h>

namespace orx::norm {

const char* const kVertexText = R"glsl(#version 330 core
uniform mat4 mvp;
uniform vec2 pos = vec2(0.0, 0.0);
uniform vec2 size = vec2(0.0, 0.0);
uniform sampler2D stex;
uniform ivec2 align = ivec2(1, 1);
uniform int flags = 0;
uniform ivec2 section_pos = ivec2(0, 0);
uniform ivec2 section_size = ivec2(0, 0);
uniform float scale = 1.0;
uniform vec2 off = vec2(0.0, 0.0);
uniform ivec2 pic_size = ivec2(0, 0);

out vec2 uv;
out vec2 tuv;
flat out int vflags;

float alignOffset(int a, float room, float image)
{
    if (a == 1)
        return room * 0.5 - image * 0.5;
    if (a == 2)
        return room - image;
    return 0.0;
}

uniform ivec2 tile_pos = ivec2(0, 0);
uniform int tile_bg = 1;
uniform int tile_border = 0;

// Where in the texture (t) and in the picture (u) the rectangle's point c
// (0..1 each way) lies.
void place(vec2 c, out vec2 u, out vec2 t)
{
    vec2 v = c * size;
    vec2 texSize = pic_size.x > 0 ? vec2(pic_size) : vec2(textureSize(stex, 0));
    bool section = section_size.x > 0;
    vec2 tso = section ? vec2(section_size) : texSize;

    vec2 ts;
    if ((flags & 2) != 0) {
        ts = tso * scale;
    } else {
        vec2 k = size / tso;
        ts = tso * (((flags & 1) != 0) ? max(k.x, k.y) : min(k.x, k.y));
    }
    vec2 a = vec2(alignOffset(align.x, size.x, ts.x), alignOffset(align.y, size.y, ts.y));
    u = (v - a - off) / ts;
    if ((flags & 4) != 0)
        u.x = 1.0 - u.x;
    if ((flags & 8) != 0)
        u.y = 1.0 - u.y;
    t = section ? (vec2(section_pos) + vec2(section_size) * u) / texSize : u;

    if ((flags & 32) != 0) {
        u = c;
        t = c;
        if ((flags & 4) != 0)
            t.x = 1.0 - t.x;
        if ((flags & 8) != 0)
            t.y = 1.0 - t.y;
    }
}

void main()
{
    vec2 c = vec2(float(gl_VertexID & 1), float(gl_VertexID >> 1));
    // A tile that paints no background covers only its own part of the
    // rectangle, with a pixel to spare each way (the fragments decide which
    // tile a pixel is): t runs linearly across the rectangle.
    if (pic_size.x > 0 && tile_bg == 0) {
        vec2 u0, t0, u1, t1;
        place(vec2(0.0), u0, t0);
        place(vec2(1.0), u1, t1);
        vec2 lo = vec2(tile_pos) / vec2(pic_size);
        vec2 hi = vec2(tile_pos + textureSize(stex, 0) - 2 * tile_border) / vec2(pic_size);
        vec2 spare = 1.0 / max(size, vec2(1.0));
        for (int i = 0; i < 2; ++i) {
            float d = t1[i] - t0[i];
            if (abs(d) < 1e-9)
                continue;
            float ca = (lo[i] - t0[i]) / d;
            float cb = (hi[i] - t0[i]) / d;
            float from = clamp(min(ca, cb) - spare[i], 0.0, 1.0);
            float to = clamp(max(ca, cb) + spare[i], 0.0, 1.0);
            c[i] = mix(from, to, c[i]);
        }
    }
    vec2 u, t;
    place(c, u, t);
    uv = u;
    tuv = t;
    vflags = flags;
    gl_Position = mvp * vec4(pos + c * size, 0.0, 1.0);
}
)glsl";

// uv decides between picture and background, tuv which texel is read. Tile bounds are half-open,
// so a pixel on a seam belongs to one tile: a texture 102 texels wide with a border of 1 has 100
// of its own, p = 100 is discarded, and for the tile placed 100 further on it is p = 0. Nearest
// sampling of a 4-texel row at 0.3 floors 1.2 to 1 and reads at 1.5 / 4. bg_color is written
// without color or op.
const char* const kFragmentText = R"glsl(#version 330 core
uniform sampler2D stex;
uniform vec4 color = vec4(1.0, 1.0, 1.0, 1.0);
uniform float op = 1.0;
uniform vec4 bg_color = vec4(0.0, 0.0, 0.0, 0.0);
uniform ivec2 pic_size = ivec2(0, 0);
uniform ivec2 tile_pos = ivec2(0, 0);
uniform int tile_bg = 1;
// Texels of the neighbouring tiles around this one's own part.
uniform int tile_border = 0;

in vec2 uv;
in vec2 tuv;
flat in int vflags;

out vec4 fragColor;

void main()
{
    if (uv.x >= 0.0 && uv.x < 1.0 && uv.y >= 0.0 && uv.y < 1.0) {
        // One texture read a pixel, whichever way the picture is sampled: a
        // software renderer runs every branch for every pixel, so a read in
        // each branch would be paid by all of them. The nearest texel is
        // read at its centre, where filtering leaves it as it is.
        vec2 full = vec2(textureSize(stex, 0));
        bool nearest = (vflags & 16) != 0;
        vec2 at;
        if (pic_size.x <= 0) {
            at = nearest ? (floor(tuv * full) + 0.5) / full : tuv;
        } else {
            // Only the tile that holds the pixel draws it.
            vec2 tileSize = full - 2.0 * float(tile_border);
            vec2 p = tuv * vec2(pic_size) - vec2(tile_pos);
            vec2 i = nearest ? floor(p) : p;
            if (any(lessThan(i, vec2(0.0))) || any(greaterThanEqual(i, tileSize)))
                discard;
            at = (i + float(tile_border) + (nearest ? 0.5 : 0.0)) / full;
        }
        fragColor = texture(stex, at) * color * op;
    } else {
        if (tile_bg == 0)
            discard;
        fragColor = bg_color;
    }
}
)glsl";

// What the general text does for a whole picture stretched over its
// rectangle: every pixel lies inside it and reads the picture once.
const char* const kStretchFragmentText = R"glsl(#version 330 core
uniform sampler2D stex;
uniform vec4 color = vec4(1.0, 1.0, 1.0, 1.0);
uniform float op = 1.0;

in vec2 tuv;

out vec4 fragColor;

void main()
{
    fragColor = texture(stex, tuv) * color * op;
}
)glsl";

// The same for one tile of a picture stored as tiles: the tile's own part,
// read where the general text reads it, the rest left to the other tiles.
const char* const kStretchTileFragmentText = R"glsl(#version 330 core
uniform sampler2D stex;
uniform vec4 color = vec4(1.0, 1.0, 1.0, 1.0);
uniform float op = 1.0;
uniform ivec2 pic_size = ivec2(0, 0);
uniform ivec2 tile_pos = ivec2(0, 0);
uniform int tile_border = 0;

in vec2 tuv;

out vec4 fragColor;

void main()
{
    vec2 full = vec2(textureSize(stex, 0));
    vec2 p = tuv * vec2(pic_size) - vec2(tile_pos);
    if (any(lessThan(p, vec2(0.0))) || any(greaterThanEqual(p, full - 2.0 * float(tile_border))))
        discard;
    fragColor = texture(stex, (p + float(tile_border)) / full) * color * op;
}
)glsl";

NormProgram::NormProgram() : tb::glsl::VertFrag_Program(kVertexText, kFragmentText) {}

NormProgram::~NormProgram()
{
    // Destroy, which the owner calls with the context current right before
    // deleting, left no GL program: the stretched ones go with it. An owner
    // that deletes without it leaves them to the context's end.
    for (tb::glsl::Program* program : {stretch, stretchTile}) {
        if (program && !isLinked())
            program->Destroy();
        delete program;
    }
}

tb::glsl::Program* NormProgram::stretchedDraw(int flags)
{
    // kStretch with kFlipX is 36, which masks to 32 and goes on, since the shared vertex text does
    // the flips. With kNearest it is 48 and stays with the general text, as the shorter ones do
    // not snap to texel centres.
    if ((flags & (kStretch | kNearest)) != kStretch || !isLinked())
        return nullptr;
    GLint picture[2] = {0, 0};
    // The tile values are held in this program's GL state, so they are asked back from there for
    // each draw.
    glGetUniformiv(getHandle(), getUniformLocation("pic_size"), picture);
    const bool tiled = picture[0] > 0;
    GLint tile[2] = {0, 0}, border = 0, background = 1;
    if (tiled) {
        glGetUniformiv(getHandle(), getUniformLocation("tile_pos"), tile);
        glGetUniformiv(getHandle(), getUniformLocation("tile_border"), &border);
        glGetUniformiv(getHandle(), getUniformLocation("tile_bg"), &background);
    }
    // A reference, so that the program made below is stored in its member and serves later draws
    // of its kind.
    tb::glsl::Program*& program = tiled ? stretchTile : stretch;
    if (!program)
        program = tb::glsl::Program::CreateFromVertFragText(
            kVertexText, tiled ? kStretchTileFragmentText : kStretchFragmentText);
    // After a failed link this program goes back in use and the caller draws with the general
    // text. The failed one is kept, so it is not built again for each draw.
    if (!program->Use(false)) {
        Use(false);
        return nullptr;
    }
    // drawTexture has no parameter for the opacity, so it is carried over here on each draw.
    GLfloat opacity = 1.0f;
    glGetUniformfv(getHandle(), getUniformLocation("op"), &opacity);
    program->setUniform1f("op", opacity);
    if (tiled) {
        program->setUniform2i("pic_size", picture[0], picture[1]);
        program->setUniform2i("tile_pos", tile[0], tile[1]);
        program->setUniform1i("tile_border", border);
        // The tile's fragment text paints no background, but the vertex text narrows the rectangle
        // when this is 0. For a 200-texel picture drawn 400 pixels wide, a tile at 100 with 100
        // texels of its own covers 0.4975 to 1, the spare pixel included.
        program->setUniform1i("tile_bg", background);
    }
    return program;
}

tb::glsl::Program* createProgram()
{
    return new NormProgram;
}

void drawTexture(tb::glsl::Program* program, unsigned texture, unsigned vao, const float* mvp, const float* color,
                 float x, float y, float w, float h, int flags)
{
    // A software renderer runs every branch of the general text for every
    // pixel, which doubles the cost of the commonest draw of all (each
    // output showing the composition): that draw takes the program that
    // does only what it needs.
    if (auto* norm = dynamic_cast<NormProgram*>(program))
        if (tb::glsl::Program* stretched = norm->stretchedDraw(flags))
            program = stretched;
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, texture);
    // The setters take writable arrays but only read them.
    program->setUniform1i("stex", 0);
    program->setUniformMat4fv("mvp", const_cast<float*>(mvp), 1, GL_FALSE);
    setColorAnew(program, color);
    program->setUniform2f("pos", x, y);
    program->setUniform2f("size", w, h);
    program->setUniform1i("flags", flags);
    // The corners come from the vertex index, yet a core context draws only with a vertex array
    // bound. Contexts do not share such arrays, so one put in place for this thread goes before
    // the caller's.
    glBindVertexArray(quadArrayToBind(vao));
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    glBindVertexArray(0);
    glBindTexture(GL_TEXTURE_2D, 0);
    // If a stretched program was swapped in, it is the one in use by now and the one let go here.
    program->UnUse();
}

void setColorAnew(tb::glsl::Program* program, const float* color)
{
    // No draw gives a negative colour: set first, it is a change.
    float unused[4] = {-1.0f, -1.0f, -1.0f, -1.0f};
    program->setUniform4fv("color", unused, 1);
    program->setUniform4fv("color", const_cast<float*>(color), 1);
}

} // namespace orx::norm
