#include "remote/PlaylistKinds.h"

#include "remote/RouteKit.h"

#include <cstddef>

namespace orx::route {

int readPosition(const json& body, const char* key)
{
    const auto it = body.find(key);
    if (it != body.end() && it->is_string()) {
        const std::string& text = it->get_ref<const std::string&>();
        return text.empty() ? -1 : readNumber(text);
    }
    int32_t value = -1;
    readInt(body, key, value);
    return value;
}

int insertPosition(const json& body)
{
    return readPosition(body, "ipos");
}

// False when a value the cue command `cmd` reads is of another kind.
bool cueCommandFits(const tb::log::Obj& logger, const std::string& cmd, const json& body)
{
    if (cmd == "play" || cmd == "select")
        return kindsFit(logger, body, {{"uid", Kind::Text}});
    if (cmd == "seek")
        return kindsFit(logger, body, {{"cue_time", Kind::Number}});
    if (cmd == "audio_level")
        return kindsFit(logger, body, {{"audio_level", Kind::Number}});
    return true;
}

// False when a value the item command `cmd` reads is of another kind.
bool itemCommandFits(const tb::log::Obj& logger, const std::string& cmd, const json& body)
{
    if (cmd == "add/media" || cmd == "add/pause")
        return kindsFit(logger, body, {{"ipos", Kind::Position}, {"filepath", Kind::FilePath}});
    if (cmd == "add/jump")
        return kindsFit(logger, body, {{"ipos", Kind::Position}, {"subtype", Kind::Text}});
    if (cmd == "move")
        return kindsFit(logger, body, {{"uid", Kind::Text}, {"newpos", Kind::Position}});
    if (cmd != "update")
        return kindsFit(logger, body, {{"uid", Kind::Text}});
    // The update's uid is looked at by the update itself, with its own line.
    if (!kindsFit(logger, body, {{"action", Kind::Text}}))
        return false;
    // The actions that take nothing from "item" leave it unread.
    const std::string action = textOr(body, "action");
    if (action == "remove_target" || action == "remove_audio")
        return true;
    return kindsFit(logger, body, {{"item", Kind::Object}});
}

// False when a value of the playlist update's body is of another kind.
// A wrong kind is a failed read: the action's own line for one is kept.
bool playlistUpdateFits(const tb::log::Obj& logger, const json& body)
{
    if (!kindsFit(logger, body, {{"action", Kind::Text}}))
        return false;
    const std::string action = textOr(body, "action");
    if (action == "target" && !kindsFit(logger, body, {{"target_name", Kind::Text}, {"target_path", Kind::FilePath}}))
        return logger.error("Wrong path");
    if (action == "name" && !kindsFit(logger, body, {{"name", Kind::Text}}))
        return logger.error("Wrong name");
    return action != "audio_level" || kindsFit(logger, body, {{"audio_level", Kind::Decimal}});
}

namespace {

// False when a path text of `item` holds a NUL character or names what is
// not a regular file; a path of another kind is left to the action's own read.
bool pathTextsFit(const tb::log::Obj& logger, const json& item, std::initializer_list<const char*> keys)
{
    for (const char* key : keys) {
        const auto it = item.find(key);
        if (it != item.end() && it->is_string() && !kindsFit(logger, item, {{key, Kind::FilePath}}))
            return false;
    }
    return true;
}

// The texts of a cue the show reads as numbers: its own, and those of its
// "opt" object, where a whole cue keeps its buffer and fades.
constexpr const char* kDecimalTexts[] = {"length", "audio_level"};
constexpr const char* kDecimalOptTexts[] = {"buffer_size", "fade_in", "fade_out"};

// False when one of the number texts `keys` of `object` is no plain decimal
// number; one of another kind is left to the action's own read.
template <size_t N>
bool decimalTextsFit(const tb::log::Obj& logger, const json& object, const char* const (&keys)[N])
{
    if (!object.is_object())
        return true;
    for (const char* key : keys) {
        const auto it = object.find(key);
        if (it != object.end() && it->is_string() && !kindsFit(logger, object, {{key, Kind::Decimal}}))
            return false;
    }
    return true;
}

bool decimalTextsFit(const tb::log::Obj& logger, const json& item)
{
    const auto opt = item.find("opt");
    return decimalTextsFit(logger, item, kDecimalTexts) &&
           (opt == item.end() || decimalTextsFit(logger, *opt, kDecimalOptTexts));
}

} // namespace

// False when a value the cue update `action` reads from its item is of
// another kind ("all" tries the whole item on a scratch cue instead).
bool itemUpdateFits(const tb::log::Obj& logger, const std::string& action, const json& item)
{
    if (!item.is_object())
        return true;
    if (action == "all")
        return pathTextsFit(logger, item, {"media_path", "audio_path", "target_path"}) &&
               decimalTextsFit(logger, item);
    if (action == "target")
        return pathTextsFit(logger, item, {"target_path"});
    if (action == "audio")
        return pathTextsFit(logger, item, {"audio_path"});
    if (action == "loop")
        return kindsFit(logger, item, {{"loop", Kind::Bool}});
    if (action == "opt")
        return kindsFit(logger, item,
                        {{"buffer_size", Kind::Decimal},
                         {"fade_type", Kind::Text},
                         {"fade_in", Kind::Decimal},
                         {"fade_out", Kind::Decimal}});
    if (action == "label" || action == "next_label")
        return kindsFit(logger, item, {{action.c_str(), Kind::Text}});
    if (action == "length" || action == "audio_level")
        return kindsFit(logger, item, {{action.c_str(), Kind::Decimal}});
    return true;
}

} // namespace orx::route
