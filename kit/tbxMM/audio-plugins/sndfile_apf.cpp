// File-format plug-in of the audio engine over libsndfile: WAV, AIFF,
// FLAC and OGG files read as float samples.
#include "tbxMM/stxAudioPlugIn.h"
#include "PlugInAnswers.h"

#include <sndfile.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace {

// One open sound file. openFile creates it and passes it out as the handle; the seek, read and
// close messages bring it back in p1. There is no destructor that closes sf, so whoever deletes a
// File calls sf_close first.
struct File {
    SNDFILE* sf = nullptr;
    SF_INFO info{};
    std::vector<float> interleaved;  // scratch of the last read
};

// Turns UTF-16 into the UTF-8 path that sf_open gets. It stops at a zero unit or after room units,
// so a field filled to its end needs no terminator.
std::string toUtf8(const char16_t* w, size_t room)
{
    std::string out;
    for (size_t i = 0; i < room && w[i]; ++i) {
        uint32_t c = w[i];
        // The second half is looked at only when it lies within room. D83D DE00 gives 0x10000 +
        // (0x3D << 10) + 0x200 = 0x1F600, and the extra step of i keeps DE00 from being encoded
        // again.
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < room && w[i + 1] >= 0xDC00 && w[i + 1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (w[i + 1] - 0xDC00);
            ++i;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            // 0x20AC, for example, becomes E2 82 AC.
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

uint16_t bitsOf(int format)
{
    switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
        return 8;
    case SF_FORMAT_PCM_24:
        return 24;
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_FLOAT:
        return 32;
    case SF_FORMAT_DOUBLE:
        return 64;
    // Covers 16-bit PCM and also compressed subtypes such as Vorbis, which have no fixed sample
    // width. The value is only reported: readFile delivers floats whatever it says.
    default:
        return 16;
    }
}

int listFormats(int32_t* count, estxAUDIO_FORMAT* list)
{
    // count works both ways: on entry the room in list, on return the one entry written.
    if (!count || !list || *count < 1)
        return 1;
    estxAUDIO_FORMAT& f = list[0];
    // The loop below counts extCount up from the zero set here, so the clearing has to come first.
    std::memset(&f, 0, sizeof f);
    std::strcpy(f.name, "sndfile");
    std::strcpy(f.description, "WAV, AIFF, FLAC and OGG files");
    const char* exts[] = {"WAV", "AIFF", "AIF", "FLAC", "OGG"};
    for (const char* e : exts)
        std::strcpy(f.ext[f.extCount++].ext, e);
    *count = 1;
    return 0;
}

int openFile(void** handle, estxAUDIO_OPEN* rec)
{
    if (!handle || !rec)
        return 1;
    auto* f = new (std::nothrow) File;
    if (!f)
        return 1;
    const std::string path = toUtf8(rec->path, 512);
    f->sf = sf_open(path.c_str(), SFM_READ, &f->info);
    // The channel count goes out as 16 bits, so a larger one would be cut by the cast below. A
    // file refused for its channels is already open and has to be closed before the delete.
    if (!f->sf || f->info.channels <= 0 || f->info.channels > 65535) {
        if (f->sf)
            sf_close(f->sf);
        delete f;
        return 1;
    }
    rec->sampleRate = static_cast<uint32_t>(f->info.samplerate);
    rec->channels = static_cast<uint16_t>(f->info.channels);
    rec->bits = bitsOf(f->info.format);
    // Counted in frames, not single values: one second of stereo at 44100 Hz gives 44100.
    rec->sampleCount = f->info.frames;
    rec->readBlock = 0;
    *handle = f;
    return 0;
}

// Reads count frames from the current position and splits them into one buffer per channel, each
// with room for count floats. Reaching the end of the file early still returns 0.
int readFile(File* f, estxAUDIO_READ* r)
{
    if (!f || !r || !r->mem)
        return 1;
    const int ch = f->info.channels;
    const uint32_t want = r->count;
    // In pieces, so that a large whole-file read needs a small scratch.
    constexpr uint32_t kPiece = 65536;
    // Sized once for the largest piece: 100000 stereo frames need 131072 floats, used for pieces
    // of 65536 and then 34464 frames.
    f->interleaved.resize(static_cast<size_t>(std::min(want, kPiece)) * static_cast<size_t>(ch));
    uint32_t done = 0;
    while (done < want) {
        const uint32_t n = std::min(kPiece, want - done);
        const sf_count_t got = sf_readf_float(f->sf, f->interleaved.data(), n);
        if (got <= 0)
            break;
        // Channels of the file beyond those of mem are dropped. In stereo, frame 3 of channel 1
        // comes from index 3 × 2 + 1 = 7.
        for (int c = 0; c < ch && c < r->mem->channels; ++c) {
            float* dst = r->mem->ch[c] + done;
            for (sf_count_t k = 0; k < got; ++k)
                dst[k] = f->interleaved[static_cast<size_t>(k) * static_cast<size_t>(ch) + static_cast<size_t>(c)];
        }
        done += static_cast<uint32_t>(got);
        if (static_cast<uint32_t>(got) < n)
            break;
    }
    // Past the end the rest is silence, never what a buffer held before.
    for (int c = 0; c < r->mem->channels; ++c)
        std::memset(r->mem->ch[c] + done, 0, sizeof(float) * (want - done));
    return 0;
}

} // namespace

// The host's single entry point: msg decides what the other arguments mean, and an unknown message
// returns 1, as a failure does.
extern "C" __attribute__((visibility("default"))) int _stxAudioFileFormat(uint32_t msg, uint32_t a, uint32_t b, uint32_t c,
                                                                           uint32_t, void* p1, void* p2, void*, void*)
{
    switch (msg) {
    case kstxAP_IDENTITY:
        return tbxmm_plugin::answerIdentity(a, b, p1);
    case kstxAP_NAME:
        return tbxmm_plugin::answerName(p1, "sndfile");
    case kstxAPF_LIST_FORMATS:
        return listFormats(static_cast<int32_t*>(p1), static_cast<estxAUDIO_FORMAT*>(p2));
    case kstxAPF_OPEN:
        return openFile(static_cast<void**>(p1), static_cast<estxAUDIO_OPEN*>(p2));
    case kstxAPF_CLOSE: {
        auto* f = static_cast<File*>(p1);
        if (!f)
            return 1;
        sf_close(f->sf);
        delete f;
        return 0;
    }
    case kstxAPF_SEEK: {
        auto* f = static_cast<File*>(p1);
        auto* pos = static_cast<int64_t*>(p2);
        if (!f || !pos)
            return 1;
        const int whence = c == 1 ? SF_SEEK_CUR : c == 2 ? SF_SEEK_END : SF_SEEK_SET;
        // The offset is in frames. On success *pos becomes the new position counted from the start
        // of the file, whatever the origin was; on failure it keeps the caller's value.
        const sf_count_t r = sf_seek(f->sf, *pos, whence);
        if (r < 0)
            return 1;
        *pos = r;
        return 0;
    }
    case kstxAPF_READ:
        return readFile(static_cast<File*>(p1), static_cast<estxAUDIO_READ*>(p2));
    default:
        return 1;
    }
}
