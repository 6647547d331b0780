// The AVI writer: RIFF AVI 1.0, one "movi" list and an "idx1" index.
//
// The headers are written last, into room kept at the front of the file,
// so streams may appear in any order and nothing is known in advance.
#include "tbxMM/tbxAvi.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Room for the RIFF and header lists; "movi" starts right after it.
constexpr uint32_t kHeaderRoom = 4096;
// Chunks stop short of the 32-bit RIFF size limit.
constexpr uint64_t kMaxFile = 0xFFFF0000ull;

// One stream's share of the headers, gathered while chunks are written and read back by headers()
// at close.
struct Stream {
    bool video = false;
    int number = 0;
    uint32_t length = 0;      // frames, or sample blocks
    uint32_t largest = 0;     // biggest chunk
    std::vector<uint8_t> format;
};

// One 16-byte record of the closing index. id holds four characters with no terminator.
struct IndexEntry {
    char id[4];
    uint32_t flags;
    uint32_t offset;
    uint32_t size;
};

// Low byte first, as RIFF wants: 0x1234 becomes 34 12. Bits above the sixteenth are dropped.
void put16(std::vector<uint8_t>& b, uint32_t v)
{
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
void put32(std::vector<uint8_t>& b, uint32_t v)
{
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}
void putId(std::vector<uint8_t>& b, const char* id)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<uint8_t>(id[i]));
}
// Overwrites a size field that was put in as zero before its list's length was known. The four
// bytes must already exist.
void patch32(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

} // namespace

// State behind a HAVI handle. Chunks go to disk as they come, while the index and stream totals
// stay in memory until CloseAvi writes them. audio and video are borrowed pointers into streams
// and stay null until the first use of each kind.
struct tbxAviFile {
    std::FILE* file = nullptr;
    WAVEFORMATEX wfx{};
    int period = 0;
    Stream* audio = nullptr;
    Stream* video = nullptr;
    bool compressed = false;  // the frame format is fixed
    uint32_t frames = 0;
    uint32_t samples = 0;
    bool error = false;
    // Held by pointer so that audio and video stay valid when the vector grows.
    std::vector<std::unique_ptr<Stream>> streams;  // in creation order
    std::vector<IndexEntry> index;
    // The 12 bytes are the "LIST" tag, its size and "movi", so the first chunk lands at 4108.
    uint64_t end = kHeaderRoom + 12;  // next chunk's file offset
    int width = 0, height = 0, bpp = 0;

    // Makes the error stick: later calls that add data or set compression give AVIERR_ERROR. Plain
    // returns of a code, as for a bad argument, leave the file usable.
    HRESULT fail(HRESULT code)
    {
        error = true;
        return code;
    }

    // The number is the position in streams. It prefixes the chunk ids and must match the order in
    // which headers() lists the streams.
    Stream* newStream(bool isVideo)
    {
        streams.push_back(std::make_unique<Stream>());
        Stream* s = streams.back().get();
        s->video = isVideo;
        s->number = static_cast<int>(streams.size()) - 1;
        return s;
    }

    // Appends one chunk and its index record. end and index move only after the whole write
    // succeeds, so after a failure CloseAvi puts the index over the torn chunk.
    HRESULT writeChunk(Stream* s, const char* kind, const uint8_t* data, uint32_t size, uint32_t flags)
    {
        // RIFF chunks start on even offsets. A 5-byte chunk takes 6 bytes after its 8-byte head,
        // while the size field still says 5.
        uint64_t padded = size + (size & 1);
        // Counts the index as it would be with this chunk added, 16 bytes a record plus its 8-byte
        // head, so that the index still fits at close.
        if (end + 8 + padded + (index.size() + 1) * 16 + 8 > kMaxFile)
            return fail(AVIERR_BADSIZE);
        char id[5];
        // Stream 0 with kind "db" gives "00db". The id is four characters as long as stream
        // numbers stay below 100.
        std::snprintf(id, sizeof id, "%02d%s", s->number, kind);
        uint8_t head[8];
        std::memcpy(head, id, 4);
        for (int i = 0; i < 4; ++i)
            head[4 + i] = static_cast<uint8_t>(size >> (8 * i));
        static const uint8_t zero = 0;
        if (std::fseek(file, static_cast<long>(end), SEEK_SET) != 0 || std::fwrite(head, 8, 1, file) != 1 ||
            (size && std::fwrite(data, size, 1, file) != 1) || ((size & 1) && std::fwrite(&zero, 1, 1, file) != 1))
            return fail(AVIERR_FILEWRITE);
        IndexEntry e;
        std::memcpy(e.id, id, 4);
        e.flags = flags;
        // The identifier sits at 4104, so the first chunk, at 4108, gets offset 4.
        e.offset = static_cast<uint32_t>(end - (kHeaderRoom + 8));  // from the "movi" identifier
        e.size = size;
        index.push_back(e);
        end += 8 + padded;
        s->largest = std::max(s->largest, size);
        return AVIERR_OK;
    }

    // Builds everything in front of the first chunk, exactly kHeaderRoom + 12 bytes, from the
    // final counts. Sizes of nested lists are put in as zero and patched once their contents are
    // known. There is at most one stream of each kind, so the lists stay well inside the room:
    // 8-bit video alone needs 1236 bytes.
    std::vector<uint8_t> headers() const
    {
        std::vector<uint8_t> b;
        putId(b, "RIFF");
        put32(b, 0);
        putId(b, "AVI ");
        putId(b, "LIST");
        size_t hdrlSize = b.size();
        put32(b, 0);
        putId(b, "hdrl");
        putId(b, "avih");
        put32(b, 56);
        // The period is in milliseconds and the header wants microseconds: 40 becomes 40000.
        put32(b, static_cast<uint32_t>(period) * 1000);
        put32(b, 0);
        put32(b, 0);
        put32(b, 0x10);  // has an index
        put32(b, frames);
        put32(b, 0);
        put32(b, static_cast<uint32_t>(streams.size()));
        uint32_t largest = 0;
        for (auto& s : streams)
            largest = std::max(largest, s->largest);
        // The suggested read buffer has to hold the largest chunk together with its 8-byte head.
        put32(b, largest + 8);
        put32(b, static_cast<uint32_t>(width));
        put32(b, static_cast<uint32_t>(height));
        for (int i = 0; i < 4; ++i)
            put32(b, 0);
        for (auto& s : streams) {
            putId(b, "LIST");
            size_t strlSize = b.size();
            put32(b, 0);
            putId(b, "strl");
            putId(b, "strh");
            put32(b, 56);
            putId(b, s->video ? "vids" : "auds");
            if (s->video)
                putId(b, "DIB ");
            else
                put32(b, 0);
            put32(b, 0);
            put16(b, 0);
            put16(b, 0);
            put32(b, 0);
            uint32_t block = wfx.nBlockAlign;
            // Rate divided by scale is units per second. A 40 ms period gives 1000 / 40 = 25
            // frames; audio gives its sample rate, because the block size cancels out.
            put32(b, s->video ? static_cast<uint32_t>(period) : block);                       // scale
            put32(b, s->video ? 1000 : wfx.nSamplesPerSec * block);                          // rate
            put32(b, 0);                                                                    // start
            put32(b, s->length);
            put32(b, s->largest);
            put32(b, 0xFFFFFFFF);                                                           // quality
            put32(b, s->video ? 0 : block);                                                  // sample size
            put16(b, 0);
            put16(b, 0);
            put16(b, s->video ? static_cast<uint32_t>(width) : 0);
            put16(b, s->video ? static_cast<uint32_t>(height) : 0);
            putId(b, "strf");
            put32(b, static_cast<uint32_t>(s->format.size()));
            b.insert(b.end(), s->format.begin(), s->format.end());
            if (s->format.size() & 1)
                b.push_back(0);
            // A list's size counts what follows the size field, hence the 4 taken off.
            patch32(b, strlSize, static_cast<uint32_t>(b.size() - strlSize - 4));
        }
        patch32(b, hdrlSize, static_cast<uint32_t>(b.size() - hdrlSize - 4));
        // The rest of the room is a JUNK chunk, so "movi" stays in place.
        putId(b, "JUNK");
        // The tag is already in b here, so only the size field is still to be taken off. With 1236
        // bytes of lists this is 4096 - 1240 - 4 = 2852, and the chunk ends exactly at 4096.
        put32(b, static_cast<uint32_t>(kHeaderRoom - b.size() - 4));
        b.resize(kHeaderRoom, 0);
        putId(b, "LIST");
        // Covers the "movi" identifier and all chunks; with no chunks, 4108 - 4096 - 8 leaves the
        // identifier's 4 bytes.
        put32(b, static_cast<uint32_t>(end - kHeaderRoom - 8));
        putId(b, "movi");
        // File length less the 8 bytes of the RIFF tag and size. The + 8 is the index head, which
        // with its records follows end.
        patch32(b, 4, static_cast<uint32_t>(end + 8 + index.size() * 16 - 8));
        return b;
    }
};

namespace {

// The bitmap's header and colours when it is a DIB section we can write.
HRESULT dibOf(HBITMAP bitmap, DIBSECTION* ds)
{
    // GetObject fills in a whole DIBSECTION only for a DIB section; for other bitmaps it returns a
    // smaller size, and they are refused.
    if (!bitmap || GetObject(bitmap, sizeof(DIBSECTION), ds) != static_cast<int>(sizeof(DIBSECTION)))
        return AVIERR_BADPARAM;
    int bpp = ds->dsBmih.biBitCount;
    if (bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32)
        return AVIERR_BADFORMAT;
    return AVIERR_OK;
}

// The first bitmap to get here fixes the size, depth and colour table for the whole file. Later
// calls change nothing.
HRESULT makeVideo(tbxAviFile* a, const DIBSECTION& ds, HBITMAP bitmap)
{
    if (a->video)
        return AVIERR_OK;
    a->width = ds.dsBm.bmWidth;
    a->height = ds.dsBm.bmHeight;
    a->bpp = ds.dsBm.bmBitsPixel;
    Stream* s = a->newStream(true);
    // Frames are stored bottom-up, as players expect of uncompressed DIBs.
    BITMAPINFOHEADER h = ds.dsBmih;
    h.biSize = 40;
    h.biWidth = a->width;
    // A positive height marks the rows as bottom-up. The section's own header may hold a negative
    // one, so it is replaced.
    h.biHeight = a->height;
    h.biCompression = BI_RGB;
    h.biSizeImage = static_cast<DWORD>(ds.dsBm.bmWidthBytes) * static_cast<DWORD>(a->height);
    int colours = a->bpp == 8 ? 256 : 0;
    h.biClrUsed = static_cast<DWORD>(colours);
    // An 8-bit format is the 40-byte header plus 256 colours of 4 bytes, 1064 in all; other depths
    // have no table.
    s->format.resize(40 + colours * 4);
    std::memcpy(s->format.data(), &h, 40);
    if (colours) {
        // The colour table can only be read through a device context that has the bitmap selected.
        HDC dc = CreateCompatibleDC(nullptr);
        SelectObject(dc, bitmap);
        GetDIBColorTable(dc, 0, 256, reinterpret_cast<RGBQUAD*>(s->format.data() + 40));
        DeleteDC(dc);
    }
    a->video = s;
    return AVIERR_OK;
}

// Copies the format as it stands now, so wfx must be settled before the first audio chunk.
HRESULT makeAudio(tbxAviFile* a)
{
    if (a->audio)
        return AVIERR_OK;
    Stream* s = a->newStream(false);
    WAVEFORMATEX w = a->wfx;
    w.cbSize = 0;
    s->format.resize(sizeof w);
    std::memcpy(s->format.data(), &w, sizeof w);
    a->audio = s;
    return AVIERR_OK;
}

// The counts go up only after the chunk is written. Both callers make sure that nBlockAlign isn't
// zero and that bytes is a multiple of it.
HRESULT writeAudio(tbxAviFile* a, const uint8_t* data, uint32_t bytes)
{
    makeAudio(a);
    HRESULT r = a->writeChunk(a->audio, "wb", data, bytes, 0x10);
    if (r != AVIERR_OK)
        return r;
    uint32_t blocks = bytes / a->wfx.nBlockAlign;
    a->samples += blocks;
    a->audio->length += blocks;
    return AVIERR_OK;
}

// data points into the parsed image and isn't a copy, so the image must outlive this.
struct WavImage {
    WAVEFORMATEX fmt{};
    const uint8_t* data = nullptr;
    uint32_t bytes = 0;
};

uint32_t rd32(const uint8_t* p)
{
    // The top byte is made unsigned before the shift, since a value of 128 or more would run into
    // the sign bit of an int.
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
uint16_t rd16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

// Walks the RIFF chunks for "fmt " and "data"; false when either is
// missing or the image is not a WAVE file.
bool parseWav(const uint8_t* p, size_t size, WavImage* w)
{
    if (size < 12 || std::memcmp(p, "RIFF", 4) != 0 || std::memcmp(p + 8, "WAVE", 4) != 0)
        return false;
    // The RIFF size leaves out its own 8-byte head. Bytes after the RIFF end are ignored, and a
    // size larger than the image is cut to it.
    size = std::min<size_t>(size, static_cast<size_t>(rd32(p + 4)) + 8);
    bool fmt = false, data = false;
    for (size_t at = 12; at + 8 <= size && !(fmt && data);) {
        uint32_t len = rd32(p + at + 4);
        const uint8_t* body = p + at + 8;
        size_t room = size - at - 8;
        // Both the stated length and the bytes really left must cover the 16 that are read.
        if (!std::memcmp(p + at, "fmt ", 4) && len >= 16 && room >= 16) {
            w->fmt.wFormatTag = rd16(body);
            w->fmt.nChannels = rd16(body + 2);
            w->fmt.nSamplesPerSec = rd32(body + 4);
            w->fmt.nAvgBytesPerSec = rd32(body + 8);
            w->fmt.nBlockAlign = rd16(body + 12);
            w->fmt.wBitsPerSample = rd16(body + 14);
            fmt = true;
        } else if (!std::memcmp(p + at, "data", 4)) {
            w->data = body;
            // A data chunk cut short is still used: a stated 1000 bytes with 600 left gives 600.
            w->bytes = static_cast<uint32_t>(std::min<size_t>(len, room));
            data = true;
        }
        // Nothing can follow a chunk that runs past the end.
        if (len > room)
            break;
        // Skips the pad byte of an odd chunk: a length of 5 moves on by 14.
        at += 8 + len + (len & 1);
    }
    return fmt && data;
}

} // namespace

// Returns null for a bad argument or a file that can't be opened. wfx may be null; the format then
// comes from the first AddAviWav, and AddAviAudio refuses data until there is one. Nothing is
// written yet.
HAVI CreateAvi(const char* path, int period, const WAVEFORMATEX* wfx)
{
    if (!path || period <= 0)
        return nullptr;
    std::FILE* f = std::fopen(path, "wb");
    if (!f)
        return nullptr;
    auto* a = new tbxAviFile;
    a->file = f;
    a->period = period;
    if (wfx) {
        a->wfx = *wfx;
        a->wfx.cbSize = 0;
    }
    return a;
}

// Finishes the file even after an earlier error, keeping the chunks that were written. The handle
// is freed whatever the result, so it must not be used again.
HRESULT CloseAvi(HAVI a)
{
    if (!a)
        return AVIERR_BADHANDLE;
    HRESULT r = AVIERR_OK;
    // The index follows the "movi" list; the headers go into their room.
    std::vector<uint8_t> idx;
    putId(idx, "idx1");
    put32(idx, static_cast<uint32_t>(a->index.size() * 16));
    for (const IndexEntry& e : a->index) {
        for (char c : e.id)
            idx.push_back(static_cast<uint8_t>(c));
        put32(idx, e.flags);
        put32(idx, e.offset);
        put32(idx, e.size);
    }
    std::vector<uint8_t> head = a->headers();
    if (std::fseek(a->file, static_cast<long>(a->end), SEEK_SET) != 0 ||
        std::fwrite(idx.data(), idx.size(), 1, a->file) != 1 || std::fseek(a->file, 0, SEEK_SET) != 0 ||
        std::fwrite(head.data(), head.size(), 1, a->file) != 1)
        r = AVIERR_FILEWRITE;
    // Buffered data may reach the disk only here, so a failed close counts as a failed write.
    if (std::fclose(a->file) != 0)
        r = AVIERR_FILEWRITE;
    delete a;
    return r;
}

// Optional, and has to come before the first AddAviFrame, which fixes the format itself. The
// bitmap only supplies the format; it isn't stored as a frame.
HRESULT SetAviVideoCompression(HAVI a, HBITMAP bitmap, const AVICOMPRESSOPTIONS* options, bool, HWND)
{
    if (!a)
        return AVIERR_BADHANDLE;
    DIBSECTION ds;
    HRESULT r = dibOf(bitmap, &ds);
    if (r != AVIERR_OK)
        return r;
    if (a->error)
        return AVIERR_ERROR;
    if (a->compressed)
        return AVIERR_COMPRESSOR;
    constexpr DWORD dib = 'D' | ('I' << 8) | ('B' << 16) | (' ' << 24);
    // Frames are stored uncompressed, so only no handler or "DIB " is accepted. Another one puts
    // the file into its error state.
    if (options && options->fccHandler != 0 && options->fccHandler != dib)
        return a->fail(AVIERR_NOCOMPRESSOR);
    makeVideo(a, ds, bitmap);
    a->compressed = true;
    return AVIERR_OK;
}

HRESULT AddAviFrame(HAVI a, HBITMAP bitmap)
{
    if (!a)
        return AVIERR_BADHANDLE;
    DIBSECTION ds;
    HRESULT r = dibOf(bitmap, &ds);
    if (r != AVIERR_OK)
        return r;
    if (a->error)
        return AVIERR_ERROR;
    makeVideo(a, ds, bitmap);
    a->compressed = true;
    // A frame of another size or depth is turned down without the sticky error, so matching frames
    // can still follow.
    if (ds.dsBm.bmWidth != a->width || ds.dsBm.bmHeight != a->height || ds.dsBm.bmBitsPixel != a->bpp)
        return AVIERR_BADFORMAT;
    // Rows bottom-up, whatever the section's own order.
    const size_t stride = static_cast<size_t>(ds.dsBm.bmWidthBytes);
    std::vector<uint8_t> frame(stride * static_cast<size_t>(a->height));
    bool topDown = ds.dsBmih.biHeight < 0;
    const auto* bits = static_cast<const uint8_t*>(ds.dsBm.bmBits);
    for (int y = 0; y < a->height; ++y) {
        // In a top-down section of 3 rows, output row 0 is taken from row 2. Whole strides are
        // copied, row padding included.
        int from = topDown ? a->height - 1 - y : y;
        std::memcpy(frame.data() + y * stride, bits + from * stride, stride);
    }
    r = a->writeChunk(a->video, "db", frame.data(), static_cast<uint32_t>(frame.size()), 0x10);
    if (r != AVIERR_OK)
        return r;
    ++a->frames;
    ++a->video->length;
    return AVIERR_OK;
}

HRESULT AddAviAudio(HAVI a, const void* data, unsigned long bytes)
{
    if (!a)
        return AVIERR_BADHANDLE;
    if (!data || !bytes)
        return AVIERR_BADPARAM;
    if (a->error)
        return AVIERR_ERROR;
    // Also keeps the remainder below from dividing by zero when no format has been set.
    if (!a->wfx.nChannels || !a->wfx.wBitsPerSample || !a->wfx.nBlockAlign)
        return AVIERR_BADFORMAT;
    // Samples count whole frames of every channel: the block align.
    if (bytes % a->wfx.nBlockAlign || bytes > 0x7FFFFFFF)
        return AVIERR_BADPARAM;
    return writeAudio(a, static_cast<const uint8_t*>(data), static_cast<uint32_t>(bytes));
}

// src is a file path with SND_FILENAME and the address of a WAVE image with SND_MEMORY. The sound
// is added as one chunk.
HRESULT AddAviWav(HAVI a, const char* src, DWORD flags)
{
    if (!a)
        return AVIERR_BADHANDLE;
    if (flags != SND_MEMORY && flags != SND_FILENAME)
        return AVIERR_BADFLAGS;
    if (!src)
        return AVIERR_BADPARAM;
    if (a->error)
        return AVIERR_ERROR;
    // Declared out here because w.data points into it until writeAudio returns.
    std::vector<uint8_t> file;
    const uint8_t* image = reinterpret_cast<const uint8_t*>(src);
    size_t size = 0;
    if (flags == SND_FILENAME) {
        std::FILE* f = std::fopen(src, "rb");
        if (!f)
            return a->fail(AVIERR_FILEOPEN);
        bool ok = std::fseek(f, 0, SEEK_END) == 0;
        long len = ok ? std::ftell(f) : -1;
        ok = ok && len >= 0 && std::fseek(f, 0, SEEK_SET) == 0;
        if (ok) {
            file.resize(static_cast<size_t>(len));
            // fread returns 0 for an empty file, so that case is let through and parseWav refuses
            // it.
            ok = !len || std::fread(file.data(), file.size(), 1, f) == 1;
        }
        std::fclose(f);
        if (!ok)
            return a->fail(AVIERR_FILEREAD);
        image = file.data();
        size = file.size();
    } else {
        // A memory image is as long as its RIFF header says.
        size = 12;
        // The caller must hold as many bytes as the header states. Without "RIFF" the size stays
        // at 12, and parseWav turns the image down.
        if (std::memcmp(image, "RIFF", 4) == 0)
            size = static_cast<size_t>(rd32(image + 4)) + 8;
    }
    WavImage w;
    if (!parseWav(image, size, &w) || !w.fmt.wBitsPerSample || !w.fmt.nBlockAlign || !w.fmt.nChannels)
        return AVIERR_BADFORMAT;
    // With no format set yet, the first sound supplies it; later ones have to match it field by
    // field.
    if (!a->wfx.nChannels) {
        a->wfx = w.fmt;
        a->wfx.cbSize = 0;
    } else if (w.fmt.wFormatTag != a->wfx.wFormatTag || w.fmt.nChannels != a->wfx.nChannels ||
               w.fmt.nSamplesPerSec != a->wfx.nSamplesPerSec || w.fmt.nAvgBytesPerSec != a->wfx.nAvgBytesPerSec ||
               w.fmt.nBlockAlign != a->wfx.nBlockAlign || w.fmt.wBitsPerSample != a->wfx.wBitsPerSample) {
        return AVIERR_BADFORMAT;
    }
    // Whole sample frames only; a torn last frame is left out.
    uint32_t bytes = w.bytes - w.bytes % a->wfx.nBlockAlign;
    // Less than one sample frame counts as success, with no chunk written.
    if (!bytes)
        return AVIERR_OK;
    return writeAudio(a, w.data, bytes);
}

// Returns the full text length without the terminator, even when less was copied. "Success" into 4
// bytes gives "Suc" and returns 7. A null buffer or zero length only measures, and a caller then
// needs one byte more.
unsigned FormatAviMessage(HRESULT code, char* buffer, unsigned length)
{
    static const struct {
        uint32_t code;
        const char* text;
    } kMessages[] = {
        {0, "Success"},
        {0x80040154, "REGDB_E_CLASSNOTREG: file type not recognised"},
        {0x80044065, "AVIERR_UNSUPPORTED: compression is not supported for this type of data"},
        {0x80044066, "AVIERR_BADFORMAT: corrupt file or unrecognized format"},
        {0x80044067, "AVIERR_MEMORY: insufficient memory"},
        {0x80044068, "AVIERR_INTERNAL: internal error"},
        {0x80044069, "AVIERR_BADFLAGS"},
        {0x8004406A, "AVIERR_BADPARAM"},
        {0x8004406B, "AVIERR_BADSIZE"},
        {0x8004406C, "AVIERR_BADHANDLE"},
        {0x8004406D, "AVIERR_FILEREAD: disk error while reading file"},
        {0x8004406E, "AVIERR_FILEWRITE: disk error while writing file"},
        {0x8004406F, "AVIERR_FILEOPEN: disk error while opening file"},
        {0x80044070, "AVIERR_COMPRESSOR"},
        {0x80044071, "AVIERR_NOCOMPRESSOR: a suitable compressor could not be found"},
        {0x80044072, "AVIERR_READONLY: file is read-only"},
        {0x80044074, "AVIERR_BUFFERTOOSMALL"},
        {0x80044075, "AVIERR_CANTCOMPRESS"},
        {0x800440C6, "AVIERR_USERABORT"},
        {0x800440C7, "AVIERR_ERROR"},
    };
    const char* text = "unknown avi result code";
    // HRESULT is signed, so the code is compared as unsigned to match the table. With no match the
    // default text stands.
    for (const auto& m : kMessages)
        if (m.code == static_cast<uint32_t>(code))
            text = m.text;
    const size_t full = std::strlen(text);
    if (buffer && length) {
        size_t n = std::min<size_t>(full, length - 1);
        std::memcpy(buffer, text, n);
        buffer[n] = 0;
    }
    return static_cast<unsigned>(full);
}
