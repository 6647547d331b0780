// The request accessors, the target's splitting and percent-decoding.
#include "orx/net/http/Conn.h"
#include "orx/utf8.h"

#include <algorithm>
#include <cctype>
#include <climits>

namespace orx::net::http {

namespace {

uint8_t hexValue(uint8_t c)
{
    if (c >= '0' && c <= '9')
        return static_cast<uint8_t>(c - '0');
    if (c >= 'A' && c <= 'F')
        return static_cast<uint8_t>(c - 'A' + 10);
    if (c >= 'a' && c <= 'f')
        return static_cast<uint8_t>(c - 'a' + 10);
    return 0;
}

// Decoded text goes on into file names, logs and JSON: a control byte in it
// is never what a browser meant.
bool hasControlByte(const std::string& text)
{
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto b = static_cast<uint8_t>(c);
        return b < 0x20 || b == 0x7F;
    });
}

// A query's names and values end up in the show and its file: text that is
// not UTF-8 would be held there, and no JSON writer could give it back.
bool isQueryText(const std::string& text)
{
    return !hasControlByte(text) && isValidUtf8(text);
}

} // namespace

bool HeaderNameLess::operator()(const std::string& a, const std::string& b) const
{
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) < std::tolower(static_cast<unsigned char>(y));
    });
}

Conn::Conn(Server* s) : server(s) {}

// The connection ends with its Conn. Held by nobody else, the socket goes
// with it and its descriptor's closing ends the connection; only while
// another holds it must it be shut down here.
Conn::~Conn()
{
    if (socket && !handedOff_ && socket.use_count() > 1)
        socket->close();
}

std::string Conn::target() const
{
    return tokens.size() < 2 ? std::string() : tokens[1];
}

std::string Conn::header(const std::string& name) const
{
    const auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
}

int64_t Conn::contentLength() const
{
    const std::string text = header("Content-Length");
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    int64_t value = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        const int digit = text[i] - '0';
        // Saturating: any value this large is refused anyway.
        value = value > (INT64_MAX - digit) / 10 ? INT64_MAX : value * 10 + digit;
    }
    return negative ? -value : value;
}

std::string Conn::body() const
{
    if (contentLength() <= 0 || parts.size() != 1 || !parts[0]->data)
        return {};
    return std::string(parts[0]->data, parts[0]->size);
}

bool Conn::setQuery(const std::string& text)
{
    queryPairs.clear();
    rawQuery = urlDecode(text);
    bool clean = isQueryText(rawQuery);
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('&', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string piece = text.substr(start, end - start);
        if (!piece.empty()) {
            const size_t eq = piece.find('=');
            std::string name = urlDecode(piece.substr(0, eq));
            std::string value = eq == std::string::npos ? std::string() : urlDecode(piece.substr(eq + 1));
            clean = clean && isQueryText(name) && isQueryText(value);
            queryPairs.emplace_back(std::move(name), std::move(value));
        }
        start = end + 1;
    }
    return clean;
}

std::string Conn::query(const std::string& name) const
{
    for (const auto& [n, v] : queryPairs)
        if (n == name)
            return v;
    return {};
}

std::string Conn::urlDecode(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    const size_t n = text.size();
    // An escape digit is taken only when it is a plain ASCII byte; a missing
    // one ends the escape early.
    const auto usable = [&](size_t i) { return i < n && text[i] != 0 && static_cast<uint8_t>(text[i]) < 0x80; };
    size_t i = 0;
    while (i < n && text[i] != 0) {
        const char c = text[i++];
        if (c != '%') {
            out += c;
            continue;
        }
        uint8_t value = 0;
        if (usable(i)) {
            value = static_cast<uint8_t>(hexValue(static_cast<uint8_t>(text[i++])) << 4);
            if (usable(i))
                value |= hexValue(static_cast<uint8_t>(text[i++]));
        }
        out += static_cast<char>(value);
    }
    return out;
}

bool setTarget(Conn& conn, const std::string& rawTarget)
{
    // Split before decoding, so that an escaped "?", "&" or "=" stays part
    // of the name or value it was written in.
    const size_t q = rawTarget.find('?');
    const std::string decoded = Conn::urlDecode(rawTarget);
    if (conn.tokens.size() >= 2)
        conn.tokens[1] = decoded;
    conn.path = Conn::urlDecode(rawTarget.substr(0, q));
    conn.queryPairs.clear();
    conn.rawQuery.clear();
    bool clean = !hasControlByte(decoded) && !hasControlByte(conn.path);
    if (q != std::string::npos)
        clean = conn.setQuery(rawTarget.substr(q + 1)) && clean;
    if (!clean && conn.fault == 0)
        conn.fault = 400;
    return clean;
}

} // namespace orx::net::http
