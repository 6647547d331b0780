// The still handler, and the reading and decoding of a still's picture.
#include "media/still/Still_EMediaHandler.h"

#include "gl/NormProgram.h"
#include "tb/syo/Stopwatch.h"

#include "media/still/StillHeader.h"
#include "tbxMM/ImageCodec.h"

#include <GL/glew.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <string>
#include <system_error>

namespace mh {

namespace {

constexpr double kDuration = 10.0;
constexpr double kFrameRate = 60.0;
// What a frame spends at most on a picture on its way to the textures.
// Making a texture's storage has the driver touch every page of it, which
// on a software renderer costs a few milliseconds a mebibyte; filling
// storage made before is a copy, a tenth of that.
constexpr uint64_t kStorageBytesAFrame = uint64_t(2) << 20;
constexpr uint64_t kFillBytesAFrame = uint64_t(16) << 20;
// How long a play refused room for its picture waits for it before it plays
// without it, where the stills that play hold that room; and where they do
// not, and the room is on its way back (the decodes of stills let go stop
// within a moment).
constexpr double kRoomWait = 1.0;
constexpr double kRoomBackWait = 5.0;
constexpr double kRoomAskEvery = 0.05;

// The path's extension, lower-cased, without its dot: the codec's format name.
std::string stillExtension(const std::filesystem::path& path)
{
    std::string ext = path.extension().string();
    if (!ext.empty() && ext[0] == '.')
        ext.erase(0, 1);
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : char(c); });
    return ext;
}

// The head of the file holds a picture's header: the probe that runs on
// the GL thread reads that much, not the whole file. A header further in
// (a JPEG whose metadata comes first) is looked for in a longer head, then
// in a head longer than any metadata a camera or editor writes. Never the
// whole file: a huge one with no header (or a bogus one) would cost its
// size in memory and its reading in time, at every add and every load.
constexpr size_t kStillHeadBytes[] = {size_t(4) << 10, size_t(256) << 10, size_t(16) << 20};

// False, with the fault logged as `who`'s, when the file cannot be read or
// has no header of `format`.
bool probeStill(const tb::log::Obj& who, const std::filesystem::path& path, const std::string& format,
                StillGeometry& g)
{
    std::vector<uint8_t> bytes;
    for (const size_t head : kStillHeadBytes) {
        if (!readStillFile(path, bytes, head))
            return who.error("Cannot read still file (%s)", path.c_str());
        if (stillGeometry(bytes, format, g))
            return true;
        if (bytes.size() < head)
            break;
    }
    return who.error("Cannot decode size of still");
}

// Why a file named as a still has no picture the stills read: another
// picture format than its name says, none at all, or a header the probe
// does not read. Said at add: a later kind would take the file for a video
// of a frame or two that shows nothing.
std::string stillRefusal(const std::filesystem::path& path, const std::string& format)
{
    constexpr size_t kHead = 32;
    std::vector<uint8_t> head;
    // The codec takes a file's size in 32 bits: a larger one is no still,
    // whatever picture it begins with.
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        uintmax_t(st.st_size) > std::numeric_limits<uint32_t>::max())
        return "its file is larger than a still's may be (4 GiB)";
    if (!readStillFile(path, head, kHead))
        return "it cannot be read";
    if (head.empty())
        return "it is empty";
    std::string kind = otherPictureFormat(head.data(), head.size());
    if (head.size() >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF)
        kind = "JPEG";
    if (head.size() >= 8 && std::memcmp(head.data(), "\x89PNG\r\n\x1a\n", 8) == 0)
        kind = "PNG";
    const std::string named = format == "png" ? "PNG" : "JPEG";
    if (kind.empty())
        return "it holds no " + named + " picture";
    if (kind != named)
        return "its picture is " + kind + ", not the " + named + " its name says";
    if (kind == "JPEG" && readStillFile(path, head, kStillHeadBytes[1])) {
        const std::string unplayed = jpegUnplayedKind(head.data(), head.size());
        if (!unplayed.empty())
            return "its JPEG picture is " + unplayed + ", which the stills do not decode";
    }
    return "its " + named + " picture cannot be decoded (no header the stills read in its first " +
           std::to_string(kStillHeadBytes[std::size(kStillHeadBytes) - 1] >> 20) +
           " MiB: damaged, or of a kind they do not play)";
}

// The depths the codec delivers: grey, grey with alpha or 16-bit grey,
// colour, colour with alpha, and 16-bit colour with and without alpha.
bool knownDepth(int bits)
{
    return bits == 8 || bits == 16 || bits == 24 || bits == 32 || bits == 48 || bits == 64;
}

} // namespace

// --- handler ---

std::unique_ptr<orx::EMedia> Still_EMediaHandler::newMedia() const { return std::make_unique<Still_EMedia>(); }

orx::EMedia* Still_EMediaHandler::OnLoadFile(const std::string& uid, const std::string& path,
                                             const std::string& audioPath, int)
{
    ScopeLog scope(this, "OnLoadFile(%s,%s)", uid.c_str(), path.c_str());
    return loadAs<Still_EMedia>(uid, path, audioPath);
}

bool Still_EMediaHandler::OnGetFileInfo(const std::filesystem::path& path, orx::MediaFileInfo& info)
{
    ScopeLog scope(this, "OnGetFileInfo(%s)", path.c_str());
    const std::string ext = stillExtension(path);
    log("Ext=[%s]", ext.c_str());
    if (ext != "jpg" && ext != "png")
        return refuseOtherPicture(path, info);
    ok("A STILL!");

    StillGeometry g;
    if (!probe(path, ext, g, info.refusal))
        return false;
    log("%dx%d bpp=%d", g.width, g.height, g.bits);
    info.width = g.width;
    info.height = g.height;
    info.bpp = uint8_t(g.bits);
    info.duration = kDuration;
    info.fps = kFrameRate;
    info.decoder = shortName();
    return true;
}

bool Still_EMediaHandler::refuseOtherPicture(const std::filesystem::path& path, orx::MediaFileInfo& info)
{
    // A picture's kind shows in its first bytes; a GIF's count of pictures
    // further in.
    constexpr size_t kHead = 32;
    constexpr size_t kGifHead = size_t(4) << 20;
    std::vector<uint8_t> head;
    if (!readStillFile(path, head, kHead))
        return false;
    if (head.size() >= 3 && head[0] == 'G' && head[1] == 'I' && head[2] == 'F' && !readStillFile(path, head, kGifHead))
        return false;
    std::string kind = otherPictureFormat(head.data(), head.size());
    // A still under a name the stills do not take would be played as a
    // video of a frame or two.
    if (kind.empty() && head.size() >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF)
        kind = "JPEG";
    if (kind.empty() && head.size() >= 8 && std::memcmp(head.data(), "\x89PNG\r\n\x1a\n", 8) == 0)
        kind = "PNG";
    if (kind.empty())
        return false;
    info = orx::MediaFileInfo{};
    info.refusal = "its picture is " + kind + "; stills play JPEG and PNG files named .jpg or .png";
    return error("Still of another format (%s): %s", kind.c_str(), path.c_str());
}

bool Still_EMediaHandler::probe(const std::filesystem::path& path, const std::string& format, StillGeometry& g,
                                std::string& refusal)
{
    {
        std::lock_guard<std::mutex> lock(probedLock);
        const auto it = batch ? probed.find(path.native()) : probed.end();
        if (it != probed.end()) {
            g = it->second;
            return true;
        }
    }
    // A file that cannot be read is read (and its fault logged) again for
    // every cue of it, as outside a batch.
    if (!probeStill(*this, path, format, g)) {
        refusal = stillRefusal(path, format);
        return false;
    }
    // Its header reads well, its picture would not: refused as a file no
    // kind plays is, rather than a cue that shows nothing.
    if (format == "png" ? !pngFileWhole(path) : !jpegFileWhole(path, g)) {
        refusal = "its " + std::string(format == "png" ? "PNG" : "JPEG") + " picture is cut short";
        return error("Still cut short (%s)", path.c_str());
    }
    std::lock_guard<std::mutex> lock(probedLock);
    if (batch)
        probed.emplace(path.native(), g);
    return true;
}

void Still_EMediaHandler::OnLoadsBegin()
{
    std::lock_guard<std::mutex> lock(probedLock);
    batch = true;
}

void Still_EMediaHandler::OnLoadsEnd()
{
    std::lock_guard<std::mutex> lock(probedLock);
    batch = false;
    probed = {};
}

bool Still_EMediaHandler::OnGLStart()
{
    ScopeLog scope(this, "OnGLStart()");
    makeQuadArrays();
    GLint side = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &side);
    max_texture_size = side;
    programs["norm"] = orx::norm::createProgram();
    std::lock_guard<std::mutex> lock(loader->lock);
    loader->handle = plat::GLContext::currentShareHandle();
    return true;
}

void Still_EMediaHandler::OnGLFinish()
{
    ScopeLog scope(this, "OnGLFinish()");
    std::lock_guard<std::mutex> lock(loader->lock);
    loader->handle = {};
}

tb::glsl::Program* Still_EMediaHandler::normProgram() const
{
    const auto it = programs.find("norm");
    return it == programs.end() ? nullptr : it->second;
}

// --- media: the picture ---

bool Still_EMedia::OnCreate()
{
    if (!handler)
        return false;
    tracksPicture = true;
    drawsOnAnyContext = true;
    owner = static_cast<Still_EMediaHandler*>(handler);
    format = stillExtension(path);
    if (format.empty())
        return false;
    // The probe that found this handler read the header; the file itself is
    // read by a decode's thread, which fails should it have changed since.
    StillGeometry g{info.width, info.height, info.bpp};
    if ((g.width <= 0 || g.height <= 0) && !probeStill(*this, path, format, g))
        return false;
    // JPEG has no alpha; a PNG of three channels has none either.
    picture_opaque = format == "jpg" || g.bits == 24;

    // Checked before anything is sized from the header: a picture the
    // context cannot hold as one texture would be decoded for nothing.
    const int maxSide = owner->max_texture_size;
    if (g.width <= 0 || g.height <= 0 || uint64_t(g.width) * uint64_t(g.height) > kStillMaxPixels ||
        (maxSide > 0 && (g.width > maxSide || g.height > maxSide)))
        return error("Still too large (%dx%d)", g.width, g.height);
    if (!knownDepth(g.bits))
        return error("Cannot decode still");
    picture_width = g.width;
    picture_height = g.height;
    file_bits = g.bits;
    pixel_bits = std::min(g.bits, 32);
    tile_side = owner->tile_side;
    decoders = owner->decoders;
    StillDecode sized;
    sized.width = g.width;
    sized.height = g.height;
    pixels_size = size_t(sized.keptBytes());
    return true;
}

void Still_EMedia::startPicture(bool mayStop)
{
    // A picture refused for want of room is asked for again: each frame
    // while a play or a preparation wants it, and by the next play.
    if (decode || pixels || (picture_ready && !refused_room && !picture_failed))
        return;
    if (unshowable) {
        picture_ready = true;
        sayNotShown("its picture is larger than the GL driver's textures");
        return;
    }
    auto job = std::make_shared<StillDecode>();
    job->path = path;
    job->format = format;
    job->width = picture_width;
    job->height = picture_height;
    job->bits = file_bits;
    job->tile_side = tile_side;
    job->max_side = owner ? owner->max_texture_size.load() : 0;
    job->loader = owner ? owner->loader : nullptr;
    // A few huge pictures would otherwise take all the memory there is.
    const uint64_t need = job->peakBytes();
    // Stills that no longer play, fade or come next give their room back
    // first: their own ticks would, but maybe only after this one.
    if (!job->reservation.take(need) && !(giveBackRoom(need, mayStop) && job->reservation.take(need))) {
        refuseRoom(need);
        return;
    }
    if (refused_room)
        log("Still (%s) has room now", path.c_str());
    picture_ready = false;
    picture_failed = false;
    refused_room = false;
    if (!decoders || !decoders->decode(job)) {
        error("Cannot start the decode of still (%s)", path.c_str());
        picture_ready = true;
        sayNotShown("its decode cannot start");
        return;
    }
    decode = std::move(job);
    planTilesAhead();
    // Ticked until the picture is on its textures.
    wake();
}

void Still_EMedia::refuseRoom(uint64_t need)
{
    if (!refused_room) {
        StillBudget& budget = StillBudget::process();
        const uint64_t used = budget.used();
        const uint64_t limit = budget.limit();
        error("Still refused (%s): its %dx%d picture needs %llu bytes; %llu of the %llu bytes for still "
              "pictures are left",
              path.c_str(), picture_width, picture_height, static_cast<unsigned long long>(need),
              static_cast<unsigned long long>(used < limit ? limit - used : 0),
              static_cast<unsigned long long>(limit));
        refused_room = true;
        refused_at = tb::syo::clockSeconds();
    }
    if (picture_ready || !isRunning())
        return;
    // The room of a still let go of mid-decode comes back a moment later,
    // once its decode has stopped: a play waits that long, the engine
    // keeping what it showed, before it plays without its picture. Where
    // the stills that play do not hold the room it needs, it is on its way
    // back, and waited for longer.
    const uint64_t limit = StillBudget::process().limit();
    const uint64_t playing = heldByPlaying();
    const bool tooLarge = need > limit;
    const bool held = tooLarge || limit - std::min(limit, playing) < need;
    if (tb::syo::clockSeconds() - refused_at < (held ? kRoomWait : kRoomBackWait))
        return;
    picture_ready = true;
    // Its clock waits for the picture, which comes should room come back.
    clock_waits = !tooLarge;
    pictureChanged();
    said_room = sayNotShown(tooLarge ? "its picture needs more than the whole room for still pictures"
                            : held   ? "the pictures of the stills playing leave no room for it"
                                     : "the room for its picture has not been given back yet");
}

std::string Still_EMedia::sayNotShown(const std::string& why)
{
    // Said where the operator looks, as a file that cannot be opened is: a
    // play that shows nothing would otherwise go unsaid.
    if (!isRunning())
        return {};
    std::string text = "Cannot show the still " + path + ": " + why;
    PostEvent(orx::msg_cb_media_fault, uid, path, text, 0);
    return text;
}

void Still_EMedia::unsayRoom()
{
    if (said_room.empty())
        return;
    PostEvent(orx::msg_cb_media_fault, uid, path, said_room, orx::kMediaFaultOver);
    said_room.clear();
}

uint64_t Still_EMedia::heldByPlaying() const
{
    uint64_t held = 0;
    for (size_t i = 0; owner && i < owner->GetMediaCount(); ++i) {
        const auto* other = static_cast<const Still_EMedia*>(owner->GetMedia(i));
        if (other && other != this && (other->isRunning() || other->fading_out != 0))
            held += other->heldBytes();
    }
    return held;
}

bool Still_EMedia::giveBackRoom(uint64_t need, bool mayStop)
{
    bool given = false;
    // The bytes of stills let go of now, which come back once their decodes
    // stop, and of those that would give way to this one.
    uint64_t coming = 0;
    uint64_t yieldable = 0;
    std::vector<Still_EMedia*> yielding;
    for (size_t i = 0; owner && i < owner->GetMediaCount(); ++i) {
        auto* other = static_cast<Still_EMedia*>(owner->GetMedia(i));
        const uint64_t held = other && other != this ? other->heldBytes() : 0;
        if (held == 0)
            continue;
        if (!other->pictureWanted()) {
            coming += held;
            other->releasePicture();
            given = true;
        } else if (isRunning() && other->givesWayTo(*this, mayStop)) {
            yieldable += held;
            yielding.push_back(other);
        }
    }
    // Those wanted give way only where that makes the room: a still that
    // comes next would decode again for nothing, and one crossfading out
    // would leave the screen for nothing.
    const StillBudget& budget = StillBudget::process();
    const uint64_t used = budget.used();
    const uint64_t free = used < budget.limit() ? budget.limit() - used : 0;
    if (yielding.empty() || free + coming + yieldable < need)
        return given;
    for (Still_EMedia* other : yielding)
        other->givePictureTo(*this);
    return true;
}

bool Still_EMedia::givesWayTo(const Still_EMedia& asker, bool mayStop) const
{
    // One that only comes next plays later, if at all.
    if (!isRunning() && fading_out == 0)
        return prepared;
    // One crossfading into it cannot show beside it: it is leaving.
    return mayStop && fading_out != 0 && crossfadeInto() == &asker;
}

void Still_EMedia::givePictureTo(Still_EMedia& asker)
{
    if (fading_out != 0) {
        // The outputs hold the picture they show until the one coming in is
        // up; it comes in then at its full level, as after a cut, since the
        // two cannot be mixed.
        log("Still (%s) gives its room to the still it crossfades into (%s)", path.c_str(), asker.path.c_str());
        stopNow();
        asker.skipFadeIn();
    } else {
        log("Still (%s), which comes next, gives its room to the still that plays (%s)", path.c_str(),
            asker.path.c_str());
    }
    releasePicture();
}

void Still_EMedia::planTilesAhead()
{
    // A grey picture's tiles wait for its decode, which widens it.
    if (file_bits < 24)
        return;
    std::vector<StillTile> grid = stillTileGrid(picture_width, picture_height, tile_side);
    // A picture of more tiles has them made on the decode's thread.
    if (grid.empty() || grid.size() > size_t(kStillLoaderTiles))
        return;
    // The textures stand beside the decode's pixels until they are filled.
    if (!ahead_reservation.take(stillTileBytes(grid, stillTileBorder(grid.size()))))
        return;
    tiles = std::move(grid);
}

void Still_EMedia::makeTilesAhead()
{
    uint64_t made = 0;
    while (textures.size() < tiles.size() && made < kStorageBytesAFrame) {
        const StillTile& tile = tiles[textures.size()];
        orx::GLTexture storage;
        // A tile without storage is made whole once the pixels are there.
        if (!makeStillTileStorage(tile, tileBorder(), storage))
            return;
        textures.push_back(storage);
        made += stillTileBytes(tile, tileBorder());
    }
}

void Still_EMedia::dropTilesAhead()
{
    releaseTextures();
    tiles.clear();
    ahead_reservation.reset();
}

void Still_EMedia::prepare(bool ahead)
{
    prepared = ahead;
    if (ahead)
        startPicture(true);
    else
        wake(); // a picture no one wants any more goes at the next tick
}

bool Still_EMedia::busyAtRest() const
{
    const bool held = picture_ready || !textures.empty();
    return decode || pixels || (held && !prepared);
}

bool Still_EMedia::OnGLStart(const orx::MediaTick*)
{
    GLint maxSide = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSide);
    if (picture_width > maxSide || picture_height > maxSide) {
        error("Still too large (%dx%d)", picture_width, picture_height);
        unshowable = true;
        dropPicture();
    }
    return true;
}

bool Still_EMedia::OnGLUpdate(const orx::MediaTick*)
{
    if (!pictureWanted()) {
        releasePicture();
        return true;
    }
    // Not every frame: each ask looks at every still of the handler.
    if (refused_room && tb::syo::clockSeconds() >= room_asked_at + kRoomAskEvery) {
        room_asked_at = tb::syo::clockSeconds();
        startPicture(true);
    }
    if (!picture_ready) {
        if (!pixels)
            takeDecoded();
        if (pixels)
            uploadTiles();
        else if (decode)
            makeTilesAhead();
        // The picture shows from the frame it is all on its textures (or is
        // known to show nothing); until then the still draws nothing.
        if (picture_ready)
            pictureChanged();
    }
    if (look_due && !pictureIsTheFiles())
        return true;
    if (picture_ready && play_state.load() == kStarting) {
        if (picture_failed)
            nudgeWorker(); // which ends the play
        else if (!output_opening)
            startWithPicture();
    }
    // A play that went on without its picture has its time from the frame
    // the picture is up (or is known to show nothing else).
    if (picture_ready && !refused_room && clock_waits.load()) {
        play_origin = tb::syo::clockSeconds() - time;
        clock_waits = false;
        unsayRoom();
        nudgeWorker();
    }
    return true;
}

void Still_EMedia::startWithPicture()
{
    // The play starts in this frame rather than at its worker's next turn,
    // which would come after this frame was drawn without the picture. The
    // clock starts with the picture (or from a seek made meanwhile); a stop
    // that came first wins.
    play_origin = tb::syo::clockSeconds() - time;
    uint8_t starting = kStarting;
    if (!play_state.compare_exchange_strong(starting, kPlaying))
        return;
    // The worker reports the start.
    nudgeWorker();
}

void Still_EMedia::takeDecoded()
{
    if (!decode)
        return;
    const int state = decode->state.load(std::memory_order_acquire);
    if (state == StillDecode::kRunning)
        return;
    if (state != StillDecode::kDone) {
        const std::string why = decode->file_too_large ? "its picture takes more bytes in the file than its pixels decoded"
                                : decode->failure.empty() ? "its picture cannot be decoded"
                                                          : decode->failure;
        error("Cannot decode still (%s): %s", path.c_str(), why.c_str());
        dropTilesAhead();
        dropPicture();
        picture_failed = true;
        sayNotShown(why);
        return;
    }
    if (decode->resized)
        takeNewGeometry();
    picture_file = decode->file;
    pixels = std::move(decode->pixels);
    pixel_bits = decode->pixel_bits;
    reservation = std::move(decode->reservation);
    upload_tile = 0;
    if (!decode->textures.empty()) {
        // The decode's thread made the textures; they hold the picture.
        dropTilesAhead();
        tiles = std::move(decode->tiles);
        textures = std::move(decode->textures);
        upload_tile = tiles.size();
        decode.reset();
        picture_ready = true;
        return;
    }
    decode.reset();
    // Grey samples the decode could not widen have no texture, nor has any
    // picture before the handler's GL side started (no context holds one):
    // the still shows nothing.
    if (pixel_bits == 8 || pixel_bits == 16 || owner->max_texture_size.load() == 0) {
        dropTilesAhead();
        dropPicture();
        return;
    }
    if (tiles.empty())
        tiles = stillTileGrid(picture_width, picture_height, tile_side);
    if (tiles.empty())
        dropPicture();
}

void Still_EMedia::takeNewGeometry()
{
    log("Still (%s) changed on disk: %dx%d bpp=%d, was %dx%d bpp=%d", path.c_str(), decode->width, decode->height,
        decode->bits, picture_width, picture_height, file_bits);
    // Tiles made for the old size while it decoded do not fit it.
    dropTilesAhead();
    picture_width = decode->width;
    picture_height = decode->height;
    file_bits = decode->bits;
    picture_opaque = format == "jpg" || file_bits == 24;
    info.width = picture_width;
    info.height = picture_height;
    info.bpp = uint8_t(file_bits);
    pixels_size = size_t(decode->keptBytes());
}

void Still_EMedia::uploadTiles()
{
    // A picture of many tiles is here only because the decode's thread could
    // not make them: each tile's storage is made in a frame of its own, so
    // that no frame has the driver make more than one.
    const bool few = tiles.size() <= size_t(kStillLoaderTiles);
    uint64_t made = 0;
    uint64_t filled = 0;
    do {
        const uint64_t bytes = stillTileBytes(tiles[upload_tile], tileBorder());
        (upload_tile < textures.size() ? filled : made) += bytes;
        uploadTile();
    } while (few && pixels && made < kStorageBytesAFrame && filled < kFillBytesAFrame);
}

void Still_EMedia::uploadTile()
{
    // Filled where its storage was made while the picture decoded, made
    // whole otherwise.
    const bool madeAhead = upload_tile < textures.size();
    orx::GLTexture fresh;
    orx::GLTexture& made = madeAhead ? textures[upload_tile] : fresh;
    const StillPixels picture{pixels.get(), picture_width, picture_height, pixel_bits};
    if (!makeStillTileTexture(picture, tiles[upload_tile], tileBorder(), tile_scratch, made)) {
        releaseTextures();
        dropPicture();
        return;
    }
    if (!madeAhead)
        textures.push_back(made);
    if (++upload_tile < tiles.size())
        return;
    // The textures hold the picture now; the decode's reservation stays for
    // them.
    releasePixels();
    ahead_reservation.reset();
    tile_scratch = {};
    picture_ready = true;
}

void Still_EMedia::releaseTextures()
{
    for (orx::GLTexture& t : textures)
        t.release();
    textures.clear();
}

void Still_EMedia::dropPicture()
{
    if (decode) {
        std::lock_guard<std::mutex> lock(decode->handoff);
        decode->abandoned = true;
        // Textures made for the still and not taken are the GL thread's to
        // release; without its context they go with the context.
        if (decode->state.load(std::memory_order_acquire) == StillDecode::kDone &&
            plat::GLContext::currentIdentity())
            for (orx::GLTexture& t : decode->textures)
                t.release();
        decode->textures.clear();
    }
    decode.reset();
    releasePixels();
    if (textures.empty()) {
        reservation.reset();
        ahead_reservation.reset();
    }
    picture_ready = true;
}

void Still_EMedia::releasePixels()
{
    if (decoders)
        decoders->freeLater(std::move(pixels), pixels_size);
    pixels.reset();
}

void Still_EMedia::releasePicture()
{
    releaseTextures();
    dropPicture();
    tiles.clear();
    upload_tile = 0;
    tile_scratch = {};
    reservation.reset();
    ahead_reservation.reset();
    picture_ready = false;
    refused_room = false;
    unsayRoom();
}

bool Still_EMedia::OnGLFinish(const orx::MediaTick*)
{
    releasePicture();
    return true;
}

} // namespace mh
