// Reads arbitrary bytes as one OSC datagram. Every string, blob and element
// handed out must lie inside the datagram.
#include "orx/net/Osc.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const uint8_t* end = data + size;
    auto inside = [&](const void* p, size_t n) {
        const auto* b = static_cast<const uint8_t*>(p);
        return n == 0 || (b >= data && b <= end && n <= static_cast<size_t>(end - b));
    };
    orx::net::osc::walkPacket(data, size, [&](const orx::net::osc::Message& msg) {
        if (!inside(msg.address.data(), msg.address.size()) || !inside(msg.tags.data(), msg.tags.size()))
            std::abort();
        for (const auto& arg : msg.args) {
            int32_t n;
            orx::net::osc::argToInt(arg, n);
            if (!inside(arg.text.data(), arg.text.size()) || !inside(arg.blob, arg.blobSize))
                std::abort();
        }
    });
    return 0;
}
