// Reading one request from a connection: the head, the body and its form
// parts.
#include "orx/net/http/Conn.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <functional>
#include <string_view>

namespace orx::net::http {

namespace {

constexpr size_t kPeekSize = 4096;
constexpr size_t kBodyPiece = 16384;
constexpr size_t kBodySlack = 1024;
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
        if (line.find("Content-Disposition: form-data; ") != std::string::npos) {
            // A filename="..." before name="..." holds the first name=" of
            // the line; the name is then taken from inside it.
            quotedAfter(line, "name=\"", part.name);
            quotedAfter(line, "filename=\"", part.filename);
        } else {
            const std::string marker = "Content-Type: ";
            const size_t at = line.find(marker);
            if (at != std::string::npos)
                part.contentType = line.substr(at + marker.size());
        }
    }
}

int64_t steadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool consume(Socket& socket, size_t n)
{
    char sink[kPeekSize];
    while (n > 0) {
        const long r = socket.recv(sink, std::min(n, sizeof sink));
        if (r <= 0)
            return false;
        n -= static_cast<size_t>(r);
    }
    return true;
}

// Takes the head byte by byte from what the socket holds, but only as far
// as the head goes: the body stays in the socket for readBody.
HeadReader::State readHead(Conn& conn, Socket& socket, const RequestLimits& limits)
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(limits.headTimeoutMs);
    HeadReader reader(conn, limits);
    HeadReader::State state = HeadReader::State::More;
    char buffer[kPeekSize];
    while (state == HeadReader::State::More) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0 || !socket.waitReadable(static_cast<int>(left))) {
            if (socket.isOpen())
                reader.timedOut();
            break;
        }
        const long n = socket.peek(buffer, sizeof buffer);
        if (n <= 0)
            break;
        size_t used = 0;
        while (used < static_cast<size_t>(n) && state == HeadReader::State::More)
            state = reader.feed(static_cast<uint8_t>(buffer[used++]));
        if (!consume(socket, used))
            break;
    }
    return state;
}

// The body grows with what arrives, so a peer pays in bytes sent for the
// memory it makes the server hold, whatever length it announced. The whole
// body must come within bodyTimeoutMs plus one second per bodyMinRate bytes
// received: a peer that trickles it cannot hold a worker for long.
bool readBody(Conn& conn, Socket& socket, const RequestLimits& limits)
{
    using Clock = std::chrono::steady_clock;
    if (!conn.header("Transfer-Encoding").empty()) {
        conn.fault = 501;
        return false;
    }
    const int64_t n = conn.contentLength();
    if (n < 0 || n > limits.maxContentLength) {
        conn.fault = 413;
        return false;
    }
    if (n == 0)
        return true;
    const auto size = static_cast<size_t>(n);
    const auto start = Clock::now();
    conn.bodyBytes.reserve(std::min(size, kBodyPiece) + kBodySlack);
    char piece[kBodyPiece];
    size_t got = 0;
    while (got < size) {
        const auto allowed = std::chrono::milliseconds(limits.bodyTimeoutMs) +
                             std::chrono::milliseconds(static_cast<int64_t>(got) * 1000 /
                                                       std::max<int64_t>(limits.bodyMinRate, 1));
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(start + allowed - Clock::now()).count();
        if (left <= 0 || !socket.waitReadable(static_cast<int>(std::min<int64_t>(left, INT32_MAX)))) {
            conn.fault = 408;
            return false;
        }
        const long r = socket.recv(piece, std::min(kBodyPiece, size - got));
        // A body cut short is no request to act on.
        if (r <= 0) {
            conn.fault = 400;
            return false;
        }
        conn.bodyBytes.insert(conn.bodyBytes.end(), piece, piece + r);
        got += static_cast<size_t>(r);
    }
    const std::string type = conn.header("Content-Type");
    if (type.find("multipart/form-data") != std::string::npos)
        return parseForm(conn, type);
    if (type.find("application/x-www-form-urlencoded") != std::string::npos)
        return false;
    auto part = std::make_shared<Content>();
    part->contentType = type;
    part->data = conn.bodyBytes.data();
    part->size = size;
    conn.parts.push_back(std::move(part));
    return true;
}

} // namespace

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
    const size_t colon = line_.find(": ");
    if (colon == std::string::npos)
        return;
    // emplace keeps the first header of a name.
    conn_.headers.emplace(line_.substr(0, colon), line_.substr(colon + 2));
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

bool readRequest(Conn& conn, std::shared_ptr<Socket> socket, const RequestLimits& limits,
                 const std::function<bool(const Conn&)>& streamed)
{
    if (!socket)
        return false;
    conn.socket = socket;
    conn.peer = ipText(socket->remote.addr);
    const HeadReader::State state = readHead(conn, *socket, limits);
    if (state == HeadReader::State::Fault || conn.fault != 0 || conn.tokens.size() < 3)
        return false;
    if (!streamed || !streamed(conn))
        return readBody(conn, *socket, limits);
    if (!conn.header("Transfer-Encoding").empty()) {
        conn.fault = 501;
        return false;
    }
    const int64_t n = conn.contentLength();
    if (n < 0 || n > limits.maxStreamedLength) {
        conn.fault = 413;
        return false;
    }
    conn.streamed_ = true;
    conn.streamLeft_ = n;
    conn.streamLimits_ = limits;
    conn.streamStartMs_ = steadyMs();
    return true;
}

long Conn::readBodyPiece(char* into, size_t n)
{
    if (!streamed_ || streamLeft_ <= 0 || n == 0)
        return 0;
    if (!socket)
        return -1;
    // The same pace as a body held whole: a peer that trickles cannot hold
    // the worker for long.
    const int64_t allowed = streamLimits_.bodyTimeoutMs +
                            streamGot_ * 1000 / std::max<int64_t>(streamLimits_.bodyMinRate, 1);
    const int64_t left = streamStartMs_ + allowed - steadyMs();
    if (left <= 0 || !socket->waitReadable(static_cast<int>(std::min<int64_t>(left, INT32_MAX))))
        return -1;
    const long r = socket->recv(into, static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(n), streamLeft_)));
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
