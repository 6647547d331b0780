// A 2D texture with immutable storage, as the earlier interface has it.
// Included by tb-gl/Tex.h in the earlier build. GL thread only.
#pragma once
#include "tb-gl/api.h"

namespace tb::gl {

// Never deletes its GL texture unless Destroy is called.
class TBGL_API Tex {
public:
    Tex();

    // Replaces the texture. False for a size below 1, with the old texture
    // deleted and the recorded size kept.
    bool Create(int width, int height, int internalFormat, int format, int type, void* pixels, int target,
                int minFilter, int magFilter);
    // The recorded size stays.
    void Destroy();
    // Leaves GL_TEXTURE0 + unit active.
    bool Bind(int unit);
    void UnBind();
    // Uploads the whole size through unit 0.
    bool Fill(void* pixels);
    // Act on the texture bound on this texture's target: bind it first.
    void SetToNearest();
    void SetToLinear();
    unsigned int getID() const { return id; }
    int getWidth() const { return width; }
    int getHeight() const { return height; }

    unsigned int id = 0;
    int width = 0, height = 0;
    int target;
    int internalFormat = 0, format = 0, type = 0;
    int boundUnit = 0;
};

} // namespace tb::gl
