// What cues that do not play cost the real player's memory: a show of
// cues of one kind (4K NotchLC, 4K HAP, 1080p H.264, 4K JPEG stills, and
// the small clips of each kind), loaded and resting, against the same
// player with an empty show; then a show of 1,000 mixed small cues, and
// eighteen 4K NotchLC and HAP cues together. Each show runs in a player of
// its own, measured once its resident memory has settled. Reported as rows
// "ROW name ours yardstick ratio": MB a resting cue adds (the yardstick,
// where there is one, is the size of one frame of the kind's picture, so
// that a cue holding even one frame shows a ratio near 1 or above), and MB
// a whole show adds. Last, the longest time a playing clip's picture
// stands still on the screen while cues are added (4K NotchLC and HAP),
// removed (cues of every kind, one by one, a playlist emptied or deleted),
// loaded (a show over the one that plays), and while the next cue of each
// kind is readied and asked for.
//
// Not a Google Benchmark program: it drives other processes (run it under
// an X server). The argument "still" measures the still times alone.
#include "BenchServers.h"
#include "NotchLCClip.h"
#include "OwnProcesses.h"
#include "PlayerHome.h"
#include "ScreenPixel.h"
#include "plat/folders.h"
#include "plat/process.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string request(int port, const std::string& method, const std::string& target, const std::string& body = {})
{
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    std::string raw;
    if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        const std::string text = method + " /" + target +
                                 " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(body.size()) +
                                 "\r\n\r\n" + body;
        if (::send(s, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size())) {
            char buffer[8192];
            for (ssize_t n; (n = ::recv(s, buffer, sizeof buffer, 0)) > 0;)
                raw.append(buffer, static_cast<size_t>(n));
        }
    }
    close(s);
    const size_t at = raw.find("\r\n\r\n");
    return at == std::string::npos ? std::string() : raw.substr(at + 4);
}

double residentMB(plat::Pid pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string key;
    while (status >> key) {
        if (key == "VmRSS:") {
            double kib = 0;
            status >> kib;
            return kib / 1024;
        }
        status.ignore(1 << 16, '\n');
    }
    return 0;
}

bool run(const std::string& command)
{
    if (std::system(command.c_str()) == 0)
        return true;
    std::fprintf(stderr, "failed: %s\n", command.c_str());
    return false;
}

// A clip or still made by the ffmpeg tool from a lavfi source: moving
// bars, or a picture of one colour (`colour` as 0xRRGGBB).
bool ffmpegFile(const fs::path& out, const std::string& size, const std::string& codec, int frames,
                const std::string& colour = {})
{
    const std::string source = colour.empty() ? "testsrc2=s=" + size : "color=c=" + colour + ":s=" + size;
    return run("ffmpeg -nostdin -v error -y -f lavfi -i " + source + ":r=25 -frames:v " + std::to_string(frames) + " " +
               codec + " '" + out.string() + "'");
}

struct Show {
    std::string name;
    std::vector<std::string> files; // one cue each
};

// The player's resident MB once the show of `files` is loaded and its
// memory no longer grows; 0 when the player does not come up.
double settledMB(const fs::path& home, const std::vector<std::string>& files)
{
    const fs::path data = home / "Documents" / "Orvanta";
    fs::remove_all(data / "project");
    const int port = bench::freePort();
    bench::writeFile(data / "config.xml", bench::playerConfig(data, port, false));
    std::string items;
    for (size_t i = 0; i < files.size(); ++i) {
        if (i)
            items += ',';
        items += bench::mediaCue(std::to_string(1000 + i), files[i], "0,0,320,240", "60", "25.0");
    }
    bench::writeFile(data / "project" / "project.kdn", bench::projectText(items));
    const plat::Pid pid = plat::spawn({plat::programFolder() + "/Orvanta"});
    if (!pid)
        return 0;
    const auto began = Clock::now();
    const auto seconds = [&] { return std::chrono::duration<double>(Clock::now() - began).count(); };
    bool loaded = false;
    while (!loaded && seconds() < 300) {
        const nlohmann::json list = nlohmann::json::parse(request(port, "GET", "playlist/1"), nullptr, false);
        loaded = list.is_object() && list.contains("items") && list["items"].size() == files.size();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    // Settled: no more than 1 MB more over three seconds.
    double last = residentMB(pid);
    double settled = 0;
    while (loaded && seconds() < 300) {
        std::this_thread::sleep_for(std::chrono::seconds(3));
        const double now = residentMB(pid);
        if (now - last < 1) {
            settled = now;
            break;
        }
        last = now;
    }
    bench::endPlayer(pid);
    return settled;
}

// Whether the pixel `p` is the green of the cues that follow the clip.
bool green(long p) { return (p >> 8 & 0xff) > 200 && (p >> 16 & 0xff) < 60 && (p & 0xff) < 60; }

// 'r' or 'b' for the flickering clip's two colours, else 0.
char flickerColour(long p)
{
    const long r = p >> 16 & 0xff, g = p >> 8 & 0xff, b = p & 0xff;
    if (r > 200 && g < 50 && b < 50)
        return 'r';
    if (b > 200 && r < 50 && g < 50)
        return 'b';
    return 0;
}

// A 320 x 240 NotchLC clip of 60 s whose whole picture turns from red to
// blue and back every other frame.
bool writeFlicker(const std::string& path)
{
    namespace gen = orx::notchlcgen;
    const auto solid = [](uint8_t r, uint8_t b) {
        gen::Picture p{320, 240, std::vector<uint8_t>(size_t(320) * 240 * 4)};
        for (size_t i = 0; i < p.rgba.size(); i += 4) {
            p.rgba[i] = r;
            p.rgba[i + 2] = b;
            p.rgba[i + 3] = 255;
        }
        return gen::encode(p, {gen::lz4, false});
    };
    const std::string red = solid(255, 0), blue = solid(0, 255);
    std::vector<std::string> packets;
    for (int i = 0; i < 60 * 25; ++i)
        packets.push_back(i / 2 % 2 ? blue : red);
    std::string error;
    return gen::writeMov(path, 320, 240, packets, 25, &error);
}

// A show of playlists, each the cues (joined by commas) of one playlist.
std::string showText(const std::vector<std::string>& playlists)
{
    std::string text = bench::projectText(playlists.empty() ? std::string() : playlists[0]);
    const std::string first =
        R"({"audio_level":"","dict":null,"name":"main","target_name":"","target_path":"","uid":"10","items":[)";
    for (size_t i = 1; i < playlists.size(); ++i) {
        std::string list = first;
        list.replace(list.find(R"("uid":"10")"), 10, R"("uid":")" + std::to_string(10 + i) + R"(")");
        text.insert(text.size() - 2, "," + list + playlists[i] + "]}");
    }
    return text;
}

// The cues of `files` from uid `firstUid` on, joined by commas.
std::string cuesOf(const std::vector<std::string>& files, int firstUid)
{
    std::string items;
    for (size_t i = 0; i < files.size(); ++i)
        items +=
            (i ? "," : "") + bench::mediaCue(std::to_string(firstUid + int(i)), files[i], "0,0,320,240", "60", "25.0");
    return items;
}

// The flickering clip as a looping cue of uid `uid`.
std::string flickerCue(const std::string& flicker, int uid)
{
    std::string cue = bench::mediaCue(std::to_string(uid), flicker, "0,0,320,240", "600", "25.0");
    cue.replace(cue.find(R"("loop":false)"), 12, R"("loop":true)");
    return cue;
}

// The longest time in seconds the screen's picture stood still while the
// show `show` (its playlist 1's first cue the flickering clip, played at
// start) played and `act` asked the player what it asks, and for three
// seconds after; or, with `untilGreen`, until the green picture of the
// cue that takes over shows once `act` returned. The picture stands still
// while its pixel keeps one value: a stopped clip's black counts as still
// as much as a held frame. Each watch ends within a minute; -1 when the
// clip did not show.
template <typename Act>
double longestStill(const fs::path& home, const std::string& show, Act act, bool untilGreen = false)
{
    const fs::path data = home / "Documents" / "Orvanta";
    fs::remove_all(data / "project");
    const int port = bench::freePort();
    bench::writeFile(data / "config.xml", bench::playerConfig(data, port, true));
    bench::writeFile(data / "project" / "project.kdn", show);
    const plat::Pid pid = plat::spawn({plat::programFolder() + "/Orvanta"});
    if (!pid)
        return -1;
    const auto began = Clock::now();
    while (!flickerColour(screenPixel(160, 120)) && Clock::now() - began < std::chrono::seconds(60))
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (!flickerColour(screenPixel(160, 120))) {
        bench::endPlayer(pid);
        return -1;
    }
    std::this_thread::sleep_for(std::chrono::seconds(2));
    std::atomic<bool> done{false};
    std::thread asking([&] {
        act(port);
        done = true;
    });
    double longest = 0;
    long last = screenPixel(160, 120);
    auto changed = Clock::now();
    auto until = Clock::now() + std::chrono::hours(1);
    bool returned = false;
    while (Clock::now() < until) {
        const long p = screenPixel(160, 120);
        const auto now = Clock::now();
        const bool other = returned && untilGreen && green(p);
        if (p != last || other) {
            longest = std::max(longest, std::chrono::duration<double>(now - changed).count());
            last = p;
            changed = now;
        }
        if (other)
            break;
        if (!returned && done) {
            returned = true;
            until = now + std::chrono::seconds(untilGreen ? 60 : 3);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    asking.join();
    bench::endPlayer(pid);
    return longest;
}

void post(int port, const std::string& target, const nlohmann::json& body = nlohmann::json::object())
{
    request(port, "POST", target, body.dump());
}

} // namespace

int main(int argc, char** argv)
{
    // "still": only the still times while a clip plays.
    const bool stillOnly = argc > 1 && std::string(argv[1]) == "still";
    char tmpl[] = "/tmp/resting-cues-XXXXXX";
    if (!mkdtemp(tmpl))
        return 1;
    const fs::path home = tmpl;
    const fs::path images = home / "Documents" / "Orvanta" / "image";
    fs::create_directories(images);
    bench::useHome(home);
    // A player built with the address sanitizer keeps freed memory aside:
    // that is no cue's.
    const char* asan = std::getenv("ASAN_OPTIONS");
    setenv("ASAN_OPTIONS", (std::string(asan ? asan : "") + ":quarantine_size_mb=0:detect_leaks=0").c_str(), 1);

    const auto file = [&](const std::string& name) { return (images / name).string(); };
    std::string error;
    const bool made = playertest::writeNotchLCClip(file("n4k.mov"), 3840, 2160, {0, 255, 0}, 2, false, &error) &&
                      playertest::writeNotchLCClip(file("n64.mov"), 64, 64, {0, 255, 0}, 2, false, &error) &&
                      ffmpegFile(file("h4k.mov"), "3840x2160", "-c:v hap -format hap", 2) &&
                      ffmpegFile(file("h64.mov"), "64x64", "-c:v hap -format hap", 2) &&
                      ffmpegFile(file("v1080.mp4"), "1920x1080", "-c:v libx264 -pix_fmt yuv420p", 25) &&
                      ffmpegFile(file("v64.mp4"), "64x64", "-c:v libx264 -pix_fmt yuv420p", 25) &&
                      ffmpegFile(file("s4k.jpg"), "3840x2160", "", 1) && ffmpegFile(file("s64.png"), "64x64", "", 1) &&
                      ffmpegFile(file("hg4k.mov"), "3840x2160", "-c:v hap -format hap", 2, "0x00ff00") &&
                      ffmpegFile(file("vg1080.mp4"), "1920x1080", "-c:v libx264 -pix_fmt yuv420p", 25, "0x00ff00") &&
                      ffmpegFile(file("sg4k.jpg"), "3840x2160", "", 1, "0x00ff00");
    if (!made) {
        std::fprintf(stderr, "cannot make the media %s\n", error.c_str());
        return 1;
    }
    struct Kind {
        const char* row;
        std::string file;
        int cues;
        double frameMB; // one frame of the picture as the GPU holds it
    };
    const double mb = 1.0 / (1 << 20);
    const Kind kinds[] = {
        {"notchlc_4k", file("n4k.mov"), 18, 3840.0 * 2160 * 4 * mb},
        {"hap_4k", file("h4k.mov"), 18, 3840.0 * 2160 / 2 * mb},
        {"h264_1080p", file("v1080.mp4"), 18, 1920.0 * 1080 * 4 * mb},
        {"jpeg_4k", file("s4k.jpg"), 18, 3840.0 * 2160 * 4 * mb},
        {"notchlc_64", file("n64.mov"), 200, 64.0 * 64 * 4 * mb},
        {"hap_64", file("h64.mov"), 200, 64.0 * 64 / 2 * mb},
        {"h264_64", file("v64.mp4"), 200, 64.0 * 64 * 4 * mb},
        {"png_64", file("s64.png"), 200, 64.0 * 64 * 4 * mb},
    };

    const auto mixed = [](const std::vector<std::string>& each, size_t cues) {
        std::vector<std::string> files;
        for (size_t i = 0; i < cues; ++i)
            files.push_back(each[i % each.size()]);
        return files;
    };
    bool ok = true;
    if (!stillOnly) {
        const double empty = settledMB(home, {});
        if (empty <= 0) {
            std::fprintf(stderr, "the player did not come up\n");
            return 1;
        }
        std::printf("bench_resting_cues: player with an empty show %.1f MB\n", empty);
        for (const Kind& k : kinds) {
            const double shown = settledMB(home, std::vector<std::string>(size_t(k.cues), k.file));
            ok = ok && shown > 0;
            const double perCue = (shown - empty) / k.cues;
            std::printf("ROW resting_%s_mb_a_cue %.3f %.3f %.2f\n", k.row, perCue, k.frameMB, perCue / k.frameMB);
            std::fflush(stdout);
        }
        const Show shows[] = {
            {"notchlc_hap_4k_18", mixed({file("n4k.mov"), file("h4k.mov")}, 18)},
            {"mixed_small_1000", mixed({file("n64.mov"), file("h64.mov"), file("v64.mp4"), file("s64.png")}, 1000)},
        };
        for (const Show& s : shows) {
            const double shown = settledMB(home, s.files);
            ok = ok && shown > 0;
            std::printf("ROW resting_show_%s_mb %.1f - -\n", s.name.c_str(), shown - empty);
            std::fflush(stdout);
        }
    }
    // What edits cost the picture on show. The yardstick is the clip's own
    // longest still time, the same reading with nothing asked.
    if (!writeFlicker(file("flicker.mov"))) {
        std::fprintf(stderr, "cannot make the flickering clip\n");
        return 1;
    }
    const std::string flicker = flickerCue(file("flicker.mov"), 1000);
    const double quiet = longestStill(home, showText({flicker}), [](int) {});
    ok = ok && quiet > 0;
    // A third argument measures only the rows whose names hold it.
    const char* only = argc > 2 ? argv[2] : "";
    const auto row = [&](const std::string& name, auto measure) {
        if (name.find(only) == std::string::npos)
            return;
        const double still = measure();
        ok = ok && still > 0;
        std::printf("ROW longest_still_%s_s %.3f %.3f %.2f\n", name.c_str(), still, quiet,
                    quiet > 0 ? still / quiet : 0);
        std::fflush(stdout);
    };
    // 4K NotchLC and HAP cues, four desks at a time.
    const std::vector<std::string> adds =
        mixed({file("n4k.mov"), file("n4k.mov"), file("h4k.mov"), file("h4k.mov")}, 8);
    row("adding_4k_cues", [&] {
        return longestStill(home, showText({flicker}), [&](int port) {
            for (size_t from = 0; from < adds.size(); from += 4) {
                std::vector<std::thread> desks;
                for (size_t i = from; i < std::min(adds.size(), from + 4); ++i)
                    desks.emplace_back([&, i] {
                        post(port, "playlist/1", {{"cmd", "add/media"}, {"ipos", ""}, {"filepath", adds[i]}});
                    });
                for (std::thread& d : desks)
                    d.join();
            }
        });
    });
    // Cues of every kind taken away: one by one, a playlist emptied, a
    // playlist deleted.
    const std::vector<std::string> heavy =
        mixed({file("n4k.mov"), file("h4k.mov"), file("v1080.mp4"), file("s4k.jpg")}, 16);
    row("removing_cues_one_by_one", [&] {
        return longestStill(home, showText({flicker + "," + cuesOf(heavy, 2000)}), [&](int port) {
            for (size_t i = 0; i < heavy.size(); ++i)
                post(port, "playlist/1", {{"cmd", "remove"}, {"uid", std::to_string(2000 + i)}});
        });
    });
    for (const char* what : {"empty", "delete"})
        row(std::string(what) + "_playlist_of_cues", [&] {
            return longestStill(home, showText({flicker, cuesOf(heavy, 2000)}),
                                [&](int port) { post(port, std::string("playlist/2/") + what); });
        });
    // A show loaded over the one that plays: a load stops what plays, and
    // a desk plays the loaded show's first cue, the same clip. The still
    // time counts from the stop to the loaded show's clip, then on while the
    // loaded show readies its next cue.
    const Show loads[] = {
        {"notchlc_hap_4k_18", mixed({file("n4k.mov"), file("h4k.mov")}, 18)},
        {"mixed_1000", mixed({file("n64.mov"), file("h64.mov"), file("v64.mp4"), file("s64.png"), file("n4k.mov"),
                              file("h4k.mov"), file("v1080.mp4"), file("s4k.jpg")},
                             1000)},
    };
    for (const Show& s : loads) {
        const fs::path loaded = home / "Documents" / "Orvanta" / "project" / (s.name + ".kdn");
        const std::string text = showText({flickerCue(file("flicker.mov"), 5000) + "," + cuesOf(s.files, 6000)});
        row("loading_" + s.name, [&] {
            return longestStill(home, showText({flicker}), [&](int port) {
                bench::writeFile(loaded, text);
                post(port, "project/load", {{"path", loaded.string()}});
                post(port, "playlist/1/cue", {{"cmd", "play"}, {"uid", "5000"}});
                std::this_thread::sleep_for(std::chrono::seconds(3));
            });
        });
    }
    // The cue after the playing one is readied as a cue starts: a second
    // flickering cue is asked for next, the cue of each kind after it is
    // readied while it plays, then asked for next in turn. The still time
    // ends as its picture, green, shows.
    const std::pair<const char*, std::string> nexts[] = {
        {"notchlc_4k", file("n4k.mov")},
        {"hap_4k", file("hg4k.mov")},
        {"h264_1080p", file("vg1080.mp4")},
        {"jpeg_4k", file("sg4k.jpg")},
    };
    for (const auto& [name, media] : nexts) {
        const std::string show =
            showText({flicker + "," + flickerCue(file("flicker.mov"), 1001) + "," + cuesOf({media}, 2000)});
        // Readied only, then asked for too.
        for (const bool into : {false, true})
            row(std::string(into ? "next_into_" : "readying_next_") + name, [&] {
                return longestStill(
                    home, show,
                    [&](int port) {
                        post(port, "playlist/1/cue", {{"cmd", "next"}});
                        std::this_thread::sleep_for(std::chrono::seconds(3));
                        if (into)
                            post(port, "playlist/1/cue", {{"cmd", "next"}});
                    },
                    into);
            });
    }
    std::error_code ec;
    fs::remove_all(home, ec);
    return ok ? 0 : 1;
}
