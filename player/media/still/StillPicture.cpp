#include "media/still/StillPicture.h"

#include "media/still/StillHeader.h"

#include "plat/thread.h"
#include "tbxMM/ImageCodec.h"

#include <GL/glew.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <functional>
#include <new>
#include <optional>
#include <system_error>
#include <thread>

namespace mh {

namespace {

constexpr const char* kDecodeThreadName = "still-decode";

// 16-bit colour arrives as big-endian R, G, B(, A) samples; the texture
// takes 8-bit B, G, R, A, so each sample keeps its high byte.
// Gives a large picture's pages back a slice at a time before the block is
// freed: unmapping a gigabyte at once holds the process's memory map for
// tens of milliseconds, and the GL thread's own page faults wait for it;
// dropping pages a slice at a time leaves the map free between slices.
void freeGradually(std::unique_ptr<uint8_t[]> bytes, size_t size)
{
    constexpr size_t kSlice = size_t(32) << 20;
    const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(bytes.get()) + page - 1) / page * page;
    const uintptr_t end = (reinterpret_cast<uintptr_t>(bytes.get()) + size) / page * page;
    for (uintptr_t at = begin; at + kSlice <= end; at += kSlice)
        madvise(reinterpret_cast<void*>(at), kSlice, MADV_DONTNEED);
    bytes.reset();
}

void releaseMade(std::vector<orx::GLTexture>& textures)
{
    for (orx::GLTexture& t : textures)
        t.release();
    textures.clear();
}

void narrowDeepColour(const uint8_t* in, size_t count, int bits, uint8_t* out)
{
    const size_t step = size_t(bits / 8);
    const bool alpha = bits == 64;
    for (size_t i = 0; i < count; ++i, in += step, out += 4) {
        out[0] = in[4];
        out[1] = in[2];
        out[2] = in[0];
        out[3] = alpha ? in[6] : 255;
    }
}

// The tiles' textures, made on the decode's thread through a context that
// shares them with the GL thread's, so that the GL thread takes a finished
// picture in one step. Nothing made (and the GL thread makes them) when no
// such context can be made or a texture cannot.
// The context stays current for the hand-over: textures made for a still
// that has gone meanwhile are released through it.
std::unique_ptr<plat::GLContext> loaderContext(const StillDecode& job)
{
    if (!job.loader || (job.pixel_bits != 24 && job.pixel_bits != 32) || job.tile_side <= 0)
        return nullptr;
    // A context of the thread's own costs it a start of the renderer,
    // hundreds of milliseconds on a busy software renderer: only a picture
    // of many tiles repays that, and a few tiles go up on the GL thread in
    // as many frames.
    const int64_t side = job.tile_side;
    const int64_t tiles = (job.width + side - 1) / side * ((job.height + side - 1) / side);
    if (tiles <= kStillLoaderTiles)
        return nullptr;
    std::unique_ptr<plat::GLContext> context;
    {
        std::lock_guard<std::mutex> lock(job.loader->lock);
        // The driver's threads that start with the context: theirs, not the
        // decode's.
        const plat::NameForStartedThreads driver("gl-driver");
        if (job.loader->handle && !job.abandoned)
            context = plat::GLContext::createLoader(job.loader->handle, plat::GLContextOptions{});
    }
    if (context && !context->makeCurrent())
        context.reset();
    return context;
}

void makeTextures(StillDecode& job, std::vector<StillTile>& tiles, std::vector<orx::GLTexture>& textures)
{
    tiles = stillTileGrid(job.width, job.height, job.tile_side);
    const StillPixels picture{job.pixels.get(), job.width, job.height, job.pixel_bits};
    const int border = stillTileBorder(tiles.size());
    std::vector<uint8_t> scratch;
    for (const StillTile& tile : tiles) {
        orx::GLTexture made;
        if (job.abandoned || !makeStillTileTexture(picture, tile, border, scratch, made)) {
            releaseMade(textures);
            break;
        }
        textures.push_back(made);
    }
    // The GL thread may draw them once they are complete.
    glFinish();
}

// The file's geometry into the job: a file replaced since the still was
// sized has its picture's bytes taken from the budget anew. False for a
// picture the still cannot show.
bool takeGeometry(StillDecode& job, const StillGeometry& g)
{
    if (g == StillGeometry{job.width, job.height, job.bits})
        return true;
    const bool depth = g.bits == 8 || g.bits == 16 || g.bits == 24 || g.bits == 32 || g.bits == 48 || g.bits == 64;
    if (!depth || g.width <= 0 || g.height <= 0 || uint64_t(g.width) * uint64_t(g.height) > kStillMaxPixels ||
        (job.max_side > 0 && (g.width > job.max_side || g.height > job.max_side)))
        return false;
    job.width = g.width;
    job.height = g.height;
    job.bits = g.bits;
    job.resized = true;
    return job.reservation.take(job.peakBytes());
}

// A decode's body. It touches nothing but the job, and logs nothing: the
// still reports the outcome on the GL thread.
void decodeStill(StillDecode& job)
{
    if (job.abandoned) {
        job.state.store(StillDecode::kFailed, std::memory_order_release);
        return;
    }
    std::vector<uint8_t> file;
    // No picture's file takes more bytes than its pixels decoded: a file
    // that goes on past that is no picture the still can show.
    const uint64_t most = std::max(job.peakBytes(), kStillPictureBytesAlways);
    const StillRead read = readStillPicture(job.path, job.format, job.abandoned, most, file, &job.file);
    job.file_too_large = read == StillRead::kTooLarge;
    const bool cutShort = read == StillRead::kCutShort;
    StillGeometry g;
    if ((read != StillRead::kRead && !cutShort) || !stillGeometry(file, job.format, g) || !takeGeometry(job, g)) {
        file = {};
        job.state.store(StillDecode::kFailed, std::memory_order_release);
        return;
    }
    // A file cut short since it was added decodes with no error, what it
    // lost grey: it has no picture to show.
    if (cutShort) {
        file = {};
        job.failure = "its " + std::string(job.format == "png" ? "PNG" : "JPEG") + " picture is cut short";
        job.state.store(StillDecode::kFailed, std::memory_order_release);
        return;
    }
    const size_t count = size_t(job.width) * size_t(job.height);
    const int bytesPerPixel = job.bits / 8;
    // The decode writes width × height × bits / 8 bytes, more than four a
    // pixel for 16-bit colour. Left uninitialised: clearing a 4K picture
    // first would cost as much as decoding it.
    const size_t decodedSize = count * size_t(std::max(4, bytesPerPixel));
    std::unique_ptr<uint8_t[]> decoded(new (std::nothrow) uint8_t[decodedSize]);
    // A still that lets go of its picture stops the decode within a few
    // rows: the pixels, and their room in the budget, go back at once
    // rather than when the whole picture has been read for nothing.
    tbx_iProc_FF_SetDecodeStop(&job.abandoned);
    const bool ok = decoded && tbx_iProc_FF_ReadEntireImageFromBufferWithKnownSize(
                                   file.data(), uint32_t(file.size()), decoded.get(), uint32_t(job.width),
                                   uint32_t(job.height), uint32_t(job.bits), uint32_t(bytesPerPixel), 8,
                                   job.format.c_str());
    tbx_iProc_FF_SetDecodeStop(nullptr);
    // A JPEG has no alpha: its four components are inks, which the
    // texture takes as colour.
    const bool cmyk = ok && job.format == "jpg" && job.bits == 32;
    const int grey = ok ? greyChannels(file.data(), file.size(), job.format, job.bits) : 0;
    file = {};
    if (cmyk)
        cmykToBgra(decoded.get(), count);
    if (!ok || job.abandoned) {
        job.state.store(StillDecode::kFailed, std::memory_order_release);
        return;
    }
    job.pixel_bits = job.bits;
    // A grey picture shows grey: its samples are widened to colour in the
    // buffer, which holds four bytes a pixel for any picture.
    if (grey) {
        greyToBgra(decoded.get(), count, job.bits, grey);
        job.pixel_bits = 32;
    }
    if (job.pixel_bits > 32) {
        std::unique_ptr<uint8_t[]> narrow(new (std::nothrow) uint8_t[count * 4]);
        if (!narrow) {
            job.state.store(StillDecode::kFailed, std::memory_order_release);
            return;
        }
        narrowDeepColour(decoded.get(), count, job.bits, narrow.get());
        decoded = std::move(narrow);
        job.pixel_bits = 32;
    }
    job.pixels = std::move(decoded);
    job.reservation.shrinkTo(job.keptBytes());
    std::vector<StillTile> tiles;
    std::vector<orx::GLTexture> textures;
    const std::unique_ptr<plat::GLContext> context = loaderContext(job);
    if (context)
        makeTextures(job, tiles, textures);
    {
        std::lock_guard<std::mutex> lock(job.handoff);
        if (job.abandoned) {
            releaseMade(textures);
            job.state.store(StillDecode::kFailed, std::memory_order_release);
        } else {
            if (!textures.empty()) {
                job.tiles = std::move(tiles);
                job.textures = std::move(textures);
                // Freed here rather than by the GL thread, which a
                // gigabyte's pages would hold up.
                freeGradually(std::move(job.pixels), size_t(job.keptBytes()));
            }
            job.state.store(StillDecode::kDone, std::memory_order_release);
        }
    }
    if (context)
        plat::GLContext::releaseCurrent();
}

} // namespace

bool readStillFile(const std::filesystem::path& path, std::vector<uint8_t>& bytes, size_t limit)
{
    bytes.clear();
    // One open and one look at what it opened: a large show probes a still
    // per cue on the GL thread. Never waits for a writer (a pipe).
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    const bool still = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 &&
                       uintmax_t(st.st_size) <= std::numeric_limits<uint32_t>::max();
    if (still) {
        bytes.resize(size_t(std::min<uintmax_t>(uintmax_t(st.st_size), limit)));
        size_t got = 0;
        while (got < bytes.size()) {
            const ssize_t r = ::read(fd, bytes.data() + got, bytes.size() - got);
            if (r > 0)
                got += size_t(r);
            else if (r < 0 && errno == EINTR)
                continue;
            else
                break;
        }
        // A file cut short since its size was taken must not decode as zeros.
        bytes.resize(got);
    }
    ::close(fd);
    return still && !bytes.empty();
}

StillRead readStillPicture(const std::filesystem::path& path, const std::string& format,
                           const std::atomic<bool>& stop, uint64_t most, std::vector<uint8_t>& bytes,
                           orx::FileIdentity* file)
{
    // A slice is read in a few milliseconds from a disk's cache: a stop is
    // seen that soon.
    constexpr size_t kSlice = size_t(4) << 20;
    bytes.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return StillRead::kFailed;
    struct stat st {};
    StillRead outcome = StillRead::kFailed;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
        if (file)
            *file = orx::fileIdentityOf(st);
        StillPictureEnd end(format);
        const uint64_t size = std::min<uint64_t>(uint64_t(st.st_size), std::numeric_limits<uint32_t>::max());
        for (;;) {
            if (stop.load()) {
                outcome = StillRead::kStopped;
                break;
            }
            // The picture's end, once known, is where the read stops; a file
            // cut short before it is read to its end.
            const uint64_t until = std::min<uint64_t>(end.end ? *end.end : size, size);
            if (bytes.size() >= until) {
                bytes.resize(size_t(until));
                outcome = end.reached(size) ? StillRead::kRead : StillRead::kCutShort;
                break;
            }
            if (bytes.size() >= most) {
                outcome = StillRead::kTooLarge;
                break;
            }
            const size_t want = size_t(std::min<uint64_t>(kSlice, until - bytes.size()));
            const size_t got = bytes.size();
            bytes.resize(got + want);
            ssize_t r;
            do
                r = ::read(fd, bytes.data() + got, want);
            while (r < 0 && errno == EINTR);
            bytes.resize(got + size_t(std::max<ssize_t>(r, 0)));
            // The file is shorter than it was.
            if (r <= 0) {
                outcome = bytes.empty() ? StillRead::kFailed : StillRead::kCutShort;
                break;
            }
            end.feed(bytes.data(), bytes.size());
        }
    }
    ::close(fd);
    if (outcome != StillRead::kRead && outcome != StillRead::kCutShort)
        bytes = {};
    return outcome;
}

bool pngFileWhole(const std::filesystem::path& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    const bool whole = regular && pngChunksWhole(uint64_t(st.st_size), [fd](uint64_t at, uint8_t* out, size_t count) {
        ssize_t r;
        do
            r = ::pread(fd, out, count, off_t(at));
        while (r < 0 && errno == EINTR);
        return r == ssize_t(count);
    });
    ::close(fd);
    return whole;
}

bool jpegFileWhole(const std::filesystem::path& path, const StillGeometry& g)
{
    // Read as its play reads it, no further: a picture whose bytes run past
    // its decoded size is the play's to refuse.
    const uint64_t decoded = uint64_t(std::max(g.width, 0)) * uint64_t(std::max(g.height, 0)) *
                             uint64_t(std::max(4, g.bits / 8));
    const std::atomic<bool> never{false};
    std::vector<uint8_t> bytes;
    return readStillPicture(path, "jpg", never, std::max(decoded, kStillPictureBytesAlways), bytes) !=
           StillRead::kCutShort;
}

bool stillGeometry(const std::vector<uint8_t>& bytes, const std::string& format, StillGeometry& g)
{
    if (format == "png") {
        if (const std::optional<StillGeometry> head = pngHeadGeometry(bytes.data(), bytes.size())) {
            g = *head;
            return true;
        }
    }
    SIZE size{};
    int bits = 0;
    if (!tbx_iProc_FF_GetImageSizeFromBuffer(bytes.data(), uint32_t(bytes.size()), &size, format.c_str(), &bits))
        return false;
    g = {size.cx, size.cy, bits};
    return true;
}

StillBudget& StillBudget::process()
{
    // Never destroyed: a decode thread may still give bytes back while the
    // process exits.
    static StillBudget* budget = new StillBudget;
    return *budget;
}

bool StillBudget::reserve(uint64_t bytes)
{
    uint64_t held = used_.load();
    do {
        const uint64_t cap = limit_.load();
        if (held > cap || bytes > cap - held)
            return false;
    } while (!used_.compare_exchange_weak(held, held + bytes));
    return true;
}

void StillBudget::release(uint64_t bytes)
{
    used_.fetch_sub(bytes);
}

StillReservation& StillReservation::operator=(StillReservation&& other) noexcept
{
    if (this != &other) {
        reset();
        bytes = other.bytes;
        other.bytes = 0;
    }
    return *this;
}

bool StillReservation::take(uint64_t count)
{
    reset();
    if (!StillBudget::process().reserve(count))
        return false;
    bytes = count;
    return true;
}

void StillReservation::shrinkTo(uint64_t count)
{
    if (count >= bytes)
        return;
    StillBudget::process().release(bytes - count);
    bytes = count;
}

uint64_t StillDecode::peakBytes() const
{
    const uint64_t count = uint64_t(width) * uint64_t(height);
    const uint64_t decoded = count * uint64_t(std::max(4, bits / 8));
    return bits > 32 ? decoded + count * 4 : decoded;
}

uint64_t StillDecode::keptBytes() const
{
    return uint64_t(width) * uint64_t(height) * 4;
}

size_t StillDecoders::defaultLimit()
{
    return std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 4);
}

StillDecoders::StillDecoders(size_t limit) : threads_(kDecodeThreadName, limit) {}

bool StillDecoders::decode(const std::shared_ptr<StillDecode>& job)
{
    // Held weakly while it waits: a still that goes first takes its
    // decode, and the bytes reserved for it, with it at once.
    std::weak_ptr<StillDecode> waiting = job;
    return threads_.run([waiting] {
        if (const std::shared_ptr<StillDecode> held = waiting.lock())
            decodeStill(*held);
    });
}

void StillDecoders::freeLater(std::unique_ptr<uint8_t[]> pixels, size_t size)
{
    // Below this a free costs the GL thread less than handing it over.
    constexpr size_t kFreeInPlace = size_t(16) << 20;
    if (!pixels || size < kFreeInPlace)
        return;
    auto bytes = std::make_shared<std::unique_ptr<uint8_t[]>>(std::move(pixels));
    // Without a thread the bytes go here and now, with the last copy of
    // the work.
    threads_.run([bytes, size] { freeGradually(std::move(*bytes), size); }, true);
}

size_t StillDecoders::limit() const
{
    return threads_.limit();
}

size_t StillDecoders::threadCount() const
{
    return threads_.threadCount();
}

} // namespace mh
