// Reads arbitrary bytes as a form body. The first line of the input (up to
// a LF, at most 100 bytes) is the Content-Type value, the rest the body.
// Every part must lie inside the body.
#include "orx/net/http/Conn.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    size_t split = input.find('\n');
    if (split == std::string::npos || split > 100)
        split = 0;
    const std::string type = "multipart/form-data; " + input.substr(0, split);
    orx::net::http::Conn conn;
    conn.bodyBytes.assign(input.begin() + static_cast<std::ptrdiff_t>(split ? split + 1 : 0), input.end());
    orx::net::http::parseForm(conn, type);
    const char* begin = conn.bodyBytes.data();
    const char* end = begin + conn.bodyBytes.size();
    for (const auto& part : conn.parts) {
        if (part->size == 0)
            continue;
        if (part->data < begin || part->data + part->size > end)
            std::abort();
    }
    return 0;
}
