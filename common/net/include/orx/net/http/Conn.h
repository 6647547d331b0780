// One HTTP request as the handlers see it, and the writers of its reply.
//
// A Conn belongs to the thread serving its connection; only a server's stop
// may close its socket from another thread. Its body parts point into its
// own body bytes: they live as long as the Conn, also when it is moved.
#pragma once

#include "orx/net/Socket.h"

#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orx::net::http {

class Server;

// One body part: the whole plain body, or one part of a form.
struct Content {
    std::string name;
    std::string contentType;
    std::string filename;
    const char* data = nullptr; // into the owning Conn's body bytes
    size_t size = 0;
};

// Header names compare without regard to case.
struct HeaderNameLess {
    bool operator()(const std::string& a, const std::string& b) const;
};

// How much of a peer's request the server takes before refusing it.
struct RequestLimits {
    // A longer request line is answered 414, a longer header line 431.
    size_t maxLine = 8192;
    // A longer head, or one with more header lines, is answered 431.
    size_t maxHead = 65536;
    size_t maxHeaders = 100;
    // A larger announced body is answered 413 before any of it is read; the
    // body is held in memory whole, so each program sets the cap its routes
    // need.
    int64_t maxContentLength = int64_t{256} << 20;
    // The bound of a body that its route reads from the socket piece by
    // piece (Server::routeStream): media files are larger than memory.
    int64_t maxStreamedLength = int64_t{64} << 30;
    // The whole head must arrive within headTimeoutMs, the whole body within
    // bodyTimeoutMs plus one second for every bodyMinRate bytes received (so
    // never later than one second per bodyMinRate bytes of its bound past
    // bodyTimeoutMs); later is answered 408.
    int headTimeoutMs = 10000;
    int bodyTimeoutMs = 30000;
    int64_t bodyMinRate = 16384;
};

class Conn {
public:
    explicit Conn(Server* server = nullptr);
    // Closes the socket when it is still open and still this Conn's.
    ~Conn();
    Conn(Conn&&) noexcept = default;
    Conn& operator=(Conn&&) noexcept = default;
    Conn(const Conn&) = delete;
    Conn& operator=(const Conn&) = delete;

    // The request target as the request line gave it, percent-decoded and
    // without its leading slash; empty when the line had fewer tokens.
    std::string target() const;
    // The value of the first header of that name (any case), or empty.
    std::string header(const std::string& name) const;
    // "Content-Length" read like atoi: 0 when absent or not a number.
    int64_t contentLength() const;
    // The single part's bytes when there is a body of one part; else empty.
    std::string body() const;
    // Takes the text after the question mark as it came: `rawQuery` is its
    // percent-decoding as a whole, `queryPairs` its pieces at "&" split at
    // the first "=", each name and value decoded on its own. False when a
    // decoded text holds a control byte or is not well-formed UTF-8.
    bool setQuery(const std::string& text);
    // The value of the first pair named exactly `name`, or empty.
    std::string query(const std::string& name) const;
    // True when a browser marks the request as one a page of another site
    // made: "Sec-Fetch-Site" cross-site or same-site, or an Origin or Referer
    // that is not this server as the Host names it. Scripts and controllers
    // send none of these. A GET can come from any page's <img>, so a GET
    // handler that changes something refuses these.
    bool fromAnotherSite() const;

    // Percent-decoding: "%" and up to two hex digits give one byte (a digit
    // that is not hex counts 0, a missing one ends the escape); "+" stays.
    static std::string urlDecode(const std::string& text);

    // The reply writers; each sends one complete reply and is meant to be
    // called once. True once sent or tried (a failed send is not reported).
    bool replyStatus(int code);
    bool replyEmptyOK();
    bool reply(int code, const std::string& body, const char* type);
    // A regular file inside the server's interface folder, with the
    // Content-Type of its extension; false (nothing sent) when there is
    // none at `path` or it lies outside the folder.
    bool replyFile(const std::string& path);
    // Any regular file, as image/jpg; false without a server or file.
    bool replyJpeg(const std::string& fullPath);

    // A body its route reads itself (Server::routeStream): up to `n` bytes
    // of it into `into`; the count, 0 once it has all arrived, below 0 when
    // the peer went away, cut it short or was slower than the body's time
    // limits allow (those of RequestLimits).
    long readBodyPiece(char* into, size_t n);
    // What the peer sends after the request (a stream's frames): first what
    // arrived with the head, then the socket's. As Socket::recv.
    long readRaw(void* into, size_t n);
    // Bytes of a streamed body still in the socket.
    int64_t bodyLeft() const { return streamLeft_; }
    bool bodyStreamed() const { return streamed_; }

    // True once a writer has started a reply.
    bool replied() const { return replied_; }
    // True once the connection was handed to a session (Server::startSession):
    // this Conn is then empty and its socket is the session's.
    bool handedOff() const { return handedOff_; }

    Server* server = nullptr;
    std::vector<std::shared_ptr<Content>> parts;
    // The request body, exactly Content-Length bytes.
    std::vector<char> bodyBytes;
    // The form scanner's position in the body and its part delimiter.
    int scanPos = 0;
    std::string delimiter;
    std::map<std::string, std::string, HeaderNameLess> headers;
    // Method, target, version.
    std::vector<std::string> tokens;
    std::string peer;
    std::shared_ptr<Socket> socket;
    // The decoded target up to the first question mark.
    std::string path;
    // What follows a matched route prefix in `path`.
    std::string rest;
    std::vector<std::pair<std::string, std::string>> queryPairs;
    std::string rawQuery;
    // The status with which the request is refused (400, 408, 413, 414,
    // 431, 501);
    // 0 when it was read without fault.
    int fault = 0;

private:
    friend class Server;
    friend bool wsHandshake(Conn& conn);
    bool sendHead(int code, const std::string& rest);
    bool sendFile(const std::string& path, const char* type);
    bool sendFile(std::unique_ptr<FILE, int (*)(FILE*)> file, const char* type);

    bool replied_ = false;
    bool handedOff_ = false;
    // A streamed body: what is left of it, how much came, since when, and
    // the limits it is read under.
    bool streamed_ = false;
    int64_t streamLeft_ = 0;
    int64_t streamGot_ = 0;
    int64_t streamStartMs_ = 0;
    RequestLimits streamLimits_;
    // Bytes that came in the same read as the end of the head; what is left
    // of them starts at earlyUsed_.
    std::string early_;
    size_t earlyUsed_ = 0;
    friend class RequestLoop;
    friend int acceptBody(Conn&, const RequestLimits&, bool);
};

// Once the head is read: the status refusing the body that it announces
// (413 above its bound, 501 for a transfer coding), or 0. A `streamed` body
// is left for Conn::readBodyPiece and bounded by maxStreamedLength; another
// is bounded by maxContentLength and gathered into conn.bodyBytes.
int acceptBody(Conn& conn, const RequestLimits& limits, bool streamed);
// Once conn.bodyBytes holds the whole body: its parts, a form's or the one
// plain part. A part that is JSON nesting deeper than kMaxJsonNesting
// (orx/json_nesting.h) refuses the request with 400, so that no handler of
// either program holds such a value.
void takeBody(Conn& conn);

// Splits the request target (after its leading slash, not yet decoded) into
// `tokens[1]`, `path` and the query. False, with fault 400, when a decoded
// text holds a control byte, or a decoded text of the query is not
// well-formed UTF-8.
bool setTarget(Conn& conn, const std::string& rawTarget);

// One header field line as HTTP reads it: the name before the first colon,
// the value without the optional white space (spaces and tabs) around it.
// False when there is no colon, or the name is empty or holds white space.
bool splitField(std::string_view line, std::string& name, std::string& value);
// Field names compare without regard to case.
bool sameFieldName(std::string_view a, std::string_view b);

// Reads a "multipart/form-data" body (the Content-Type value `contentType`)
// into `conn.parts`. True only when the closing delimiter was reached; the
// parts found before stay.
bool parseForm(Conn& conn, const std::string& contentType);

// Byte-by-byte reader of a request head. Bytes from 0x20 to 0x7E and tab
// make up a line, CR LF ends it, bytes above 0x7F are dropped and any other
// control byte refuses the head with 400; the first line is the request
// line, the others headers; an empty line ends the head.
class HeadReader {
public:
    enum class State { More, Done, Fault };

    HeadReader(Conn& conn, const RequestLimits& limits);
    State feed(uint8_t byte);
    // The head's time ran out before it was complete: refused with 408.
    void timedOut();

private:
    State endLine();
    void requestLine();
    void headerLine();
    State refuse(int code);

    Conn& conn_;
    const RequestLimits& limits_;
    std::string line_;
    size_t lineBytes_ = 0;
    size_t headBytes_ = 0;
    size_t headerLines_ = 0;
    uint8_t lastDropped_ = 0;
};

} // namespace orx::net::http
