// Textures: a value record naming one GL texture and how it was allocated,
// and an ordered list of them (an image sequence from a folder).
//
// Every operation makes GL calls on the calling thread, which must have the
// context current with the library started there. Records are plain values:
// copies name the same texture, and only destroy (or another create) deletes
// it.
#pragma once
// The earlier interface has classes of the same names (see tb-gl/earlier/).
#ifdef TBGL_EARLIER
#include "tb-gl/earlier/Tex.h"
#else
#include "tb-gl/api.h"

#include <glm/vec2.hpp>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tb::gl {

class TBGL_API Tex {
public:
    Tex() = default;
    Tex(int width, int height, int internalFormat, int format, int type, void* data, int target, int minFilter,
        int magFilter, int levels, bool fixedSampleLocations);

    // Deletes any texture held first. False, with no texture, for a size
    // GL cannot hold (a 1D texture passes height 0; other targets need both
    // sides) or when GL refuses the storage. For the multisample target
    // `levels` is the sample count.
    bool create(int width, int height, int internalFormat, int format, int type, void* data, int target,
                int minFilter, int magFilter, int levels, bool fixedSampleLocations);
    void destroy();
    bool bind(int unit);
    void unBind();
    bool fill(const void* pixels);
    void setToNearest();
    void setToLinear();

    unsigned getID() const { return id; }
    int getWidth() const { return width; }
    int getHeight() const { return height; }
    glm::ivec2 getSize() const { return {width, height}; }
    glm::vec2 getSizef() const { return {float(width), float(height)}; }

    // PNG, or JPEG by ".jpg"/".jpeg" (any case). A JPEG's texture is as
    // wide as the image, not as its 4-aligned rows. False when the image
    // does not decode or the texture cannot be made; the texture held
    // before stays only when decoding failed.
    bool createFromImageFile(const std::filesystem::path& file, int levels, int minFilter, int magFilter);
    // `type` is "png", "jpg" or "jpeg", exactly.
    bool createFromImageBuffer(const void* data, size_t size, const std::string& type, int levels, int minFilter,
                               int magFilter);
    bool createFromImageBuffer(const std::vector<uint8_t>& data, const std::string& type, int levels, int minFilter,
                               int magFilter);

    unsigned id = 0;
    int width = 0;
    int height = 0;
    int target = 0x0DE1;  // GL_TEXTURE_2D
    int internalFormat = 0;
    int format = 0;
    int type = 0;
    int levels = 0;
    int unit = 0;  // negative: whichever unit is active

private:
    bool createFromPng(const uint8_t* data, size_t size, int levels, int minFilter, int magFilter);
    bool createFromJpeg(const uint8_t* data, size_t size, int levels, int minFilter, int magFilter);
};

// Deletes no texture, not even in its destructor.
class TBGL_API TexList {
public:
    TexList() = default;
    explicit TexList(const std::filesystem::path& folder);

    // Appends one texture per .png/.jpg file of the folder (any case),
    // sorted by path; one that fails to load stays as a Tex without id so
    // that positions match the files. The list's new count; 0 when the
    // folder is missing or cannot be walked.
    size_t loadFromFolder(const std::filesystem::path& folder);
    // Appends `count` textures made with these arguments; always true.
    bool create(size_t count, int width, int height, int internalFormat, int format, int type, void* data,
                int target, int minFilter, int magFilter, int levels, bool fixedSampleLocations);

    unsigned getID(size_t index, bool wrap) const;
    int getWidth() const;
    int getHeight() const;
    glm::ivec2 getSize() const;
    glm::vec2 getSizef() const;

    std::vector<Tex> list;
};

} // namespace tb::gl
#endif // TBGL_EARLIER
