// Small JPEG fixtures written with libjpeg: a smooth picture, so that the
// decoded samples stay close to the written ones.
#pragma once
#include <cstdio>
#include <jpeglib.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace tbgltest {

// Compresses a generated gradient into a JPEG in memory, one row at a time at quality 95, and
// returns the bytes.
inline std::vector<uint8_t> writeJpeg(int w, int h, int components, J_COLOR_SPACE space)
{
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = JDIMENSION(w);
    c.image_height = JDIMENSION(h);
    c.input_components = components;
    c.in_color_space = space;
    // The defaults depend on in_color_space, so that is set first; they also reset the quality, so
    // that follows.
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 95, TRUE);
    jpeg_start_compress(&c, TRUE);
    std::vector<uint8_t> row(size_t(w) * components);
    while (c.next_scanline < c.image_height) {
        // With w 4, pixel 2, component 1, row 3: 510 / 4 = 127, plus 60 and 3 gives 190.
        for (int x = 0; x < w; ++x)
            for (int k = 0; k < components; ++k)
                row[size_t(x) * components + k] = uint8_t((x * 255 / w + k * 60 + c.next_scanline) & 0xff);
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::vector<uint8_t> file(out, out + size);
    // jpeg_mem_dest allocates this buffer with malloc and leaves freeing it to the caller.
    std::free(out);
    return file;
}

} // namespace tbgltest
