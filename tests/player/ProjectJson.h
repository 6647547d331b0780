// A stored project as the player writes it: the tests that start the player
// on a show of their own write one playlist of these cues as project.kdn.
#pragma once
#include <nlohmann/json.hpp>

#include <string>

namespace playertest {

struct CueFields {
    std::string uid;
    std::string media;
    std::string length;
    std::string target;
    std::string type = "media";
    double fps = 30.0;
    bool loop = false;
};

inline nlohmann::json cueJson(const CueFields& c)
{
    return {{"audio_decoder", ""}, {"audio_level", "100"}, {"audio_name", ""},   {"audio_path", ""},
            {"dict", nullptr},     {"fps", c.fps},         {"height", 0},        {"label", ""},
            {"length", c.length},  {"loop", c.loop},       {"media_decoder", ""}, {"media_name", ""},
            {"media_path", c.media}, {"next_label", ""},   {"options", ""},      {"subtype", ""},
            {"target_name", ""},   {"target_path", c.target}, {"trans", ""},     {"type", c.type},
            {"uid", c.uid},        {"width", 0}};
}

// One playlist "main" (uid 10) of `cues`.
inline nlohmann::json projectJson(const nlohmann::json& cues)
{
    return {{"audio_level", "100"},
            {"dict", nullptr},
            {"folders", {{"media", nullptr}, {"target", {"$[kalx]", "$[custom_targets]"}}}},
            {"name", "test"},
            {"path", ""},
            {"playlist",
             {{{"audio_level", ""}, {"dict", nullptr}, {"items", cues}, {"name", "main"}, {"target_name", ""},
               {"target_path", ""}, {"uid", "10"}}}},
            {"target_name", ""},
            {"target_path", ""}};
}

} // namespace playertest
