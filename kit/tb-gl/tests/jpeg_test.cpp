// JPEG decoding into 4-aligned rows, on images libjpeg writes here.
#include "Jpeg.h"
#include "JpegWriter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using tb::gl::JpegImage;
using tb::gl::readJpeg;
using tbgltest::writeJpeg;

namespace {

using Bytes = std::vector<uint8_t>;

// Holds the pixel buffer beside the image so that both outlive the call that filled them.
struct Decoded {
    JpegImage image;
    Bytes pixels;
};

Decoded decode(const Bytes& f)
{
    Decoded d;
    // An empty input is passed as a null pointer with size 0.
    readJpeg(d.image, d.pixels, f.empty() ? nullptr : f.data(), f.size());
    return d;
}

} // namespace

TEST(Jpeg, RowsArePaddedToFourPixelsWithZeros)
{
    struct Case {
        int w, h, components;
        J_COLOR_SPACE space;
        // The width rounded up to a multiple of four: 13 becomes 16 and 6 becomes 8, while 64
        // stays.
        int rowPixels;
    };
    const Case cases[] = {
        {1001, 600, 3, JCS_RGB, 1004},
        {64, 8, 3, JCS_RGB, 64},
        {13, 5, 1, JCS_GRAYSCALE, 16},
        {6, 6, 4, JCS_CMYK, 8},
    };
    for (const Case& c : cases) {
        const Decoded d = decode(writeJpeg(c.w, c.h, c.components, c.space));
        ASSERT_NE(d.image.pixels, nullptr) << c.w;
        // The width field holds the padded row length; the picture's own width is in imageWidth.
        EXPECT_EQ(d.image.width, c.rowPixels);
        EXPECT_EQ(d.image.imageWidth, c.w);
        EXPECT_EQ(d.image.height, uint32_t(c.h));
        EXPECT_EQ(d.image.components, uint32_t(c.components));
        // For the 1001 wide RGB case a row is 3012 bytes, of which the last 9, from 3003 on, must
        // be zero.
        const size_t stride = size_t(c.rowPixels) * c.components;
        ASSERT_EQ(d.pixels.size(), stride * c.h);
        for (int y = 0; y < c.h; ++y)
            for (size_t i = size_t(c.w) * c.components; i < stride; ++i)
                ASSERT_EQ(d.pixels[size_t(y) * stride + i], 0) << c.w << " row " << y;
    }
}

TEST(Jpeg, CutFilesStillDecodeAndOthersFailSilently)
{
    const Bytes whole = writeJpeg(64, 64, 3, JCS_RGB);
    const Bytes cut(whole.begin(), whole.begin() + long(whole.size() / 2));
    Bytes noise(4000);
    // The first bytes come out as 0 and 221, so the data does not begin with the JPEG marker ff
    // d8.
    for (size_t i = 0; i < noise.size(); ++i)
        noise[i] = uint8_t(i * 7919 >> 3);
    const Bytes png = {137, 80, 78, 71, 13, 10, 26, 10, 0, 0, 0, 13, 'I', 'H', 'D', 'R'};

    // Capture must start before the first decode, since anything printed earlier would escape the
    // check at the end.
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    EXPECT_NE(decode(cut).image.pixels, nullptr);
    EXPECT_EQ(decode(noise).image.pixels, nullptr);
    EXPECT_EQ(decode(png).image.pixels, nullptr);
    EXPECT_EQ(decode({}).image.pixels, nullptr);
    JpegImage image;
    Bytes px;
    // The pointer is valid here and only the size is 0, unlike the empty case above.
    readJpeg(image, px, whole.data(), 0);
    EXPECT_EQ(image.pixels, nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(Jpeg, ImagesAboveThePixelCapAreRefusedBeforeDecoding)
{
    // The frame header's sides made 60000 by 60000: 3.6 G pixels.
    Bytes f = writeJpeg(16, 16, 3, JCS_RGB);
    size_t sof = 0;
    for (size_t i = 0; i + 1 < f.size(); ++i)
        if (f[i] == 0xff && f[i + 1] == 0xc0) {
            sof = i;
            break;
        }
    // Offset 0 can only mean not found, because a JPEG file starts with ff d8.
    ASSERT_NE(sof, 0u);
    // After the two marker bytes come two of length and one of precision, then height and width
    // with the high byte first. 60000 is written as ea 60.
    f[sof + 5] = f[sof + 7] = 60000 >> 8;
    f[sof + 6] = f[sof + 8] = 60000 & 0xff;
    Decoded d = decode(f);
    EXPECT_EQ(d.image.pixels, nullptr);
    EXPECT_EQ(d.pixels.size(), 0u);
}
