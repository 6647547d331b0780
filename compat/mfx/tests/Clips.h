// Clips made by the ffmpeg command-line tool when a test first asks for
// them, in a temporary folder removed at exit.
#pragma once

#include "mfx/mfx.h"

#include <filesystem>
#include <string>
#include <vector>

namespace clips {

// A clip of the recipe table by name; fails the calling test when the tool
// fails.
std::filesystem::path file(const std::string& name);

// Frame `index` of `name` converted by the tool itself to `pixfmt`
// ("uyvy422", "rgba").
std::vector<uint8_t> toolFrame(const std::string& name, int index, const std::string& pixfmt);

} // namespace clips

// A reader or preview made through the library's entry point, released at
// the end of the scope.
template <typename T>
class Ref {
public:
    Ref() = default;
    explicit Ref(T* p) : p(p) {}
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    ~Ref() { reset(); }
    void reset()
    {
        if (p)
            p->Release();
        p = nullptr;
    }
    T** put()
    {
        reset();
        return &p;
    }
    T* operator->() const { return p; }
    T* get() const { return p; }

private:
    T* p = nullptr;
};
