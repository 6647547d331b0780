// The measurements of bench_player, each run in a process of its own.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace bench {

using Results = std::map<std::string, double>;

bool haveDisplay();
// A new empty folder for the run's files.
std::filesystem::path scratch();
std::string selfPath();

// A JPEG of w × h pixels made by ImageMagick from `source` (e.g.
// "gradient:red-blue" or "xc:red"); false when it could not be made.
bool makePicture(const std::filesystem::path& file, int w, int h, const std::string& source);
// A decoded picture: 3 or 4 bytes a pixel, B, G, R(, A), rows top-down.
struct Picture {
    std::vector<uint8_t> pixels;
    int w = 0;
    int h = 0;
    int bytesPerPixel = 0;
};
bool decodePicture(const std::filesystem::path& file, Picture& picture);

// Frame times in seconds: p50/p99 in ms, share over 25 ms, frames a second.
void frameStats(std::vector<double> periods, double seconds, Results& r);

// Switches pictures 40 times (`ask(i)` sends switch i, false when it could
// not; `shown(i)` tells whether the screen shows its picture) and gives the
// median and longest time from the ask to the picture on the screen. The
// switches are spread over every point of a display period: asked a fixed
// time after the last picture showed, each would fall at the same point of
// the frame, and the run would measure that one point only.
Results switchLatency(const std::function<bool(int)>& ask, const std::function<bool(int)>& shown);

// player_frames.cpp: a still of side `side` (1080 or 2160 rows, 16:9) on a
// 1080p output, in the engine or in the minimal GL program.
Results stillFrames(int side, bool engine);
// The minimal GL program switching between two pictures on command.
Results nextMinimal();

// player_process.cpp: the real player.
Results idlePlayer();
Results infoGaps();
Results nextPlayer();
// The clip played as a cue to its end: cores over the play, frames shown.
Results playPlayer(const std::string& clip);

// player_minimal.cpp: the same clip in the minimal player; the minimal GL
// window idle.
Results playMinimal(const std::string& clip);
Results idleMinimal();

bool pixelIsRed(long pixel);
bool pixelIsBlue(long pixel);

} // namespace bench
