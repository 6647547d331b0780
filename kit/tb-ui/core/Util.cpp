#include "core/Util.h"

#include <glm/gtc/matrix_transform.hpp>

#include <fstream>
#include <system_error>

namespace tbui {

size_t splitLines(std::vector<std::string>& lines, const std::string& text)
{
    lines.clear();
    std::string line;
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        if (c == 0)
            break;
        if (c >= 32 && c <= 127) {
            line.push_back(ch);
        } else if (c == 10 && !line.empty()) {
            lines.push_back(std::move(line));
            line.clear();
        }
    }
    return lines.size();
}

glm::mat4& placementMatrix(const Placement& p, glm::mat4& out)
{
    glm::dmat4 m = glm::translate(glm::dmat4(1.0), glm::dvec3(p.tx, p.ty, p.tz));
    m = glm::scale(m, glm::dvec3(p.sx, p.sy, p.sz));
    m = glm::rotate(m, p.rx * 0.017453292519943295, glm::dvec3(0, 0, 1));
    m = glm::translate(m, glm::dvec3(-static_cast<double>(static_cast<float>(p.px)),
                                     -static_cast<double>(static_cast<float>(p.py)), 0.0));
    out = glm::mat4(m);
    return out;
}

size_t readWholeFile(std::vector<uint8_t>& out, std::filesystem::path path)
{
    out.clear();
    // A failed existence test (no access to a folder on the way, a name too
    // long) is one more file that cannot be read, not an exception for the
    // caller's thread.
    std::error_code ec;
    if (!std::filesystem::exists(path, ec) || ec)
        return 0;
    // A folder opens as a stream on this system and reports a nonsense size.
    if (!std::filesystem::is_regular_file(path, ec))
        return 0;
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in)
        return 0;
    std::streamoff size = in.tellg();
    if (size <= 0)
        return 0;
    out.resize(static_cast<size_t>(size));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(out.data()), size);
    out.resize(static_cast<size_t>(in.gcount()));
    return out.size();
}

} // namespace tbui
