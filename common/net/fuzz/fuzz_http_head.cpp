// Reads arbitrary bytes as a request head. Besides crashes and sanitizer
// reports it checks what the server relies on: the reader stops within its
// limits, and a head it accepts has no control byte in its decoded path or
// query.
#include "orx/net/http/Conn.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

bool clean(const std::string& text)
{
    for (char c : text) {
        const auto b = static_cast<uint8_t>(c);
        if (b < 0x20 || b == 0x7F)
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    orx::net::http::RequestLimits limits;
    limits.maxLine = 512;
    limits.maxHead = 4096;
    limits.maxHeaders = 20;
    orx::net::http::Conn conn;
    orx::net::http::HeadReader reader(conn, limits);
    size_t used = 0;
    auto state = orx::net::http::HeadReader::State::More;
    while (used < size && state == orx::net::http::HeadReader::State::More)
        state = reader.feed(data[used++]);
    check(used <= limits.maxHead + 1);
    if (conn.fault == 0) {
        check(clean(conn.path) && clean(conn.rawQuery) && clean(conn.target()));
        for (const auto& [name, value] : conn.queryPairs)
            check(clean(name) && clean(value));
        check(conn.headers.size() <= limits.maxHeaders);
    }
    (void)conn.contentLength();
    (void)conn.header("Content-Type");
    return 0;
}
