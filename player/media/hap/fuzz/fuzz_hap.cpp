// Arbitrary bytes as a HAP packet, through both decoder steps with the
// chunk jobs run inline. Besides sanitizer reports it checks that success
// never claims more bytes than the output holds.
#include "orx/hap/hap.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

class InlineRunner : public mh::HapChunkRunner {
public:
    void hapCB(mh::hapChunkJob job, mh::hapChunk* table, unsigned count) override
    {
        if (count < 2 || count > mh::hapMaxChunks)
            std::abort();
        for (unsigned i = count; i-- > 0;)
            job(table, i);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const void* section = nullptr;
    std::size_t length = 0;
    unsigned type = 0;
    if (mh::hapGetTextureSection(data, size, &section, &length, &type) != mh::hapResultOk)
        return 0;
    const auto* s = static_cast<const std::uint8_t*>(section);
    if (s < data || s + length > data + size)
        std::abort();
    // A slot as small as a 64 x 64 picture, so that "too small" is reached.
    static std::vector<std::uint8_t> out(64 * 64 * 4);
    InlineRunner runner;
    std::size_t used = 0;
    unsigned format = 0;
    if (mh::hapDecodeTexture(section, length, type, &runner, out.data(), out.size(), &used, &format) ==
            mh::hapResultOk &&
        used > out.size())
        std::abort();
    return 0;
}
