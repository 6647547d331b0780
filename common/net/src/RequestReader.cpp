// Reading one request from a connection: the head, the body and its form
// parts.
#include "orx/net/http/Conn.h"
#include "orx/json_nesting.h"

#include <strings.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>
#include <cstdint>
#include <functional>
#include <string_view>

namespace orx::net::http {

namespace {

constexpr size_t kFormLineMax = 1024;

// The text between `marker` in `line` and the next double quote (the end of
// the line when none follows); false when the marker is absent.
bool quotedAfter(const std::string& line, const std::string& marker, std::string& out)
{
    const size_t at = line.find(marker);
    if (at == std::string::npos)
        return false;
    const size_t start = at + marker.size();
    const size_t quote = line.find('"', start);
    out = line.substr(start, quote == std::string::npos ? std::string::npos : quote - start);
    return true;
}

// Reads the header lines of one form part from conn.scanPos.
void readPartHeaders(Conn& conn, Content& part)
{
    const std::string_view body(conn.bodyBytes.data(), conn.bodyBytes.size());
    for (;;) {
        const auto pos = static_cast<size_t>(conn.scanPos);
        const size_t eol = body.find("\r\n", pos);
        // A line that runs too long or off the end stops the part's head
        // there, unread.
        if (eol == std::string_view::npos || eol - pos > kFormLineMax)
            return;
        const std::string line(body.substr(pos, eol - pos));
        conn.scanPos = static_cast<int>(eol + 2);
        if (line.empty())
            return;
        std::string name;
        std::string value;
        if (!splitField(line, name, value))
            continue;
        if (sameFieldName(name, "Content-Disposition") && sameFieldName(value.substr(0, 10), "form-data;")) {
            // A filename="..." before name="..." holds the first name=" of
            // the line; the name is then taken from inside it.
            quotedAfter(value, "name=\"", part.name);
            quotedAfter(value, "filename=\"", part.filename);
        } else if (sameFieldName(name, "Content-Type")) {
            part.contentType = value;
        }
    }
}

// Only a text that starts as an object or a list can nest; a file's bytes
// that happen to hold brackets are left alone.
bool nestsTooDeep(const Content& part)
{
    const std::string_view text(part.data ? part.data : "", part.size);
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos || (text[first] != '{' && text[first] != '['))
        return false;
    return !jsonNestingFits(text.substr(first));
}

bool isFieldSpace(char c)
{
    return c == ' ' || c == '\t';
}

int64_t steadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

bool splitField(std::string_view line, std::string& name, std::string& value)
{
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0)
        return false;
    const std::string_view rawName = line.substr(0, colon);
    if (std::any_of(rawName.begin(), rawName.end(), isFieldSpace))
        return false;
    size_t start = colon + 1;
    size_t end = line.size();
    while (start < end && isFieldSpace(line[start]))
        ++start;
    while (end > start && isFieldSpace(line[end - 1]))
        --end;
    name.assign(rawName);
    value.assign(line.substr(start, end - start));
    return true;
}

bool sameFieldName(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

HeadReader::HeadReader(Conn& conn, const RequestLimits& limits) : conn_(conn), limits_(limits) {}

HeadReader::State HeadReader::feed(uint8_t byte)
{
    if (++headBytes_ > limits_.maxHead)
        return refuse(431);
    if (++lineBytes_ > limits_.maxLine)
        return refuse(conn_.tokens.empty() ? 414 : 431);
    // A control byte that a reader dropped would join the text around it
    // ("Content-Len\0gth"), so the head is refused instead. CR counts only
    // just before LF; tab is the whitespace header values may hold.
    if (lastDropped_ == '\r') {
        if (byte != '\n')
            return refuse(400);
        return endLine();
    }
    if (byte == '\r') {
        lastDropped_ = byte;
        return State::More;
    }
    if ((byte < 0x20 && byte != '\t') || byte == 0x7F)
        return refuse(400);
    if (byte < 0x80)
        line_ += static_cast<char>(byte);
    return State::More;
}

HeadReader::State HeadReader::endLine()
{
    State state = State::More;
    if (line_.empty())
        state = State::Done;
    else if (conn_.tokens.empty())
        requestLine();
    else if (++headerLines_ > limits_.maxHeaders)
        return refuse(431);
    else
        headerLine();
    line_.clear();
    lineBytes_ = 0;
    lastDropped_ = 0;
    return conn_.fault != 0 ? State::Fault : state;
}

void HeadReader::requestLine()
{
    if (line_.size() < 2)
        return;
    // A line without " /" is no request line; the next one is tried.
    const size_t slash = line_.find(" /");
    if (slash == std::string::npos)
        return;
    const size_t start = slash + 2;
    const size_t http = line_.find(" HTTP/", start);
    const std::string rawTarget =
        http == std::string::npos ? line_.substr(start) : line_.substr(start, http - start);
    conn_.tokens = {line_.substr(0, slash), std::string(),
                    http == std::string::npos ? line_ : line_.substr(http + 1)};
    setTarget(conn_, rawTarget);
}

void HeadReader::headerLine()
{
    // A line folded onto the one before it, or a name with white space
    // before its colon, reads one way here and another in a proxy or a
    // browser: HTTP has a server refuse both.
    if (line_[0] == ' ' || line_[0] == '\t') {
        refuse(400);
        return;
    }
    std::string name;
    std::string value;
    if (!splitField(line_, name, value)) {
        if (line_.find(':') != std::string::npos)
            refuse(400);
        return;
    }
    // The first header of a name is kept (try_emplace leaves a later one's
    // value as it is). Of two different Origins or Hosts, one could pass the
    // site check while a handler or a proxy reads the other.
    const auto [at, added] = conn_.headers.try_emplace(std::move(name), value);
    if (!added && at->second != value && (sameFieldName(at->first, "Origin") || sameFieldName(at->first, "Host")))
        refuse(400);
}

void HeadReader::timedOut()
{
    refuse(408);
}

HeadReader::State HeadReader::refuse(int code)
{
    if (conn_.fault == 0)
        conn_.fault = code;
    return State::Fault;
}

int acceptBody(Conn& conn, const RequestLimits& limits, bool streamed)
{
    if (!conn.header("Transfer-Encoding").empty())
        return 501;
    const int64_t n = conn.contentLength();
    if (n < 0 || n > (streamed ? limits.maxStreamedLength : limits.maxContentLength))
        return 413;
    if (!streamed)
        return 0;
    conn.streamed_ = true;
    conn.streamLeft_ = n;
    conn.streamLimits_ = limits;
    conn.streamStartMs_ = steadyMs();
    return 0;
}

void takeBody(Conn& conn)
{
    if (conn.bodyBytes.empty())
        return;
    const std::string type = conn.header("Content-Type");
    if (type.find("multipart/form-data") != std::string::npos) {
        parseForm(conn, type);
    } else if (type.find("application/x-www-form-urlencoded") == std::string::npos) {
        auto part = std::make_shared<Content>();
        part->contentType = type;
        part->data = conn.bodyBytes.data();
        part->size = conn.bodyBytes.size();
        conn.parts.push_back(std::move(part));
    }
    for (const auto& part : conn.parts)
        if (nestsTooDeep(*part) && conn.fault == 0)
            conn.fault = 400;
}

long Conn::readRaw(void* into, size_t n)
{
    if (earlyUsed_ < early_.size()) {
        const size_t k = std::min(n, early_.size() - earlyUsed_);
        std::memcpy(into, early_.data() + earlyUsed_, k);
        earlyUsed_ += k;
        if (earlyUsed_ == early_.size()) {
            early_.clear();
            earlyUsed_ = 0;
        }
        return static_cast<long>(k);
    }
    return socket ? socket->recv(into, n) : -1;
}

long Conn::readBodyPiece(char* into, size_t n)
{
    if (!streamed_ || streamLeft_ <= 0 || n == 0)
        return 0;
    if (!socket)
        return -1;
    // A peer that trickles cannot hold the upload's thread for long.
    const int64_t allowed = streamLimits_.bodyTimeoutMs +
                            streamGot_ * 1000 / std::max<int64_t>(streamLimits_.bodyMinRate, 1);
    const int64_t left = streamStartMs_ + allowed - steadyMs();
    const bool early = earlyUsed_ < early_.size();
    if (!early && (left <= 0 || !socket->waitReadable(static_cast<int>(std::min<int64_t>(left, INT32_MAX)))))
        return -1;
    const long r = readRaw(into, static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(n), streamLeft_)));
    if (r <= 0)
        return -1;
    streamLeft_ -= r;
    streamGot_ += r;
    return r;
}

bool parseForm(Conn& conn, const std::string& contentType)
{
    const std::string key = "boundary=";
    const size_t at = contentType.find(key);
    if (at == std::string::npos)
        return false;
    conn.delimiter = "--" + contentType.substr(at + key.size());
    conn.scanPos = 0;

    const std::string_view body(conn.bodyBytes.data(), conn.bodyBytes.size());
    const std::string& delimiter = conn.delimiter;
    const std::boyer_moore_horspool_searcher searcher(delimiter.begin(), delimiter.end());
    std::shared_ptr<Content> current;
    size_t dataStart = 0;
    bool closing = false;
    for (;;) {
        const auto from = body.begin() + conn.scanPos;
        const auto hit = std::search(from, body.end(), searcher);
        const bool found = hit != body.end();
        if (found) {
            size_t pos = static_cast<size_t>(hit - body.begin()) + delimiter.size();
            const std::string_view next = body.substr(std::min(pos, body.size()), 2);
            if (next == "--") {
                pos += 2;
                closing = true;
            } else if (next == "\r\n") {
                pos += 2;
            }
            conn.scanPos = static_cast<int>(pos);
        }
        if (current && dataStart > 0) {
            // The part ends before the CR LF that precedes the delimiter.
            const int64_t size = static_cast<int64_t>(conn.scanPos) - static_cast<int64_t>(delimiter.size()) -
                                 static_cast<int64_t>(dataStart) - 4;
            current->data = conn.bodyBytes.data() + dataStart;
            current->size = size > 0 ? static_cast<size_t>(size) : 0;
        }
        if (!found || closing)
            break;
        current = std::make_shared<Content>();
        readPartHeaders(conn, *current);
        conn.parts.push_back(current);
        dataStart = static_cast<size_t>(conn.scanPos);
    }
    return closing;
}

} // namespace orx::net::http
