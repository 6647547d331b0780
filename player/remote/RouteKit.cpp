/*
 * Reads and checks JSON request bodies for the route handlers and builds their JSON replies.
 * parseBody turns text into a value, bodyIsObjectOrEmpty and kindsFit refuse bad ones, and the
 * read functions then pick out single keys, leaving their target alone or giving a default when a
 * key does not fit. kindsFit leaves its reason in a string of the calling thread, which
 * replyRefused sends back, so both must run on the same thread within one request. Replies with a
 * JSON body go through replyJson and so through dumpJson.
 */
#include "remote/RouteKit.h"

#include "engine/ShowAccess.h"

#include "orx/PlainFile.h"
#include "orx/net/http/Server.h"
#include "orx/utf8.h"
#include "orx/util.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <utility>

namespace orx::route {

int32_t readNumber(const std::string& text)
{
    // strtoll stops at the first character that is no digit and saturates at its own range, so the
    // clamp below also holds for very long numbers: "12abc" gives 12, "99999999999" gives
    // 2147483647.
    const long long value = std::strtoll(text.c_str(), nullptr, 10);
    return static_cast<int32_t>(std::clamp<long long>(value, std::numeric_limits<int32_t>::min(),
                                                      std::numeric_limits<int32_t>::max()));
}

bool readText(const json& body, const char* key, std::string& out)
{
    if (!body.is_object())
        return false;
    const auto it = body.find(key);
    if (it == body.end() || !it->is_string())
        return false;
    out = it->get<std::string>();
    return true;
}

std::string textOr(const json& body, const char* key)
{
    // readText leaves its target untouched when it fails, so the text stays empty then.
    std::string text;
    readText(body, key, text);
    return text;
}

std::string forwardSlashes(std::string path)
{
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

ShowLock lockForEdit(ShowAccess& host, const json* target)
{
    // Each edit draws at most one uid: a cue or a playlist added, or a new
    // project's playlist.
    host.reserveUids(1);
    std::string path;
    if (target && readText(*target, "target_path", path) && !path.empty())
        host.readCalibrationFile(forwardSlashes(std::move(path)));
    // Taken last, so the file read above never runs under this lock; the caller gets it already
    // held.
    return ShowLock(host.showState());
}

double numberOr0(const json& body, const char* key)
{
    if (!body.is_object())
        return 0;
    const auto it = body.find(key);
    return it != body.end() && it->is_number() ? it->get<double>() : 0;
}

bool readInt(const json& body, const char* key, int32_t& out)
{
    if (!body.is_object())
        return false;
    const auto it = body.find(key);
    if (it == body.end())
        return false;
    if (it->is_boolean()) {
        out = it->get<bool>() ? 1 : 0;
    } else if (it->is_number_unsigned()) {
        // Tested before the signed case, since is_number_integer is true for unsigned values as
        // well: 18446744073709551615 read as int64_t would turn into -1, while here it becomes
        // 2147483647.
        out = static_cast<int32_t>(std::min<uint64_t>(it->get<uint64_t>(), INT32_MAX));
    } else if (it->is_number_integer()) {
        out = static_cast<int32_t>(std::clamp<int64_t>(it->get<int64_t>(), INT32_MIN, INT32_MAX));
    } else if (it->is_number_float()) {
        // Clamped while still a double, because casting a double outside the int range is
        // undefined: -2.7 gives -2, 1e12 gives 2147483647.
        out = static_cast<int32_t>(std::clamp(std::trunc(it->get<double>()), double(INT32_MIN), double(INT32_MAX)));
    } else {
        return false;
    }
    return true;
}

namespace {

bool holdsNul(const json& value)
{
    // The value must be a string already, as get_ref throws on another type; the callers test
    // is_string first. The same holds for plainDecimalText.
    return value.get_ref<const std::string&>().find('\0') != std::string::npos;
}

bool finiteNumber(const json& value)
{
    return value.is_number() && (!value.is_number_float() || std::isfinite(value.get<double>()));
}

bool plainDecimalText(const json& value)
{
    double ignored = 0;
    return util_ReadPlainDecimal(value.get_ref<const std::string&>(), ignored);
}

// A number text the show keeps and the replies print. Empty says "none"
// (a level of 100 percent, no length of its own), as the show reads it.
bool finiteDecimalText(const json& value)
{
    if (!value.is_string())
        return false;
    const std::string& text = value.get_ref<const std::string&>();
    double ignored = 0;
    return text.empty() || util_ReadShowDecimal(text, ignored);
}

bool fits(const json& value, Kind kind)
{
    switch (kind) {
    case Kind::Text: return value.is_string();
    case Kind::Number: return finiteNumber(value);
    case Kind::Decimal: return finiteDecimalText(value);
    // Booleans pass because readInt takes them as 0 or 1.
    case Kind::Integer: return finiteNumber(value) || value.is_boolean();
    case Kind::Bool: return value.is_boolean();
    case Kind::Object: return value.is_object();
    case Kind::Position: return value.is_string() || finiteNumber(value);
    case Kind::Path: return value.is_string() && !holdsNul(value);
    case Kind::FilePath:
        return value.is_string() && !holdsNul(value) && !namesNonPlainFile(value.get_ref<const std::string&>());
    }
    return false;
}

} // namespace

// One per thread, so handlers running side by side do not overwrite each other's reason.
thread_local std::string refusal;

bool kindsFit(const tb::log::Obj& logger, const json& body, std::initializer_list<Expect> keys)
{
    refusal.clear();
    // A body that is no object has no keys to check and passes; refusing it is left to
    // bodyIsObjectOrEmpty.
    if (!body.is_object())
        return true;
    for (const Expect& expect : keys) {
        const auto it = body.find(expect.key);
        if (it != body.end() && !fits(*it, expect.kind)) {
            const std::string key = expect.key;
            // The value is known not to fit, so the branches only find out why: a FilePath text
            // without a NUL can have failed only the plain-file test, and a Decimal text that
            // plainDecimalText accepts only the narrower show reading.
            if (expect.kind == Kind::FilePath && it->is_string() && !holdsNul(*it))
                refusal = "Not a regular file (" + key + "): " + it->get<std::string>();
            else if ((expect.kind == Kind::Path || expect.kind == Kind::FilePath) && it->is_string())
                refusal = "NUL character in (" + key + ")";
            else if (expect.kind == Kind::Decimal && it->is_string() && plainDecimalText(*it))
                refusal = "A number beyond what the replies print, +-3.4e38 (" + key + "): " + it->get<std::string>();
            else if (expect.kind == Kind::Decimal && it->is_string())
                refusal = "Not a plain decimal number in (" + key + ")";
            else
                refusal = "Wrong type of value for (" + key + ")";
            logger.error("%s", refusal.c_str());
            return false;
        }
    }
    return true;
}

const std::string& lastRefusal() { return refusal; }

bool replyRefused(net::http::Conn& conn)
{
    // Holds what the thread's latest kindsFit left, so call this only after kindsFit has run for
    // the same request; otherwise an earlier request's reason could be sent.
    if (refusal.empty())
        return conn.replyStatus(400);
    return replyJson(conn, 400, json{{"error", refusal}});
}

bool readInto(const json& object, const char* key, std::string& field)
{
    return readText(object, key, field);
}

void readInto(const json& object, const char* key, bool& field)
{
    if (!object.is_object())
        return;
    const auto it = object.find(key);
    if (it != object.end() && it->is_boolean())
        field = it->get<bool>();
}

json parseBody(const tb::log::Obj& logger, const net::http::Conn& conn)
{
    json body = json::parse(conn.body(), nullptr, false);
    if (body.is_discarded()) {
        logger.error("Parsing JSON");
        // Becomes a JSON null, the same value a body of the word null parses to without an error
        // line.
        return nullptr;
    }
    return body;
}

bool bodyIsObjectOrEmpty(const tb::log::Obj& logger, const net::http::Conn& conn, const json& body)
{
    if (body.is_object())
        return true;
    const std::string& text = conn.body();
    // An empty body and a broken one both arrive here as null, so the raw text decides: blanks
    // alone pass, "{" or "null" is refused.
    if (text.find_first_not_of(" \t\r\n") == std::string::npos)
        return true;
    logger.error("Request body is not a JSON object");
    return false;
}

bool bodyIsUtf8(const tb::log::Obj& logger, const net::http::Conn& conn)
{
    if (isValidUtf8(conn.body()))
        return true;
    logger.error("Request body is not UTF-8");
    return false;
}

std::string dumpJson(const json& j)
{
    // With the default strict handler dump throws on broken UTF-8; replace puts U+FFFD there
    // instead.
    return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

bool replyJson(net::http::Conn& conn, int code, const json& j)
{
    return conn.reply(code, dumpJson(j), "application/json");
}

bool replyNotSaved(net::http::Conn& conn, const std::string& why)
{
    return replyJson(conn, 500, json{{"error", why.empty() ? std::string("Cannot write the project file") : why}});
}

std::shared_ptr<void> holdForWrite(net::http::Conn& conn)
{
    // Without a server there are no places to count; the dummy is non-null, so the caller's test
    // for a place still passes.
    if (!conn.server)
        return std::make_shared<int>(0);
    std::string why;
    std::shared_ptr<void> place = conn.server->takeWaitPlace(conn, &why);
    if (!place) {
        replyJson(conn, 503,
                  json{{"error", "Not done: " + why + " (a slow or stalled disk); send it again once they are answered"}});
    }
    return place;
}

} // namespace orx::route
