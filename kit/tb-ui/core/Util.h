// Small helpers shared inside the toolkit (not exported).
#pragma once
#include <glm/mat4x4.hpp>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tbui {

// Translation, scale, rotation (degrees) and pivot, three doubles each.
struct Placement {
    double tx = 0, ty = 0, tz = 0;
    double sx = 1, sy = 1, sz = 1;
    double rx = 0, ry = 0, rz = 0;
    double px = 0, py = 0, pz = 0;
};

// The printable lines (bytes 32..127) of `text`, each ended by a line feed;
// other bytes are dropped, empty lines and an unterminated last line are not
// returned. Returns the count.
size_t splitLines(std::vector<std::string>& lines, const std::string& text);
// translate(t) * scale(s) * rotate(rx about z) * translate(-pivot x, y).
glm::mat4& placementMatrix(const Placement& p, glm::mat4& out);
// The whole file into `out`; 0 (and `out` empty) when nothing can be read,
// whatever the reason: never throws.
size_t readWholeFile(std::vector<uint8_t>& out, std::filesystem::path path);

} // namespace tbui
