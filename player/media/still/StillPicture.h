// A still's picture on its way from the file to the texture: the budget the
// decoded pixels of every still draw from, and the decode that runs on one
// of a few decode threads so that the GL thread never waits for it.
#pragma once
#include "media/IdleThreads.h"
#include "media/still/StillTiles.h"
#include "orx/PlainFile.h"

#include "plat/gl_context.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace mh {

// The bytes of decoded still pictures the process may hold at once, pixels
// and the textures made from them alike. A picture that does not fit in
// what is left is refused before anything is allocated for it.
class StillBudget {
public:
    static constexpr uint64_t kDefaultLimit = uint64_t(1) << 30;

    // The one budget of the process.
    static StillBudget& process();

    // Any thread. True, and the bytes counted, when they fit.
    bool reserve(uint64_t bytes);
    void release(uint64_t bytes);
    uint64_t used() const { return used_.load(); }
    uint64_t limit() const { return limit_.load(); }
    // What is already held stays held; only later reservations see it.
    void setLimit(uint64_t bytes) { limit_.store(bytes); }

private:
    std::atomic<uint64_t> used_{0};
    std::atomic<uint64_t> limit_{kDefaultLimit};
};

// Bytes held in the process budget, given back when this goes.
class StillReservation {
public:
    StillReservation() = default;
    ~StillReservation() { reset(); }
    StillReservation(StillReservation&& other) noexcept : bytes(other.bytes) { other.bytes = 0; }
    StillReservation& operator=(StillReservation&& other) noexcept;
    StillReservation(const StillReservation&) = delete;
    StillReservation& operator=(const StillReservation&) = delete;

    // False, holding nothing, when the bytes do not fit.
    bool take(uint64_t count);
    // Gives back what exceeds `count`.
    void shrinkTo(uint64_t count);
    void reset() { shrinkTo(0); }
    uint64_t held() const { return bytes; }

private:
    uint64_t bytes = 0;
};

// The GL thread's context as the decode threads may share it: set while the
// still handler's GL side runs, and cleared before that context goes. A
// decode makes its own context under the lock, so the context it shares
// with is alive then; after that the share group keeps what they share.
struct StillLoaderShare {
    std::mutex lock;
    plat::GLShareHandle handle;
};

// The codec refuses pictures of more pixels than this; the still refuses
// them itself too, so that nothing is sized from a larger header.
constexpr uint64_t kStillMaxPixels = uint64_t(1) << 28;

// A still's picture may take this many bytes of its file even where its
// decoded pixels are fewer (a small picture with long metadata).
constexpr uint64_t kStillPictureBytesAlways = uint64_t(16) << 20;

// Pictures of more tiles than this have their textures made on the
// decode's thread (where a context can be made for it).
constexpr int64_t kStillLoaderTiles = 64;

// A picture's size and depth as its file's header gives them.
struct StillGeometry {
    int width = 0;
    int height = 0;
    int bits = 0; // bits per pixel, as the codec reports them

    bool operator==(const StillGeometry&) const = default;
};

// The first `limit` bytes of the file, or the whole file; false when
// nothing was read. The codec takes the byte count as 32 bits, so a larger
// file is no still and is not read at all.
bool readStillFile(const std::filesystem::path& path, std::vector<uint8_t>& bytes,
                   size_t limit = std::numeric_limits<size_t>::max());
// How the picture of a still file was read (readStillPicture).
enum class StillRead { kRead, kCutShort, kFailed, kTooLarge, kStopped };
// The bytes of the picture in the file of `format` ("png" or "jpg"), and
// no more: read up to the picture's end (StillPictureEnd), never what a file
// carries beyond it, a slice at a time, and ended at the next slice once
// `stop` is set (kStopped). A file that ends before its picture does, or
// whose structure cannot be followed to that end, gives what it has
// (kCutShort): it decodes with no error, what it lacks grey. A picture whose bytes run past `most` is not
// read further (kTooLarge): a decode reads at most as many bytes as its
// picture holds decoded, which its room in the budget counts. At most what
// the codec takes (32 bits of size).
// The identity of the file read goes to `file` when given.
StillRead readStillPicture(const std::filesystem::path& path, const std::string& format,
                           const std::atomic<bool>& stop, uint64_t most, std::vector<uint8_t>& bytes,
                           orx::FileIdentity* file = nullptr);
// Whether the PNG file's chunks run whole to its end: a file cut short
// has a header that reads well and a picture that does not decode.
bool pngFileWhole(const std::filesystem::path& path);
// Whether the JPEG file of the geometry `g` is not cut short: its
// segments and coded data run whole to its end marker. A file cut short,
// even of its end marker alone, has a header that reads well and a picture
// that decodes grey where it was cut. The file is followed up to its
// picture's end, and no further than a play reads it.
bool jpegFileWhole(const std::filesystem::path& path, const StillGeometry& g);
// The geometry in `bytes` (a whole file or its head) of the codec's
// `format`; false when the header is not there.
bool stillGeometry(const std::vector<uint8_t>& bytes, const std::string& format, StillGeometry& g);

// One picture's decode. The still and the decode thread share it, and
// whichever lets go last frees it with its pixels and its share of the
// budget: a still unloaded mid-decode goes at once, and the decode's result
// is dropped when it ends.
struct StillDecode {
    enum State : int { kRunning = 0, kDone = 1, kFailed = 2 };

    // In, set before the decode starts. The decode's thread reads the file;
    // a file replaced by a picture of another geometry since the still was
    // sized is decoded at its new one, which the decode's thread writes
    // here (and `resized`) before the GL thread takes the result, unless
    // it is larger than `max_side` or than the budget allows: it fails then.
    std::filesystem::path path;
    std::string format; // the codec's format name
    int width = 0;
    int height = 0;
    int bits = 0;       // bits per pixel, as the codec reports them
    int max_side = 0;   // the context's largest texture side; 0: unknown
    bool resized = false;
    // Where the decode's thread may make the tiles' textures itself; null or
    // empty: the GL thread makes them a tile a frame.
    std::shared_ptr<StillLoaderShare> loader;
    int tile_side = kStillTileSide;

    // Out, the GL thread's once `state` is kDone: top row first, tightly
    // packed, B, G, R for 24 bits and B, G, R, A for 32 (deeper and grey
    // pictures are brought to that), one or two bytes a pixel for a grey
    // JPEG of more than 8 bits, which shows nothing.
    std::unique_ptr<uint8_t[]> pixels;
    int pixel_bits = 0;
    // Out: the file the picture was read from, as it was then.
    orx::FileIdentity file;
    // The decode's share of the budget: the peak while it runs, then what
    // `pixels` keep. Moves to the still with them.
    StillReservation reservation;
    // Out, with kFailed: the picture's bytes in the file are more than its
    // decoded pixels, which no picture needs.
    bool file_too_large = false;
    // Out, when the decode's thread made the textures: every tile's, in the
    // order of `tiles`, and `pixels` are gone. Whoever abandons or takes a
    // finished decode releases or keeps them, on the GL thread.
    std::vector<StillTile> tiles;
    std::vector<orx::GLTexture> textures;

    // Out, once `state` is kFailed: why, when the file itself is at fault
    // (empty: it could not be read or decoded).
    std::string failure;

    std::atomic<int> state{kRunning};
    // The still has gone: the decode stops at its next step, or its result
    // is dropped. The end of the decode and the abandoning of it hold
    // `handoff`, so that made textures are released by exactly one side.
    std::atomic<bool> abandoned{false};
    std::mutex handoff;

    // The bytes a decode of this picture holds at its peak, and the bytes
    // its pixels keep after it.
    uint64_t peakBytes() const;
    uint64_t keptBytes() const;
};

// The threads that decode stills and free their pixels: at most `limit`
// of them, started as work waits for a thread and ended after a while
// without work, taking the work in the order it comes (frees before
// decodes). A thousand stills loaded at once queue their decodes here
// rather than each starting a thread. The threads end before this goes.
class StillDecoders {
public:
    // A thread without work this long ends. The textures it made stay
    // good: its loader contexts are made on a connection that outlives it.
    static constexpr auto kIdleEnd = IdleThreads::kIdleEnd;

    // min(4, the machine's processors).
    static size_t defaultLimit();

    explicit StillDecoders(size_t limit = defaultLimit());
    // The threads leave before this goes: a decode under way ends at its
    // next step once its still has gone, and a decode still waiting is
    // dropped.
    StillDecoders(const StillDecoders&) = delete;
    StillDecoders& operator=(const StillDecoders&) = delete;

    // Any thread. Queues the decode, which is dropped unrun should the
    // still let go of `job` first; false when no thread runs and none can
    // be started.
    bool decode(const std::shared_ptr<StillDecode>& job);
    // Frees decoded pixels of `size` bytes without holding up the GL
    // thread: giving a large picture's pages back to the system takes
    // longer than a frame, so that is done on a decode thread.
    void freeLater(std::unique_ptr<uint8_t[]> pixels, size_t size);

    size_t limit() const;
    // The threads running now.
    size_t threadCount() const;

private:
    IdleThreads threads_;
};

} // namespace mh
