// Feeds arbitrary bytes to the control line splitter and parses each line
// as the session does. Lines stay within the cap; a parsed volume is a
// usable level.
#include "orx/net/LineServer.h"
#include "../TcpControl.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    orx::net::LineSplitter splitter;
    for (size_t i = 0; i < size; ++i) {
        const auto fed = splitter.feed(data[i]);
        if (fed == orx::net::LineSplitter::Feed::Overflow)
            return 0;
        if (fed != orx::net::LineSplitter::Feed::Line)
            continue;
        if (splitter.line().size() > orx::net::LineSplitter::kMaxLine)
            std::abort();
        const auto c = orx::remote::parseControlLine(splitter.line());
        if (!(c.level >= 0 && c.level <= 100))
            std::abort();
    }
    return 0;
}
