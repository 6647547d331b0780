// The calibration file the library reads (extension "hzx"): a text file of
// lines, read in UTF-8 or ASCII. Blank lines and lines starting with "#"
// are ignored; words are separated by blanks.
//
//   hzx 1                          first line: the format and its version
//   channel <name>                 starts a channel; the name is one word
//   rect <x> <y> <width> <height>  the channel's desktop rectangle, pixels
//   grid <columns> <rows>          its warp grid of control points
//   point <s> <t>                  one per control point, rows from the top,
//                                  each row from the left
//   blend <edge> <width> <gamma>   a blend ramp at edge left|right|top|bottom
//   end                            ends the channel
//
// The grid's control points lie evenly over the channel's output, from its
// top-left corner (first point) to its bottom-right corner (last point).
// Each point names the place of the composed picture shown there, as
// fractions of the picture's width (s) and height (t) from its top-left
// corner; between points the place is interpolated bilinearly. A grid of
// 2 × 2 points (0 0, 1 0, 0 1, 1 1) shows the whole picture unchanged.
//
// A blend ramp fades the output towards an edge over `width` (a fraction of
// the output's width or height): the light falls linearly to 0 at the edge,
// and `gamma` is the projector's gamma that the ramp is corrected for.
// Where two channels overlap, their ramps over the overlap add up to the
// full light.
//
// Every count and size is bounded (see the limits below); a file outside
// them, or with any unknown or malformed line, is refused whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace dwb {

struct HzxLimits {
    static constexpr size_t kMaxChannels = 64;
    static constexpr size_t kMaxName = 127; // bytes
    static constexpr int32_t kMinGrid = 2;
    static constexpr int32_t kMaxGrid = 65; // points per row or column
    static constexpr int32_t kMaxSize = 16384;
    static constexpr float kMaxPosition = 65536.0f;
    static constexpr float kMinPoint = -1.0f; // points may reach past the picture,
    static constexpr float kMaxPoint = 2.0f;  // which shows black there
    static constexpr float kMinGamma = 0.5f;
    static constexpr float kMaxGamma = 4.0f;
    static constexpr float kMaxBlend = 0.5f;
};

enum Edge { kLeft, kRight, kTop, kBottom, kEdgeCount };

struct HzxBlend {
    float width = 0.0f; // 0: no ramp at the edge
    float gamma = 1.0f;
};

struct HzxChannel {
    std::string name;
    float x = 0.0f;
    float y = 0.0f;
    int32_t width = 0;
    int32_t height = 0;
    int32_t columns = 0;
    int32_t rows = 0;
    std::vector<float> points; // s, t per control point, rows from the top
    HzxBlend blend[kEdgeCount];
};

struct HzxFile {
    std::vector<HzxChannel> channels;
};

// Reads the text of a calibration file. On failure returns false and says
// why in `error`, with the line number; `out` is then unspecified.
bool parseHzx(const std::string& text, HzxFile& out, std::string& error);

// Reads a calibration file: "\\" in the path is taken as a separator. The
// result is one of the library's codes (kOk, kCannotRead, kTooLarge,
// kFormatError).
int32_t readHzxFile(const std::string& path, HzxFile& out, std::string& error);

} // namespace dwb
