// What a peer's bytes become: request heads, form bodies and WebSocket
// frames, read from memory.
#include "orx/net/http/Conn.h"
#include "orx/net/http/WebSocket.h"
#include "orx/json_nesting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

using orx::net::http::Conn;
using orx::net::http::HeadReader;
using orx::net::http::RequestLimits;
using orx::net::http::WsFrame;
using orx::net::http::WsPayload;

namespace {

// Feeds the bytes until the reader stops; returns how many it took.
size_t readHead(Conn& conn, const std::string& bytes, const RequestLimits& limits = {})
{
    // The reader writes its findings into `conn`, so the tests look there and the reader can go
    // away at the end. The byte that stops it counts as taken. If it still wants more after the
    // last byte, the full size is returned, so a result equal to the size does not prove that the
    // head was complete.
    HeadReader reader(conn, limits);
    for (size_t i = 0; i < bytes.size(); ++i)
        if (reader.feed(static_cast<uint8_t>(bytes[i])) != HeadReader::State::More)
            return i + 1;
    return bytes.size();
}

// Puts the pairs into one string in their order, so that a single comparison catches a missing,
// extra or swapped pair. A name without a value shows as "(b,)".
std::string pairs(const Conn& conn)
{
    std::string out;
    for (const auto& [n, v] : conn.queryPairs)
        out += "(" + n + "," + v + ")";
    return out;
}

} // namespace

TEST(RequestHead, RequestLinesSplitBeforeTheyAreDecoded)
{
    struct Case {
        const char* line;
        const char* method;
        const char* target;
        const char* version;
        const char* path;
        const char* pairs;
        const char* rawQuery;
    };
    // The target loses its leading slash, and the query is cut at "?", "&" and "=" while the
    // escapes are still in place. "a=b%26c%3Dd" is therefore one pair, a with "b&c=d". rawQuery is
    // already decoded, so splitting it again would give the wrong pairs. An empty piece, as in
    // "&&", makes no pair, and "+" stays a plus. The path is decoded but not normalised:
    // "%2e%2e/a" arrives as "../a".
    const Case cases[] = {
        {"GET /op/filesys?path=c%3A%2F HTTP/1.1", "GET", "op/filesys?path=c:/", "HTTP/1.1", "op/filesys",
         "(path,c:/)", "path=c:/"},
        // An escaped "&", "=" or "?" belongs to the text it was written in.
        {"GET /x?a=b%26c%3Dd HTTP/1.1", "GET", "x?a=b&c=d", "HTTP/1.1", "x", "(a,b&c=d)", "a=b&c=d"},
        {"GET /a%3Fb HTTP/1.1", "GET", "a?b", "HTTP/1.1", "a?b", "", ""},
        {"GET /x?a=1&&b HTTP/1.1", "GET", "x?a=1&&b", "HTTP/1.1", "x", "(a,1)(b,)", "a=1&&b"},
        {"GET /a+b?q=c+d HTTP/1.1", "GET", "a+b?q=c+d", "HTTP/1.1", "a+b", "(q,c+d)", "q=c+d"},
        {"POST / HTTP/1.0", "POST", "", "HTTP/1.0", "", "", ""},
        {"GET /no-version", "GET", "no-version", "GET /no-version", "no-version", "", ""},
        // Raw bytes above 0x7F are not part of a line; escaped ones are.
        {"GET /caf\xC3\xA9 HTTP/1.1", "GET", "caf", "HTTP/1.1", "caf", "", ""},
        {"GET /caf%C3%A9 HTTP/1.1", "GET", "caf\xC3\xA9", "HTTP/1.1", "caf\xC3\xA9", "", ""},
        {"GET /x%4 HTTP/1.1", "GET", "x@", "HTTP/1.1", "x@", "", ""},
        {"GET /%2e%2e/a HTTP/1.1", "GET", "../a", "HTTP/1.1", "../a", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        Conn conn;
        // The first line end closes the request line and the second one the head, which here has
        // no fields.
        readHead(conn, std::string(c.line) + "\r\n\r\n");
        EXPECT_EQ(conn.fault, 0);
        // An assertion rather than an expectation, since the checks below index into the tokens.
        ASSERT_EQ(conn.tokens.size(), 3u);
        EXPECT_EQ(conn.tokens[0], c.method);
        EXPECT_EQ(conn.target(), c.target);
        EXPECT_EQ(conn.tokens[2], c.version);
        EXPECT_EQ(conn.path, c.path);
        EXPECT_EQ(pairs(conn), c.pairs);
        EXPECT_EQ(conn.rawQuery, c.rawQuery);
    }
}

TEST(RequestHead, ControlBytesAndOversizedHeadsAreRefused)
{
    // Small limits keep the cases short. Each oversized case is built to cross one of them while
    // staying within the other two, so the fault can be traced to that limit.
    RequestLimits small;
    small.maxLine = 100;
    small.maxHead = 200;
    small.maxHeaders = 3;
    const std::string longLine(150, 'a');
    struct Case {
        const char* name;
        std::string head;
        int fault;
    };
    // A request line that is too long gives 414, while too much in the fields gives 431. In "long
    // head" both fields stay below 100 bytes a line, but 16 + 95 + 95 + 2 makes 208, above the 200
    // allowed for the head. UTF-8 is checked for each name and each value by itself: in "a%C3=%A9"
    // the two bytes would form a character if joined, yet each half is refused. The path is not
    // held to UTF-8, so "/caf%C3" passes.
    const Case cases[] = {
        {"trailing percent", "GET /x% HTTP/1.1\r\n\r\n", 400},
        {"NUL in the path", "GET /a%00b HTTP/1.1\r\n\r\n", 400},
        {"line feed in a value", "GET /x?a=%0A HTTP/1.1\r\n\r\n", 400},
        {"DEL in a name", "GET /x?%7F=1 HTTP/1.1\r\n\r\n", 400},
        {"bad escape", "GET /%zz HTTP/1.1\r\n\r\n", 400},
        {"long request line", "GET /" + longLine + " HTTP/1.1\r\n\r\n", 414},
        {"long header line", "GET / HTTP/1.1\r\nX: " + longLine + "\r\n\r\n", 431},
        {"many headers", "GET / HTTP/1.1\r\nA: 1\r\nB: 2\r\nC: 3\r\nD: 4\r\n\r\n", 431},
        {"long head", "GET / HTTP/1.1\r\nA: " + std::string(90, 'v') + "\r\nB: " + std::string(90, 'v') + "\r\n\r\n",
         431},
        // A dropped byte would join the text around it into another name.
        {"NUL inside a header name", std::string("GET / HTTP/1.1\r\nContent-Len\0gth: 5\r\n\r\n", 38), 400},
        {"NUL in the request line", std::string("GET /a\0b HTTP/1.1\r\n\r\n", 21), 400},
        {"escape byte in a value", "GET / HTTP/1.1\r\nA: x\x1B[2J\r\n\r\n", 400},
        {"DEL in a value", "GET / HTTP/1.1\r\nA: x\x7F\r\n\r\n", 400},
        {"CR alone", "GET / HTTP/1.1\r\nA: x\ry\r\n\r\n", 400},
        {"LF alone", "GET / HTTP/1.1\nA: x\r\n\r\n", 400},
        {"tab in a value", "GET / HTTP/1.1\r\nA: x\ty\r\n\r\n", 0},
        // A query's texts go into the show: they must be well-formed UTF-8.
        {"a value not UTF-8", "GET /verbose?dict=set&uid=3&key=k&value=%ff%fe HTTP/1.1\r\n\r\n", 400},
        {"an overlong name", "GET /x?%C0%AF=1 HTTP/1.1\r\n\r\n", 400},
        {"a surrogate", "GET /x?a=%ED%A0%80 HTTP/1.1\r\n\r\n", 400},
        {"a sequence cut short", "GET /x?a=%E2%82 HTTP/1.1\r\n\r\n", 400},
        {"a sequence split by the pair", "GET /x?a%C3=%A9 HTTP/1.1\r\n\r\n", 400},
        {"fine", "GET /x?a=%C3%A9&%E2%82%AC=%F0%9F%8E%AC HTTP/1.1\r\nA: 1\r\n\r\n", 0},
        {"a path byte stays the path's", "GET /caf%C3 HTTP/1.1\r\n\r\n", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Conn conn;
        // The count of bytes taken does not matter here. The outcome is the status left in
        // `fault`, where 0 means that nothing was refused.
        readHead(conn, c.head, small);
        EXPECT_EQ(conn.fault, c.fault);
    }
}

TEST(RequestHead, HeadersKeepTheirFirstValueAndMatchInAnyCase)
{
    Conn conn;
    const std::string head = "junk line\r\n"
                             "POST /op HTTP/1.1\r\n"
                             "content-length: 5\r\n"
                             "Content-Type: application/json\r\n"
                             "CONTENT-TYPE: text/plain\r\n"
                             "NoBlank:after-colon\r\n"
                             "Tabbed:\t value \t\r\n"
                             "X-Empty: \r\n"
                             "no colon at all\r\n"
                             "\r\n";
    // The five body bytes follow the head directly. The reader must stop at the empty line, or the
    // start of the body would be lost to whoever reads it next.
    const size_t used = readHead(conn, head + "BODY!");
    EXPECT_EQ(used, head.size()) << "nothing after the empty line is taken";
    EXPECT_EQ(conn.tokens[0], "POST") << "a line without \" /\" is no request line";
    EXPECT_EQ(conn.contentLength(), 5);
    // The head has this field twice, in different cases and with different values. Both count as
    // the same name, and the first value wins.
    EXPECT_EQ(conn.header("Content-Type"), "application/json");
    EXPECT_EQ(conn.header("NoBlank"), "after-colon") << "the white space after the colon is optional";
    EXPECT_EQ(conn.header("tabbed"), "value") << "spaces and tabs around the value are no part of it";
    EXPECT_EQ(conn.header("x-empty"), "");
    // A field with an empty value is stored. Since header() gives an empty text for it, the map is
    // what shows that the field was there.
    EXPECT_EQ(conn.headers.count("X-Empty"), 1u);
}

TEST(RequestHead, FieldsThatReadTwoWaysAreRefused)
{
    struct Case {
        const char* name;
        std::string fields;
        int fault;
    };
    // A repeated Origin or Host with another value is refused, because two readers of the request
    // could each pick a different one. Repeating the same value is harmless, and X-A may differ.
    // White space before the colon, a folded line and an empty name are refused for the same
    // reason: the field could be read in more than one way.
    const Case cases[] = {
        {"the same Origin twice", "Origin: http://a\r\norigin:http://a\r\n", 0},
        {"two Origins", "Origin: http://127.0.0.1\r\nOrigin: http://evil.test\r\n", 400},
        {"two Origins, in other cases", "origin:http://127.0.0.1\r\nORIGIN:\thttp://evil.test\r\n", 400},
        {"two Hosts", "Host: 127.0.0.1\r\nHost: evil.test\r\n", 400},
        {"two of another field", "X-A: 1\r\nX-A: 2\r\n", 0},
        {"white space before the colon", "Origin : http://evil.test\r\n", 400},
        {"a line folded onto the one before", "Origin: http://127.0.0.1\r\n http://evil.test\r\n", 400},
        {"no name", ": value\r\n", 400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Conn conn;
        // The fields of each case bring their own line ends, so the one added here is the empty
        // line that closes the head.
        readHead(conn, "POST /op HTTP/1.1\r\n" + c.fields + "\r\n");
        EXPECT_EQ(conn.fault, c.fault);
    }
}

TEST(RequestHead, ContentLengthReadsLikeAtoi)
{
    // Digits are read up to the first other character, and text without any gives 0. A number too
    // large stops at INT64_MAX instead of wrapping. A negative length is passed on as it is, so a
    // caller has to test the sign before using the result as a size.
    const std::pair<const char*, int64_t> cases[] = {
        {"42", 42}, {"12abc", 12}, {"abc", 0}, {" 7", 7}, {"-5", -5}, {"99999999999999999999999", INT64_MAX},
    };
    for (const auto& [text, value] : cases) {
        Conn conn;
        // Set directly in the map, because the head reader would trim the blank in " 7" before
        // contentLength could see it.
        conn.headers["Content-Length"] = text;
        EXPECT_EQ(conn.contentLength(), value) << text;
    }
    // A missing header reads as 0, just like "abc" does, so the result alone does not tell whether
    // a length was sent.
    EXPECT_EQ(Conn().contentLength(), 0);
}

namespace {

// Stands in for a request whose body has fully arrived. There are no parts yet; they appear when
// the form is parsed.
Conn formConn(const std::string& body)
{
    Conn conn;
    conn.bodyBytes.assign(body.begin(), body.end());
    return conn;
}

// Takes the part by its size, since its bytes are not terminated and may hold anything. The
// fallback covers a null pointer, from which a std::string must not be built even when the size is
// 0.
std::string partText(const orx::net::http::Content& c)
{
    return std::string(c.data ? c.data : "", c.size);
}

} // namespace

TEST(Form, PartsPointIntoTheBodyWithoutTheLineEndBeforeEachDelimiter)
{
    // The text before the first delimiter is to be skipped. The file's content has a line end of
    // its own, to show that the one directly before a delimiter is dropped and the one between AB
    // and CD is kept.
    const std::string body = "preamble\r\n"
                             "--XyZ\r\n"
                             "Content-Disposition: form-data; name=\"request\"\r\n"
                             "\r\n"
                             "{\"path\":\"media\"}\r\n"
                             "--XyZ\r\n"
                             "Content-Disposition: form-data; name=\"file\"; filename=\"a.bin\"\r\n"
                             "Content-Type: application/octet-stream\r\n"
                             "\r\n"
                             "AB\r\nCD\r\n"
                             "--XyZ--\r\n";
    Conn conn = formConn(body);
    ASSERT_TRUE(orx::net::http::parseForm(conn, "multipart/form-data; boundary=XyZ"));
    ASSERT_EQ(conn.parts.size(), 2u);
    EXPECT_EQ(conn.parts[0]->name, "request");
    EXPECT_EQ(partText(*conn.parts[0]), "{\"path\":\"media\"}");
    EXPECT_EQ(conn.parts[1]->name, "file");
    EXPECT_EQ(conn.parts[1]->filename, "a.bin");
    EXPECT_EQ(conn.parts[1]->contentType, "application/octet-stream");
    EXPECT_EQ(partText(*conn.parts[1]), "AB\r\nCD");
    // Parts are views into bodyBytes, not copies. Anything that makes that vector reallocate or
    // change after parsing would leave them dangling or wrong.
    for (const auto& p : conn.parts) {
        EXPECT_GE(p->data, conn.bodyBytes.data());
        EXPECT_LE(p->data + p->size, conn.bodyBytes.data() + conn.bodyBytes.size());
    }
    // Moving the Conn (as a hand-off to a session does) keeps the parts valid.
    Conn moved(std::move(conn));
    // Moving a vector hands over its heap block, so the bytes stay at the same address and the
    // pointers hold. A copied body would lie elsewhere, with the parts still pointing at the old
    // one.
    EXPECT_EQ(partText(*moved.parts[1]), "AB\r\nCD");
}

TEST(Form, BrokenFormsKeepWhatWasFound)
{
    // Ends right after the content, without a line end or delimiter, so that each case can add its
    // own ending or none.
    const std::string part = "--B\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nxyz";
    struct Case {
        const char* name;
        std::string type;
        std::string body;
        bool complete;
        size_t parts;
        const char* firstName;
        const char* firstFile;
    };
    // The result tells whether the closing delimiter was found, not whether there are parts: an
    // unclosed form returns false and still holds its one part. Faults inside a part do not make
    // the form incomplete. An open quote lets the name run to the end of its line, and after a
    // part header of over 1,100 bytes the name that follows is not picked up, though the part
    // itself is kept.
    const Case cases[] = {
        {"no boundary", "multipart/form-data", part + "\r\n--B--", false, 0, "", ""},
        {"no closing delimiter", "multipart/form-data; boundary=B", part, false, 1, "a", ""},
        {"closed", "multipart/form-data; boundary=B", part + "\r\n--B--", true, 1, "a", ""},
        // The name marker is the line's first name=", inside filename=" when
        // that comes first.
        {"filename first", "multipart/form-data; boundary=B",
         "--B\r\nContent-Disposition: form-data; filename=\"f.txt\"; name=\"n\"\r\n\r\nx\r\n--B--", true, 1, "f.txt",
         "f.txt"},
        {"unterminated quote", "multipart/form-data; boundary=B",
         "--B\r\nContent-Disposition: form-data; name=\"open\r\n\r\nx\r\n--B--", true, 1, "open", ""},
        {"over-long part header", "multipart/form-data; boundary=B",
         "--B\r\nX: " + std::string(1100, 'x') + "\r\nContent-Disposition: form-data; name=\"late\"\r\n\r\nx\r\n--B--",
         true, 1, "", ""},
        {"fields in any case, without blanks", "multipart/form-data; boundary=B",
         "--B\r\ncontent-disposition:form-data; name=\"lc\"\r\n\r\nx\r\n--B--", true, 1, "lc", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Conn conn = formConn(c.body);
        EXPECT_EQ(orx::net::http::parseForm(conn, c.type), c.complete);
        // Stops here on a wrong count, because the first part is read next. The case without a
        // boundary has no part to look at, hence the condition below.
        ASSERT_EQ(conn.parts.size(), c.parts);
        if (c.parts > 0) {
            EXPECT_EQ(conn.parts[0]->name, c.firstName);
            EXPECT_EQ(conn.parts[0]->filename, c.firstFile);
        }
    }
}

TEST(Body, JsonNestingPastTheLimitRefusesTheRequest)
{
    // Builds arrays around a 1, so deep(2) is "[[1]]". The number of levels is exactly the nesting
    // depth, which lets the cases sit on the limit and one past it.
    const auto deep = [](size_t levels) {
        return std::string(levels, '[') + "1" + std::string(levels, ']');
    };
    // The same with objects: objects(2) is {"a":{"a":1}}. Braces have to count toward the depth
    // just as brackets do.
    const auto objects = [](size_t levels) {
        std::string text;
        for (size_t i = 0; i < levels; ++i)
            text += "{\"a\":";
        return text + "1" + std::string(levels, '}');
    };
    const size_t limit = orx::kMaxJsonNesting;
    const std::string form = "multipart/form-data; boundary=B";
    // A form of two parts, so that the same deep text can be tried in the part that is read as
    // JSON and in the file, which is mere content.
    const auto formOf = [](const std::string& request, const std::string& file) {
        return "--B\r\nContent-Disposition: form-data; name=\"request\"\r\n\r\n" + request +
               "\r\n--B\r\nContent-Disposition: form-data; name=\"file\"; filename=\"f\"\r\n\r\n" + file +
               "\r\n--B--\r\n";
    };
    struct Case {
        const char* name;
        std::string type;
        std::string body;
        int fault;
    };
    // The limit itself is still allowed, and one more level gives 400. A body with an empty type
    // is checked like JSON, and so is a form's "request" part. A file part and a body of
    // urlencoded fields may hold any number of brackets.
    const Case cases[] = {
        {"a body at the limit", "application/json", deep(limit), 0},
        {"a body one past", "application/json", deep(limit + 1), 400},
        {"objects 100,000 deep, after blanks", "application/json", " \n" + objects(100000), 400},
        {"a body of no type", "", deep(limit + 1), 400},
        {"a form's request part", form, formOf(deep(limit + 1), "abc"), 400},
        {"a file part of brackets", form, formOf("{}", "x" + std::string(limit + 1, '[')), 0},
        {"a form of fields", "application/x-www-form-urlencoded", deep(limit + 1), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Conn conn = formConn(c.body);
        // takeBody chooses how to treat the body by this header, so it has to be set before the
        // call. The empty type is stored as well, as a field that is present with no value.
        conn.headers["Content-Type"] = c.type;
        orx::net::http::takeBody(conn);
        EXPECT_EQ(conn.fault, c.fault);
    }
}

TEST(Digest, Sha1AndBase64MatchTheirStandardVectors)
{
    // SHA-1 works on blocks of 64 bytes and appends at least 9: one marker byte and an 8-byte
    // length. With 55 bytes that just fills one block, and with 56 it spills into a second. 64 is
    // a full block followed by one of padding, and 120 leaves 56 over after the first block and so
    // spills into a third.
    const std::pair<std::string, const char*> digests[] = {
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {std::string(55, 'a'), "c1c8bbdc22796e28c0e15163d20899b65621d65a"},
        {std::string(56, 'a'), "c2db330f6083854c99d4b5bfb6e8f29f201be699"},
        {std::string(64, 'a'), "0098ba824b5c16427bd7a1122a5a442a25ec644d"},
        {std::string(120, 'a'), "f34c1488385346a55709ba056ddd08280dd4c6d6"},
    };
    for (const auto& [text, hex] : digests) {
        const auto d = orx::net::http::sha1(text);
        // Twenty bytes make 40 digits. Each snprintf also writes a NUL that the next one
        // overwrites, and the last lands in the 41st place.
        char out[41] = {};
        for (size_t i = 0; i < d.size(); ++i)
            std::snprintf(out + 2 * i, 3, "%02x", d[i]);
        EXPECT_STREQ(out, hex) << text.size() << " bytes";
    }
    // The lengths run through all remainders of a division by three: none left gives no padding,
    // one left gives "==" and two left give "=".
    const std::pair<const char*, const char*> encodings[] = {
        {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [in, out] : encodings)
        EXPECT_EQ(orx::net::http::base64Encode(reinterpret_cast<const uint8_t*>(in), std::strlen(in)), out);
}

namespace {

// A byte source that hands out at most `piece` bytes per call.
orx::net::http::WsRecv memoryRecv(const std::string& bytes, size_t& pos, size_t piece)
{
    // Holds references to the bytes and to the position, so both must outlive the returned
    // function. Through `pos` the caller sees how much was taken, and the next frame starts where
    // the last one ended. Once the bytes are used up it returns 0, as a socket does when the peer
    // has closed.
    return [&bytes, &pos, piece](void* into, size_t n) -> long {
        const size_t take = std::min({n, piece, bytes.size() - pos});
        std::memcpy(into, bytes.data() + pos, take);
        pos += take;
        return static_cast<long>(take);
    };
}

// XOR undoes itself, so this both masks and unmasks. The key starts over at the first payload
// byte, regardless of the header's length.
std::string maskedPayload(const std::string& plain, const uint8_t mask[4])
{
    std::string out = plain;
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<char>(out[i] ^ mask[i % 4]);
    return out;
}

// Takes ints because a value above 0x7F in braces would be a narrowing error where char is signed.
// Each is cut down to one byte.
std::string bytes(std::initializer_list<int> values)
{
    std::string out;
    for (int v : values)
        out += static_cast<char>(v);
    return out;
}

// The frame `plain` (as a server writes it, unmasked) as a client sends
// it: the mask bit set, a key after the length, the payload masked with it.
std::string clientMasked(const std::string& plain)
{
    static const uint8_t mask[4] = {0x37, 0xfa, 0x21, 0x3d};
    // Of the second byte, the low seven bits are the length or a code: 126 means that two more
    // length bytes follow, 127 that eight do. The key goes behind them, so a plain frame has to
    // have at least its two first bytes. The announced length is not compared with the payload,
    // which lets the cases below claim more than they send.
    const uint8_t code = static_cast<uint8_t>(plain[1]) & 0x7F;
    const size_t head = 2 + (code == 126 ? 2 : code == 127 ? 8 : 0);
    std::string out = plain.substr(0, head);
    out[1] = static_cast<char>(out[1] | 0x80);
    out.append(reinterpret_cast<const char*>(mask), 4);
    // substr throws when it starts past the end, so the start is held to the frame's size in case
    // its length bytes are cut short.
    return out + maskedPayload(plain.substr(std::min(head, plain.size())), mask);
}

} // namespace

TEST(WsFrames, FramesOfEveryLengthFormAreReadWhole)
{
    // The same key that clientMasked uses. The 16-bit case builds its header by hand and needs the
    // key for the payload only.
    const uint8_t mask[4] = {0x37, 0xfa, 0x21, 0x3d};
    const std::string p300(300, 'm');
    std::string p70000(70000, ' ');
    // A changing pattern instead of one repeated letter, so that pieces put together at the wrong
    // place, or unmasked out of step, show up in the comparison.
    for (size_t i = 0; i < p70000.size(); ++i)
        p70000[i] = static_cast<char>('a' + i % 26);
    struct Case {
        const char* name;
        std::string wire;
        bool ok;
        uint8_t opcode;
        std::string payload;
        uint16_t refusal;
    };
    // The length bytes 0x01 0x2C stand for 300, and 0x01 0x11 0x70 for 70,000. A failed read has
    // two meanings: with a refusal of 1002 or 1009 the frame broke a rule or was too large, and
    // with 0 the bytes simply ran out. The oversized frames carry no payload at all, so they must
    // be refused from the header, before anything is reserved or read for them.
    const Case cases[] = {
        // The masked "Hello" of RFC 6455, 5.7.
        {"7-bit", bytes({0x81, 0x85, 0x37, 0xfa, 0x21, 0x3d, 0x7f, 0x9f, 0x4d, 0x51, 0x58}), true, 1, "Hello", 0},
        {"16-bit", bytes({0x82, 0xFE, 0x01, 0x2C, 0x37, 0xfa, 0x21, 0x3d}) + maskedPayload(p300, mask), true, 2, p300,
         0},
        {"64-bit", clientMasked(bytes({0x82, 0x7F, 0, 0, 0, 0, 0, 0x01, 0x11, 0x70}) + p70000), true, 2, p70000, 0},
        {"ping passes through", clientMasked(bytes({0x89, 0x00})), true, 9, "", 0},
        {"not masked", bytes({0x81, 0x03}) + "abc", false, 1, "", 1002},
        {"a ping not masked", bytes({0x89, 0x00}), false, 9, "", 1002},
        {"2^63 bytes", clientMasked(bytes({0x82, 0x7F, 0x80, 0, 0, 0, 0, 0, 0, 0})), false, 2, "", 1002},
        {"a control frame above 125 bytes", clientMasked(bytes({0x89, 0x7E, 0, 126})), false, 9, "", 1002},
        {"2^32 bytes", clientMasked(bytes({0x82, 0x7F, 0, 0, 0, 0x01, 0, 0, 0, 0})), false, 2, "", 1009},
        {"above the cap", clientMasked(bytes({0x82, 0x7F, 0, 0, 0, 0, 0x01, 0, 0, 0x01})), false, 2, "", 1009},
        {"cut short", clientMasked(bytes({0x81, 0x05}) + "abc"), false, 1, "", 0},
        {"header cut short", bytes({0x81, 0xFE, 0x01}), false, 1, "", 0},
    };
    for (const Case& c : cases) {
        // A socket may return less than was asked for. Single bytes split every field, seven cut
        // across the header, key and payload, and 65,536 gives the short frames whole but still
        // splits the longest.
        for (size_t piece : {size_t{1}, size_t{7}, size_t{65536}}) {
            SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
            size_t pos = 0;
            WsFrame frame;
            const bool ok = orx::net::http::wsReadFrame(memoryRecv(c.wire, pos, piece), frame, WsPayload::Keep,
                                                        orx::net::http::kWsMaxPayload);
            ASSERT_EQ(ok, c.ok);
            EXPECT_EQ(frame.refusal, c.refusal);
            // After a failed read the refusal is the whole result. The opcode and payload listed
            // for such cases are not compared.
            if (!ok)
                continue;
            EXPECT_EQ(frame.fin, 1);
            EXPECT_EQ(frame.opcode, c.opcode);
            EXPECT_EQ(frame.masked, 1);
            EXPECT_EQ(frame.length, c.payload.size());
            EXPECT_TRUE(frame.payload == c.payload);
            // Nothing may be left over or taken beyond the frame, or the next read would start in
            // the wrong place.
            EXPECT_EQ(pos, c.wire.size());
        }
    }
}

TEST(WsFrames, DiscardingReadsPastAnyPayloadBelow4GiB)
{
    // 20 MiB announced: above what a kept payload may be, fine to skip.
    const uint32_t length = 20u << 20;
    // The length bytes 0x01 0x40 0x00 0x00 are 20,971,520, which is 20 MiB, and the payload is
    // really there to be skipped.
    std::string wire = clientMasked(bytes({0x82, 0x7F, 0, 0, 0, 0, 0x01, 0x40, 0x00, 0x00}) + std::string(length, 'z'));
    // A short second frame proves that the skip ended exactly at the frame's border. One byte off,
    // and its header would be misread.
    wire += clientMasked(bytes({0x81, 0x02}) + "ok");
    size_t pos = 0;
    const auto recv = memoryRecv(wire, pos, 65536);
    WsFrame frame;
    // The cap of 0 shows that it bounds what is kept, not what is skipped. The length is still
    // reported, while the payload stays empty.
    ASSERT_TRUE(orx::net::http::wsReadFrame(recv, frame, WsPayload::Discard, 0));
    EXPECT_EQ(frame.length, length);
    EXPECT_TRUE(frame.payload.empty());
    // The same frame object is read into again, now keeping the payload, so nothing of the
    // discarded frame may show in it.
    ASSERT_TRUE(orx::net::http::wsReadFrame(recv, frame, WsPayload::Keep, 16));
    EXPECT_EQ(frame.payload, "ok");
}

TEST(WsFrames, TextMessagesAreCheckedAcrossFragmentsKeptOrDiscarded)
{
    // One connection's frames, and for each whether it makes its text
    // message ill-formed.
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, bool>> frames;
    };
    // Ill-formed text does not make the read fail; it is flagged on the frame where it becomes
    // certain. A lone 0xC3 in a first fragment is still open, so the flag comes with the final
    // fragment that fails to complete it. In the last case 0xA9 would complete the 0xC3 of the
    // message before, and is flagged because each message is judged by itself.
    const Case cases[] = {
        {"well-formed text", {{bytes({0x81, 0x02, 0xC3, 0xA9}), false}}},
        {"the bytes of the report", {{bytes({0x81, 0x02, 0xFF, 0xFE}), true}}},
        {"a surrogate", {{bytes({0x81, 0x03}) + "\xED\xA0\x80", true}}},
        {"cut short at the end", {{bytes({0x81, 0x02, 'a', 0xE2}), true}}},
        {"binary is no text", {{bytes({0x82, 0x02, 0xFF, 0xFE}), false}}},
        {"a character split over fragments, a ping between",
         {{bytes({0x01, 0x01, 0xC3}), false}, {bytes({0x89, 0x00}), false}, {bytes({0x80, 0x01, 0xA9}), false}}},
        {"a message ending inside a character",
         {{bytes({0x01, 0x01, 0xC3}), false}, {bytes({0x80, 0x00}), true}}},
        {"continuations of binary", {{bytes({0x02, 0x01, 0xC3}), false}, {bytes({0x80, 0x01, 0xFF}), false}}},
        {"the next message starts afresh",
         {{bytes({0x81, 0x01, 0xC3}), true}, {bytes({0x81, 0x01, 0xA9}), true}, {bytes({0x81, 0x01, 'a'}), false}}},
    };
    for (const Case& c : cases) {
        // Text has to be checked even when its bytes are thrown away, so the flags must be the
        // same in both modes.
        for (const WsPayload mode : {WsPayload::Keep, WsPayload::Discard}) {
            SCOPED_TRACE(std::string(c.name) + (mode == WsPayload::Keep ? ", kept" : ", discarded"));
            std::string wire;
            for (const auto& f : c.frames)
                wire += clientMasked(f.first);
            size_t pos = 0;
            // Byte by byte, so that a character is also split between two reads within a single
            // frame.
            const auto recv = memoryRecv(wire, pos, 1);
            // One frame object serves the whole connection, as the state of an unfinished message
            // has to last from one read to the next, across a ping as well. A new one for each
            // case starts clean.
            WsFrame frame;
            for (const auto& f : c.frames) {
                ASSERT_TRUE(orx::net::http::wsReadFrame(recv, frame, mode, orx::net::http::kWsMaxPayload));
                EXPECT_EQ(frame.badText, f.second);
            }
        }
    }
}

TEST(WsFrames, FramesThatBreakTheProtocolAreRefusedWith1002)
{
    // The payload of a close is its code in two bytes, high byte first, and then the reason:
    // close(1000, "bye") gives 0x88, 5, 0x03, 0xE8 and the text. The length is written as a single
    // byte, so a reason must stay within 123 bytes to keep the frame a valid control frame.
    const auto close = [](int code, const std::string& reason = "") {
        return bytes({0x88, static_cast<int>(2 + reason.size()), code >> 8, code & 0xFF}) + reason;
    };
    // One connection's frames: all but the last are read, the last is
    // refused with 1002, or read too where `refused` is false.
    struct Case {
        const char* name;
        std::vector<std::string> frames;
        bool refused;
    };
    // The first byte holds FIN (0x80), three reserved bits (0x40, 0x20, 0x10) and the opcode, so
    // 0xC1 is a finished text frame with RSV1 set. A close may be empty or carry at least the two
    // bytes of its code, and a single byte is neither. The codes sit on the borders: 1014 and 3000
    // pass while 1015, 1016 and 2999 do not, and 4999 passes while 5000 does not. Whether a
    // continuation is allowed depends on the frames before it.
    const Case cases[] = {
        {"a ping without FIN", {bytes({0x09, 0x00})}, true},
        {"a close without FIN", {bytes({0x08, 0x00})}, true},
        {"a continuation with no message begun", {bytes({0x80, 0x01, 'a'})}, true},
        {"a continuation after a finished message", {bytes({0x81, 0x01, 'a'}), bytes({0x80, 0x01, 'b'})}, true},
        {"a text frame inside a fragmented message", {bytes({0x01, 0x01, 'a'}), bytes({0x81, 0x01, 'b'})}, true},
        {"a binary frame inside a fragmented message", {bytes({0x02, 0x01, 'a'}), bytes({0x82, 0x01, 'b'})}, true},
        {"RSV1", {bytes({0xC1, 0x01, 'a'})}, true},
        {"RSV2", {bytes({0xA1, 0x01, 'a'})}, true},
        {"RSV3 on a ping", {bytes({0x99, 0x00})}, true},
        {"opcode 3", {bytes({0x83, 0x00})}, true},
        {"opcode 7", {bytes({0x87, 0x00})}, true},
        {"opcode 11", {bytes({0x8B, 0x00})}, true},
        {"opcode 15", {bytes({0x8F, 0x00})}, true},
        {"a one-byte close", {bytes({0x88, 0x01, 0x03})}, true},
        {"close 0", {close(0)}, true},
        {"close 999", {close(999)}, true},
        {"close 1004", {close(1004)}, true},
        {"close 1005", {close(1005)}, true},
        {"close 1006", {close(1006)}, true},
        {"close 1015", {close(1015)}, true},
        {"close 1016", {close(1016)}, true},
        {"close 2999", {close(2999)}, true},
        {"close 5000", {close(5000)}, true},
        {"close 65535", {close(65535)}, true},
        // What the protocol allows.
        {"an empty close", {bytes({0x88, 0x00})}, false},
        {"close 1000 with a reason", {close(1000, "bye")}, false},
        {"close 1003", {close(1003)}, false},
        {"close 1007", {close(1007)}, false},
        {"close 1014", {close(1014)}, false},
        {"close 3000", {close(3000)}, false},
        {"close 4999", {close(4999)}, false},
        {"a ping between fragments",
         {bytes({0x01, 0x01, 'a'}), bytes({0x89, 0x00}), bytes({0x00, 0x01, 'b'}), bytes({0x80, 0x01, 'c'})}, false},
        {"a new message after a fragmented one", {bytes({0x02, 0x01, 'a'}), bytes({0x80, 0x00}), bytes({0x81, 0x00})},
         false},
    };
    for (const Case& c : cases) {
        for (const WsPayload mode : {WsPayload::Keep, WsPayload::Discard}) {
            SCOPED_TRACE(std::string(c.name) + (mode == WsPayload::Keep ? ", kept" : ", discarded"));
            std::string wire;
            for (const std::string& f : c.frames)
                wire += clientMasked(f);
            size_t pos = 0;
            // Header and key take six bytes for these short frames, so with pieces of three they
            // never arrive in one call.
            const auto recv = memoryRecv(wire, pos, 3);
            WsFrame frame;
            // Written as i + 1 < size so that a case with one frame skips the loop. These frames
            // are the lead-up and must be read without fault, or the refusal checked below could
            // belong to the wrong frame.
            for (size_t i = 0; i + 1 < c.frames.size(); ++i)
                ASSERT_TRUE(orx::net::http::wsReadFrame(recv, frame, mode, orx::net::http::kWsMaxPayload));
            // The last frame goes into the same object as those before it, since what they left
            // open decides whether it is allowed. For an accepted frame the refusal has to be 0 as
            // well.
            EXPECT_EQ(orx::net::http::wsReadFrame(recv, frame, mode, orx::net::http::kWsMaxPayload), !c.refused);
            EXPECT_EQ(frame.refusal, c.refused ? 1002 : 0);
        }
    }
}
