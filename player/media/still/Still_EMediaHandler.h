// Still pictures (JPEG and PNG files) played as timed media. The file's
// header is read and its size checked when the object is made; a still at
// rest holds nothing more. Asked to play (or to be ready to, as the next
// cue), its picture is decoded through the kit's in-memory image codec on
// one of the handler's few decode threads, and once it neither plays nor is
// expected to, its pixels and textures go again.
// Its grid of tile textures is made there too for a picture of many tiles,
// through a context that shares them with the GL thread's. Otherwise the GL
// thread makes the tiles' textures while the picture decodes and fills them
// once the pixels are there, as many in a frame as its share of the frame
// allows, so that none of it holds the frames up for long. A play counts as
// starting until the whole picture is on the textures, so the engine keeps
// what it showed until the still can draw; it plays from the frame the
// picture is complete.
// Playing is a clock: a play worker keeps the media time, reports the start
// and the end, and drives the overlay audio, for the still's duration (10 s
// unless the cue's length changes it).
#pragma once
#include "media/EMedia.h"
#include "media/EMediaHandler.h"
#include "gl/GLTexture.h"
#include "media/still/StillPicture.h"
#include "media/still/StillTiles.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace tb::glsl {
class Program;
}

namespace mh {

class Still_EMediaHandler;

class Still_EMedia : public orx::EMedia {
public:
    const char* logObjName() const override { return "Still_EMedia"; }

    // Checks the picture's size as probed; decodes nothing yet.
    bool OnCreate() override;
    // Leaves a decode under way to end on its own.
    bool OnDestroy() override;
    bool OnGLStart(const orx::MediaTick* tick) override;
    // Makes the tiles' textures while the picture decodes, takes the decoded
    // picture and fills them; lets the picture go once it is no longer
    // wanted.
    bool OnGLUpdate(const orx::MediaTick* tick) override;
    // While its picture is on its way, or held with no one wanting it, it
    // takes ticks.
    bool busyAtRest() const override;
    // Once its picture is on its textures a playing still shows it unchanged
    // to the end: its worker's end event, and every change of its clock,
    // reach the engine without a frame.
    // A play refused room for its picture asks for it again every frame.
    // So does a play that waits for the look at its file.
    bool needsFrames() const override { return !picture_ready || refused_room || look_due; }
    void prepare(bool ahead) override;
    // Its decode reads no more than its picture needs, and shows it however
    // long a huge picture takes on a slow machine; a play refused room for
    // it plays on without it.
    bool startNeverGivenUp() const override { return true; }
    // The texture goes on the GL thread while the context is current; the
    // object itself may be freed later without it.
    bool OnGLFinish(const orx::MediaTick* tick) override;
    // The picture's texture once it is all on it; 0 before, and always for a
    // picture in several tiles, which no one texture holds.
    unsigned GetTexture() const override
    {
        return onTextures() && textures.size() == 1 ? textures.front().name : 0;
    }
    bool OnGLDraw(const float* mvp, const float* color, float x, float y, float w, float h, int drawFlags) override;
    bool OnPlay() override;
    // Asks the worker to leave; never waits for it.
    bool OnStop() override;
    bool OnPause(bool pause) override;
    void Seek(double seconds) override;
    // Read off the clock while it plays: the worker only wakes to act.
    double GetTime() const override;
    double GetAudioLevel() const override { return audio_level; }
    bool SetDuration(double seconds) override;
    double GetDuration() const override { return duration; }

    // Decoded and on the texture, or known to show nothing (a grey, broken
    // or refused picture), for the play or preparation under way. Written by
    // the GL thread.
    bool pictureReady() const { return picture_ready; }
    // GL thread: the bytes of the process budget this still holds now, for
    // its decode, its pixels and its textures.
    uint64_t heldBytes() const
    {
        return reservation.held() + ahead_reservation.held() + (decode ? decode->reservation.held() : 0);
    }
    // The decode has not ended yet.
    bool decodePending() const
    {
        return decode && decode->state.load(std::memory_order_acquire) == StillDecode::kRunning;
    }

    Still_EMediaHandler* owner = nullptr;
    // The handler's decode threads, held so that they outlive this
    // object's decode; set by OnCreate.
    std::shared_ptr<StillDecoders> decoders;
    // GL thread: the picture's tiles, and their textures as far as made.
    std::vector<StillTile> tiles;
    std::vector<orx::GLTexture> textures;
    // The tile side the picture is cut into, the handler's at creation.
    int tile_side = kStillTileSide;
    // The decode under way, or done and not yet taken; GL thread.
    std::shared_ptr<StillDecode> decode;
    // The decoded picture while it is uploaded (StillDecode::pixels); GL
    // thread, freed once it is all on the texture.
    std::unique_ptr<uint8_t[]> pixels;
    size_t upload_tile = 0;             // GL thread: tiles uploaded
    // GL thread: the bytes of tile textures made before the pixels came,
    // held beside the decode's own until the textures hold the picture.
    StillReservation ahead_reservation;
    // GL thread: the tile on its way to its texture, with its border, as
    // B, G, R, A; made once, at the first tile's size.
    std::vector<uint8_t> tile_scratch;
    // The picture's share of the budget once it is taken from the decode:
    // held for its pixels, then for its texture.
    StillReservation reservation;
    size_t pixels_size = 0;             // bytes of the decoded picture
    int pixel_bits = 0;                 // bits per pixel of the decoded picture
    int picture_width = 0;
    int picture_height = 0;
    int file_bits = 0;                  // bits per pixel, as the file's header gives them
    std::string format;                 // the codec's format name
    std::atomic<double> paused_time{0}; // media time when the last pause began
    // The play goes on without its picture, which found no room: its clock
    // holds (at 0, or where a seek put it) until the picture is up, so that
    // a still whose room comes late still shows for its whole length.
    std::atomic<bool> clock_waits{false};
    // The play's worker is opening the output of its sound: the play
    // starts, picture and sound together, once it is open.
    std::atomic<bool> output_opening{false};

private:
    void playWorker();
    // The worker: looks at the file for a play whose picture was read
    // before it, and tells the GL thread what it found.
    void lookAtFile();
    // GL thread: once the worker's look and the picture are both there, a
    // picture read from what the file no longer is goes, and the file is
    // read again for the play; false while the play still waits for
    // either.
    bool pictureIsTheFiles();
    // GL thread: the worker's look found the file the picture was read
    // from, as it was (or the picture is no read of it); logged if not.
    bool lookFindsThePicture();
    // The worker: waits until the picture can draw or the play is given up;
    // true when the play goes on.
    bool waitForPicture();
    // GL thread: a play, or one expected, wants the picture.
    bool pictureWanted() const { return isRunning() || fading_out != 0 || prepared; }
    // GL thread: starts the decode unless the picture is held or on its way.
    // `mayStop`: stills crossfading into this one may be stopped for its
    // room (not while one of them is starting this play).
    void startPicture(bool mayStop);
    // GL thread: the budget has no room for the `need` bytes of the
    // picture; a play waits a moment for room, then plays without it.
    void refuseRoom(uint64_t need);
    // GL thread: a play that will show nothing says why in the system
    // message; the text said, empty when nothing was.
    std::string sayNotShown(const std::string& why);
    // GL thread: the message that the picture found no room, said by this
    // play, no longer holds.
    void unsayRoom();
    // GL thread: the other stills of the handler that no longer want their
    // picture let it go. For a still that plays, those that only come next,
    // and those crossfading into it (`mayStop`), give theirs too where
    // that makes room for the `need` bytes: the picture the show goes to
    // comes first. True when one let go.
    bool giveBackRoom(uint64_t need, bool mayStop);
    // GL thread: this still gives its room to `asker`, which plays, where
    // it must (see giveBackRoom).
    bool givesWayTo(const Still_EMedia& asker, bool mayStop) const;
    void givePictureTo(Still_EMedia& asker);
    // GL thread: the bytes the stills that play or fade, other than this
    // one, hold.
    uint64_t heldByPlaying() const;
    // GL thread: gives back the pixels, textures and bytes of the picture,
    // and drops a decode under way.
    void releasePicture();
    // GL thread: takes the decode's result once it has ended.
    void takeDecoded();
    // GL thread: the finished decode found the file replaced by a picture
    // of another geometry, which the still takes as its own.
    void takeNewGeometry();
    // GL thread: a picture the GL thread is to upload has its tiles'
    // textures made while it decodes, where the budget holds them too.
    void planTilesAhead();
    // GL thread: makes the next tiles' textures without their texels while
    // the decode runs, as many as a frame's share allows.
    void makeTilesAhead();
    // GL thread: fills the next tiles from the pixels, as many as a frame's
    // share allows (at least one); a picture of many tiles, which the
    // decode's thread was to make, goes up one tile a frame.
    void uploadTiles();
    void uploadTile();
    // GL thread: the picture can draw (or is known to show nothing); a play
    // waiting for it plays from this frame on.
    void startWithPicture();
    int tileBorder() const { return stillTileBorder(tiles.size()); }
    // GL thread: lets go of tiles made for a picture that will not come.
    void dropTilesAhead();
    // GL thread: nothing more is to come of the picture.
    void dropPicture();
    // GL thread: frees the decoded picture, a large one on a decode thread.
    void releasePixels();
    void releaseTextures();
    // The whole picture is on its textures.
    bool onTextures() const { return picture_ready && !tiles.empty() && upload_tile == tiles.size(); }

    std::atomic<bool> picture_ready{false};
    // The last decode failed: the file went bad since it was added. A play
    // then ends before it starts, as at its last frame, so that the show
    // goes on to the next cue while the outputs keep what they showed; the
    // next play or preparation tries the file again.
    std::atomic<bool> picture_failed{false};
    // GL thread: the engine expects this still to play soon.
    bool prepared = false;
    // GL thread: the picture was refused for want of room in the budget,
    // first at `refused_at` (clock seconds); asked for again every frame
    // while it is wanted.
    bool refused_room = false;
    double refused_at = 0;
    double room_asked_at = 0;
    // GL thread: the "no room" message this play said, until it no longer
    // holds.
    std::string said_room;
    // GL thread: the context cannot hold the picture; it never decodes.
    bool unshowable = false;
    // GL thread: the file the picture held (or on its way) was read from,
    // as it was then.
    orx::FileIdentity picture_file;
    // GL thread: the play started with a picture read before it (made
    // ready ahead, or kept from an earlier play), and starts only once the
    // file is known to be what it read: a file changed since is read anew.
    bool look_due = false;
    // GL thread: when a play that showed the picture was stopped (clock
    // seconds), until the next play; -1 otherwise. Its worker looks at the
    // file as it leaves, for a play again right after.
    double stopped_on_show = -1;
    // The worker's look at the file for that play: asked by the GL thread,
    // then seen, with what it found (written before `file_look` says seen).
    enum FileLook : int { kNoLook, kLookAsked, kLookSeen };
    std::atomic<int> file_look{kNoLook};
    orx::FileIdentity looked_file;
    std::string looked_why; // why the path names no regular file; empty: it does
    double looked_at = 0;   // clock seconds of the look
};

class Still_EMediaHandler : public orx::EMediaHandler {
public:
    const char* logObjName() const override { return "Still_EMediaHandler"; }
    const char* shortName() const override { return "Still"; }
    const char* displayName() const override { return "Still"; }

    bool OnCreate() override { return true; }
    std::unique_ptr<orx::EMedia> newMedia() const override;
    orx::EMedia* OnLoadFile(const std::string& uid, const std::string& path, const std::string& audioPath,
                            int reserved) override;
    bool OnGetFileInfo(const std::filesystem::path& path, orx::MediaFileInfo& info) override;
    bool OnGLStart() override;
    void OnGLFinish() override;
    void OnLoadsBegin() override;
    void OnLoadsEnd() override;
    size_t GetMediaCount() const override { return mediaCount(); }
    orx::EMedia* GetMedia(size_t index) const override { return mediaAt(index); }

    // The program "norm" (the tiled variant); null before the GL side started.
    tb::glsl::Program* normProgram() const;

    // The context's largest texture side, known once the GL side started
    // (0 before); a picture larger than that is refused before its pixels
    // are allocated.
    std::atomic<int> max_texture_size{0};
    // The GL thread's context for the decode threads' own contexts, shared
    // from the GL start to the GL finish.
    const std::shared_ptr<StillLoaderShare> loader = std::make_shared<StillLoaderShare>();
    // The decode threads of every still of this handler; each still holds
    // them too, so the threads end after the last of them.
    const std::shared_ptr<StillDecoders> decoders = std::make_shared<StillDecoders>();
    // The tile side of the stills made from now on; only a test changes it.
    int tile_side = kStillTileSide;

private:
    // The file's geometry from its header, or as read for an earlier cue
    // of the same file in this batch of loads; false as probeStill.
    // A PNG cut short is refused, its reason in `refusal`.
    bool probe(const std::filesystem::path& path, const std::string& format, StillGeometry& g,
               std::string& refusal);
    // False, always: a picture of a format the stills do not play (or a
    // JPEG or PNG by another name) has its refusal in `info`, which ends
    // the search for a kind that plays it.
    bool refuseOtherPicture(const std::filesystem::path& path, orx::MediaFileInfo& info);

    // While a batch of loads runs, the geometry of each file probed: a show
    // of many cues of one picture reads its header once, not per cue.
    // Probes run on any thread; `probedLock` is a leaf.
    std::mutex probedLock;
    bool batch = false;                                        // guarded by probedLock
    std::unordered_map<std::string, StillGeometry> probed;     // guarded by probedLock
};

} // namespace mh
