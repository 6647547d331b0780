// The compute-shader decoder against the CPU reference, read back under
// the X server: frames of the test encoder, each compressor, with and
// without alpha, and sizes that are not whole blocks.
#include "orx/notchlc/NotchLCGPU.h"

#include "GLFixture.h"
#include "NotchLCReference.h"
#include "NotchLCWriter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace n = mh::notchlc;
namespace gen = orx::notchlcgen;

namespace {

class NotchLCGPU : public orx::test::GLFixture {};

std::vector<std::uint8_t> readTexture(GLuint texture, int w, int h)
{
    std::vector<std::uint8_t> px(std::size_t(w) * h * 4);
    // Rows must come back without padding to match the reference's layout. An alignment of 8 would
    // add 4 bytes to each row of an odd width such as 17.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTextureImage(texture, 0, GL_RGBA, GL_UNSIGNED_BYTE, GLsizei(px.size()), px.data());
    return px;
}

// Both decoders get the same slot and the same layout, so a difference can come only from
// decoding, not from unpacking the packet. The comparison is exact, with no tolerance for
// rounding: the shaders have to round as the reference does.
TEST_F(NotchLCGPU, DecodesToTheReferencePixels)
{
    struct Variant {
        gen::Compressor compressor;
        bool alpha;
        int width, height;
    };
    const Variant variants[] = {{gen::lzf, false, 1000, 562}, {gen::lz4, true, 1000, 562}, {gen::stored, true, 17, 9},
                                {gen::lz4, false, 333, 77},   {gen::lzf, true, 64, 64}};
    for (const Variant& v : variants) {
        SCOPED_TRACE(std::to_string(v.compressor) + (v.alpha ? " alpha " : " ") + std::to_string(v.width) + "x" +
                     std::to_string(v.height));
        std::vector<std::string> errors;
        // The callback holds a reference to errors, which is declared first so that it outlives
        // the decoder.
        n::NotchLCDecompressorGPU_OpenGL gpu(v.width, v.height, [&](const std::string& e) { errors.push_back(e); });
        ASSERT_TRUE(gpu.ready()) << (errors.empty() ? "" : errors.front());

        const gen::Picture pic = gen::testPicture(v.width, v.height, 3);
        const std::string packet = gen::encode(pic, {v.compressor, v.alpha});
        std::vector<std::uint8_t> slot(std::size_t(v.width) * v.height * 4);
        n::Layout l;
        ASSERT_EQ(n::readFrame(packet.data(), packet.size(), slot.data(), slot.size(), v.width, v.height, &l),
                  n::Result::ok);
        ASSERT_TRUE(gpu.DecodeGPUStep(slot.data(), l));
        const auto ours = orx::notchlcref::decode(slot.data(), l);
        const auto gpuPixels = readTexture(gpu.outputTexture(), v.width, v.height);
        ASSERT_EQ(gpuPixels.size(), ours.size());
        std::size_t differ = 0, first = 0;
        // The count rises only on a mismatch, and the first one is remembered. At width 17, byte
        // 70 is reported as pixel 0,1 channel 2.
        for (std::size_t i = 0; i < ours.size(); ++i)
            if (ours[i] != gpuPixels[i] && differ++ == 0)
                first = i;
        EXPECT_EQ(differ, 0u) << "first at pixel " << first / 4 % v.width << "," << first / 4 / v.width << " channel "
                              << first % 4 << ": " << int(gpuPixels[first]) << " vs " << int(ours[first]);
        if (differ)
            savePng("notchlc_gpu_" + std::to_string(v.width) + ".png", gpuPixels, v.width, v.height);
        EXPECT_TRUE(errors.empty());
    }
}

// The frame itself is valid, so the refusal must come from the decoder's own size check; the
// heights are equal, which leaves the width alone to trigger it.
TEST_F(NotchLCGPU, RefusesFramesOfAnotherSizeWithALogLine)
{
    std::vector<std::string> errors;
    n::NotchLCDecompressorGPU_OpenGL gpu(64, 32, [&](const std::string& e) { errors.push_back(e); });
    ASSERT_TRUE(gpu.ready());
    const std::string payload = gen::encodePayload(gen::testPicture(80, 32), {gen::stored, false});
    n::Layout l;
    // Zeros give checkFrame no stream size to compare with, so the 80-pixel width passes here.
    ASSERT_EQ(n::checkFrame(reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size(), 0, 0, &l),
              n::Result::ok);
    EXPECT_FALSE(gpu.DecodeGPUStep(reinterpret_cast<const std::uint8_t*>(payload.data()), l));
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("80x32"), std::string::npos) << errors[0];
    // The refused frame must not have left a GL error behind either.
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

} // namespace
