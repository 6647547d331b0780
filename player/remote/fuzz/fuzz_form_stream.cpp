// Feeds arbitrary bytes to the streaming form reader, once whole and once
// in pieces of a size the first byte chooses: where the pieces end must not
// change which parts are found or what bytes they hold.
#include "../FormStream.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

class Record : public orx::route::FormStream::Sink {
public:
    void partBegin(const orx::route::FormStream::Part& p) override
    {
        parts.push_back(p.name + "|" + p.filename + "|" + p.contentType + "|");
    }
    void partData(const char* data, size_t n) override
    {
        if (parts.empty())
            std::abort();
        parts.back().append(data, n);
    }
    void partEnd() override { parts.back() += "<end>"; }
    std::vector<std::string> parts;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const size_t piece = data[0] % 64 + 1;
    const char* bytes = reinterpret_cast<const char*>(data + 1);
    const size_t n = size - 1;
    const std::string type = "multipart/form-data; boundary=XyZ";

    Record whole;
    orx::route::FormStream one(type, whole);
    const bool wholeOk = one.feed(bytes, n);

    Record split;
    orx::route::FormStream many(type, split);
    bool splitOk = true;
    for (size_t at = 0; at < n && splitOk; at += piece)
        splitOk = many.feed(bytes + at, std::min(piece, n - at));
    if (wholeOk && splitOk && (whole.parts != split.parts || one.finished() != many.finished()))
        std::abort();
    return 0;
}
