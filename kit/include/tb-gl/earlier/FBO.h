// A framebuffer with one colour texture, as the earlier interface has it.
// Included by tb-gl/FBO.h in the earlier build. GL thread only.
#pragma once
#include "tb-gl/Tex.h"
#include "tb-gl/api.h"

namespace tb::gl {

// GL objects are freed only by Destroy.
class TBGL_API FBO {
public:
    FBO() = default;

    // True without change when the size is the colour texture's recorded
    // one (also after Destroy); no depth attachment, no completeness check.
    bool Create(int width, int height, int internalFormat, int format, int type, int target, int minFilter,
                int magFilter);
    void Destroy();
    bool Bind();
    void UnBind();
    bool BindTex(int unit);
    void UnBindTex();
    int getWidth() const { return color.getWidth(); }
    int getHeight() const { return color.getHeight(); }
    Tex* getColorTex() { return &color; }
    unsigned int getColorTexID() const { return color.getID(); }

    unsigned int id = 0;
    Tex color;
};

} // namespace tb::gl
