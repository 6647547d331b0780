// Reads arbitrary bytes as a stream of WebSocket frames, handed out in
// pieces whose sizes the input's first byte chooses, both keeping and
// discarding payloads. A frame read must hold exactly its announced length.
#include "orx/net/http/WebSocket.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const size_t piece = size_t{1} + data[0] % 64;
    for (auto mode : {orx::net::http::WsPayload::Keep, orx::net::http::WsPayload::Discard}) {
        size_t pos = 1;
        const orx::net::http::WsRecv recv = [&](void* into, size_t n) -> long {
            const size_t take = std::min({n, piece, size - pos});
            std::memcpy(into, data + pos, take);
            pos += take;
            return static_cast<long>(take);
        };
        orx::net::http::WsFrame frame;
        // A small cap keeps the fuzzer's memory small; the reader's bound is
        // what is tested, not its size.
        while (orx::net::http::wsReadFrame(recv, frame, mode, 1 << 16)) {
            const bool kept = mode == orx::net::http::WsPayload::Keep || (frame.opcode & 0x8) != 0;
            const size_t expected = kept ? frame.length : 0;
            if (frame.payload.size() != expected || frame.opcode > 15)
                std::abort();
        }
    }
    return 0;
}
