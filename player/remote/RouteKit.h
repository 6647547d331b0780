// What every route handler of the remote interface shares: reading a
// request's JSON body and its texts and numbers, replying JSON, and the
// catch-all that keeps a handler's fault inside its own request. Each
// route file registers its own routes through one add…Routes function,
// which comm_Start calls.
#pragma once
#include "orx/net/http/Conn.h"
#include "tb/log.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <exception>
#include <initializer_list>
#include <memory>
#include <string>

namespace orx {

class RemoteControl;
class PlaylistHost;
class ShowAccess;
class ShowHost;
class ShowLock;
class SystemHost;
namespace net::http {
class Server;
}

namespace route {

using nlohmann::json;

// As atoi reads a number (leading blanks, a sign, the digits up to the
// first other character, 0 without digits), but out of range clamped.
int32_t readNumber(const std::string& text);

// True, with `out` set, when `body` is an object whose `key` holds a text.
bool readText(const json& body, const char* key, std::string& out);
// The text at `key`, or empty.
std::string textOr(const json& body, const char* key);
// A path as the calibration handlers take it: "/" for every backslash.
std::string forwardSlashes(std::string path);
// The show lock for an edit of the show. The frame loop waits for that
// lock, so the file work an edit would otherwise do holding it is done
// first: the uid the edit may draw is reserved (ShowAccess::reserveUids),
// and when the edit sets the target of `target`, the calibration file of its
// "target_path" is read for the LoadCal the edit posts
// (ShowAccess::readCalibrationFile). Every edit of the project from a route
// takes its lock here.
ShowLock lockForEdit(ShowAccess& host, const json* target = nullptr);
// An integer or floating-point `key`; 0 otherwise.
double numberOr0(const json& body, const char* key);
// An integer at `key`: a JSON integer (clamped to the int range), a
// floating-point number cut toward zero, or a boolean as 0 or 1; false for
// anything else, a numeric text included.
bool readInt(const json& body, const char* key, int32_t& out);

// The kinds of value a route takes at a key. An Integer is what readInt
// reads; a Position is a text read like atoi or a JSON number; a Path is a
// text without a NUL character, where the system would end the path it
// opens while the show kept the whole text. A FilePath is a Path that, when
// it names anything, names a regular file: a FIFO, socket, device or folder
// would be opened later by a thread that could wait on it for good. A Number
// is finite; a Decimal is a text the show reads as a number (a level, a
// length, a fade): empty, or wholly a plain decimal number within what a
// float holds (not "abc", "5x", " 5", "0x40", "nan", "1e999", "1e39"),
// since the show would read any other as 0 or as no number, and the
// status's single-precision numbers would carry "1e39" as infinity.
enum class Kind { Text, Number, Integer, Bool, Object, Position, Path, FilePath, Decimal };
struct Expect {
    const char* key;
    Kind kind;
};
// False, with an error line, when a body was sent that does not parse or
// is no JSON object; an empty body says nothing and passes.
bool bodyIsObjectOrEmpty(const tb::log::Obj& logger, const net::http::Conn& conn, const json& body);

// True when each of `keys` that `body` holds has a value of its kind; else
// false, with an error line naming the key. An edit checks its keys this
// way before it changes anything, so a refused request leaves all as it was.
bool kindsFit(const tb::log::Obj& logger, const json& body, std::initializer_list<Expect> keys);
// The line of the last refusal of this thread's kindsFit (empty after one
// that refused nothing), for the reply to say why.
const std::string& lastRefusal();
// 400, with `{"error": ...}` saying why when kindsFit refused a value.
bool replyRefused(net::http::Conn& conn);

// Reads a text or boolean of `object` into `field`; a missing key or
// another type leaves it as it is. The text form says whether it read.
bool readInto(const json& object, const char* key, std::string& field);
void readInto(const json& object, const char* key, bool& field);

// The request body as JSON; null, with the error line "Parsing JSON"
// through `logger`, when it does not parse.
json parseBody(const tb::log::Obj& logger, const net::http::Conn& conn);
// False, with an error line through `logger`, when the request body is not
// well-formed UTF-8: the routes that keep its texts refuse it whole.
bool bodyIsUtf8(const tb::log::Obj& logger, const net::http::Conn& conn);

// The compact text of a reply; broken UTF-8 in a text is replaced, so no
// text the show holds can leave a reply empty.
std::string dumpJson(const json& j);
bool replyJson(net::http::Conn& conn, int code, const json& j);
// The reply to an edit whose project file could not be written: 500 with
// {"error": `why`} (the file and the reason, as the save gave them).
bool replyNotSaved(net::http::Conn& conn, const std::string& why);
// Taken by a request that will wait for a file of the show to be written
// (an edit's project file, config.xml, a target set) before it changes
// anything: its place among such waits (Server::takeWaitPlace), held until
// it has answered. None when its desk, or all desks, have as many waiting
// as may wait: the request is then answered 503 with {"error": ...} saying
// so, and must do nothing more.
std::shared_ptr<void> holdForWrite(net::http::Conn& conn);

// Runs a handler so that nothing a peer sends ends more than its request:
// a fault not met inside is logged as "<what> failed (<reason>)" and, when
// nothing was answered yet, answered 400.
template <class Fn>
bool guarded(const tb::log::Obj& logger, net::http::Conn& conn, const char* what, Fn&& fn)
{
    try {
        return fn();
    } catch (const std::exception& e) {
        logger.error("%s failed (%s)", what, e.what());
    }
    return conn.replied() || conn.replyStatus(400);
}

// The command route ("op") on `host`.
bool postOp(SystemHost& host, net::http::Conn& conn);

// The playlist routes on the show of `host`: GET and POST of
// "playlist/<number>[/<operation>]".
bool getPlaylist(PlaylistHost& host, net::http::Conn& conn);
bool postPlaylist(PlaylistHost& host, net::http::Conn& conn);

} // namespace route

// The route files' registrations, in the order comm_Start makes them.
void addOpRoutes(RemoteControl& remote, net::http::Server& server);
void addPlaylistRoutes(RemoteControl& remote, net::http::Server& server);
// Project, file-system, thumbnail, verbose and upload routes (FileRouteSetup.cpp).
void addFileRoutes(ShowHost& host, net::http::Server& server);

} // namespace orx
