// The kinds of value the playlist routes take at each key, checked before
// a command runs, and the positions of the item commands.
#pragma once
#include "tb/log.h"

#include <nlohmann/json.hpp>

#include <string>

namespace orx::route {

// A position of an item command ("ipos", "newpos"): a text read like atoi
// (empty: -1), or a plain JSON number; absent counts as empty, and -1
// appends. Other kinds are refused before the command runs.
int readPosition(const nlohmann::json& body, const char* key);
int insertPosition(const nlohmann::json& body);

// Each false when a value the command reads is of another kind, with an
// error line (a wrong kind is a failed read: an action's own line for one
// is kept).
bool cueCommandFits(const tb::log::Obj& logger, const std::string& cmd, const nlohmann::json& body);
bool itemCommandFits(const tb::log::Obj& logger, const std::string& cmd, const nlohmann::json& body);
bool playlistUpdateFits(const tb::log::Obj& logger, const nlohmann::json& body);
// "all" tries the whole item on a scratch cue instead.
bool itemUpdateFits(const tb::log::Obj& logger, const std::string& action, const nlohmann::json& item);

} // namespace orx::route
