// A home of its own for the real player that a benchmark starts: its
// configuration, a show of media cues, and the environment that points the
// player there.
#pragma once
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace bench {

inline void writeFile(const std::filesystem::path& p, const std::string& text)
{
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// The configuration: media, target and project folders under `data`, the
// first cue of the first playlist played at start when `autoplay`, and
// the HTTP server on the loopback at `port` (its service port the next).
inline std::string playerConfig(const std::filesystem::path& data, int port, bool autoplay)
{
    const std::string d = data.string();
    return "<orx><folders><media>" + d + "/image</media><target>" + d + "/target</target><project>" + d +
           "/project</project></folders>" +
           (autoplay ? "<startup><playlist>1</playlist><cue>1</cue></startup>" : "") +
           "<http_server><addr ip=\"127.0.0.1\" orvanta_port=\"" + std::to_string(port) + "\" service_port=\"" +
           std::to_string(port + 1) + "\"/></http_server></orx>";
}

// A media cue on a custom target ("x,y,w,h"); `fps` as the show file
// writes it ("60.0").
inline std::string mediaCue(const std::string& uid, const std::string& media, const std::string& target,
                            const std::string& length, const std::string& fps)
{
    return R"({"uid":")" + uid + R"(","type":"media","subtype":"","label":"","next_label":"","media_path":")" +
           media +
           R"(","media_name":"","media_decoder":"","audio_path":"","audio_name":"","audio_decoder":"",)"
           R"("audio_level":"100","target_path":"$[kalx]/[custom]/)" +
           target + R"(","target_name":"","length":")" + length +
           R"(","width":0,"height":0,"fps":)" + fps + R"(,"loop":false,"options":"","trans":"","dict":null})";
}

// The show: one playlist "main" (uid 10) of `items`, cues joined by commas.
inline std::string projectText(const std::string& items)
{
    return R"({"audio_level":"100","dict":null,"folders":{"media":null,"target":["$[kalx]","$[custom_targets]"]},)"
           R"("name":"bench","path":"","target_name":"","target_path":"","playlist":[{"audio_level":"","dict":null,)"
           R"("name":"main","target_name":"","target_path":"","uid":"10","items":[)" +
           items + "]}]}";
}

// Points the player started next at `home`'s documents, whatever this
// session's folders are.
inline void useHome(const std::filesystem::path& home)
{
    setenv("HOME", home.c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("XDG_DOCUMENTS_DIR");
}

} // namespace bench
