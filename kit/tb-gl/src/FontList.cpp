// The font list of the library and of its earlier interface alike: both
// compile this file, each against its own Font.
#include "tb-gl/Font.h"

#include "tb-gl/Lib.h"

#include <cstdint>

namespace tb::gl {

Font* FontList::find(const std::string& name, int height)
{
    for (Font* f : fonts)
        if (f->isFontType(name, height))
            return f;
    return nullptr;
}

Font* FontList::add(std::vector<uint8_t>& bytes, const std::string& name, int height)
{
    if (Font* f = find(name, height))
        return f;
    fonts.push_back(new Font(bytes, name, height));
    return fonts.back();
}

Font* FontList::addFromFilePath(const std::string& path, int height)
{
    if (Font* f = find(path, height))
        return f;
    std::vector<uint8_t> bytes;
    if (!readFileBytes(bytes, path))
        return nullptr;
    fonts.push_back(new Font(bytes, path, height));
    return fonts.back();
}

Font* FontList::add(const std::string& name, int height)
{
    if (Font* f = find(name, height))
        return f;
    fonts.push_back(new Font(name, height));
    return fonts.back();
}

} // namespace tb::gl
