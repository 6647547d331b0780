// Drawing steps that the library and its earlier interface take alike;
// both compile DrawSteps.cpp, each against its own classes.
#pragma once
// First, so that the library's exported declarations come before these.
#include "tb-gl/ImageShader.h"

#include <glm/mat4x4.hpp>

namespace tb::gl::util {

// The shader records only: their GL objects belong to the context, and the
// GL program is freed by the owner's Destroy. Exported by the library, not
// by its earlier interface.
void releaseShaderRecords(tb::glsl::Program& program);

namespace steps {

// A retry starts from an empty program: the shaders of a failed attempt
// would otherwise be linked again with the new ones, and the list would
// grow by two at every draw while a shader stays broken.
bool build(tb::glsl::Program& program, unsigned& vao, const char* vert, const char* head, const char* extra,
           const char* tail);

// Frees the GL program and its record, if any; null afterwards.
void destroy(tb::glsl::Program*& program);

// The uniforms every image program takes.
void setImageUniforms(tb::glsl::Program& p, float* mvp, float x, float y, float w, float h, int alignX, int alignY,
                      int flags, float scale, float* color, float* bgColor, float op);
// The whole image, from its origin: no section, no offset.
void drawWhole(tb::glsl::Program& p);

void drawStrip(unsigned vao);

// An image program's draw: useImage puts the program in use with the image
// on unit 0 (and, with the gradient programs, useGradient the gradient on
// unit 1, clamped at its ends); after the uniforms, finishImage draws and
// leaves no program or texture bound.
void useImage(tb::glsl::Program& p, int texture);
void useGradient(int gradientTexture);
void finishImage(unsigned vao, bool withGradient);

// The plain textured quad's draw of an image of w by h already bound to
// unit 0; leaves unit 0 active for the caller to unbind.
void drawSimple(tb::glsl::Program& p, unsigned vao, float* mvp, float* imat, float w, float h, float opacity);

// The rectangle program's draw once it is built and linked.
void drawRect(tb::glsl::Program& p, unsigned vao, float* mvp, float x, float y, float w, float h, float* color,
              float* bgColor, int texture, float t);

// Where a simple image lands: moved to (x, y) and scaled; with a rotation,
// turned by `angleDegrees` about the anchor, a fraction of its w by h.
glm::mat4 imagePlacement(float x, float y, float scale);
glm::mat4 imagePlacement(float x, float y, float scale, float angleDegrees, float anchorX, float anchorY, float w,
                         float h);

} // namespace steps
} // namespace tb::gl::util
