// Calibrations: where the output windows lie on the desktop and how the
// composed frame is drawn into each of them. A calibration is opened from a
// path by the first handler that accepts it (ECalHandler.h) and lives on
// the engine's GL thread.
#pragma once
#include "cal/CalFileCopies.h"
#include "cal/WatchedState.h"
#include "tb/log.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace orx {

class ECalHandler;
class CalHost;
class CalFileCopy;

// What a handler reports about a path before it opens it.
struct CalFileInfo {
    int32_t outputs = 0; // outputs the calibration will drive; 0 when unknown
};

// GL thread only, except the three atomic state bytes, which other threads
// may read (and which OnStop of a kind may wait on). The state bytes change
// only by exchange, or and and, never by a read-modify-write of their own.
class ECal : public tb::log::Obj {
public:
    // Bits of `flags`.
    static constexpr uint8_t kLoaded = 1;
    static constexpr uint8_t kGLStarted = 2;
    // Values of `playState`.
    static constexpr uint8_t kStopped = 0;
    static constexpr uint8_t kStarting = 1;
    static constexpr uint8_t kPlaying = 2;
    static constexpr uint8_t kStopAsked = 3;
    // Values of `closeState`.
    static constexpr uint8_t kOpen = 0;
    static constexpr uint8_t kCloseAsked = 1;
    static constexpr uint8_t kClosed = 2;
    // Longest `fname` and `ext`; longer parts of a path are cut, which
    // changes nothing else: a calibration is known by its whole `path`.
    static constexpr size_t kMaxNamePart = 255;

    ECal() = default;
    ECal(const ECal&) = delete;
    ECal& operator=(const ECal&) = delete;

    const char* logObjName() const override { return "ECal"; }

    // Kinds override these; the base does nothing and reports failure,
    // except draw, which has nothing to draw and so succeeds.
    virtual ~ECal();
    virtual bool OnCreate() { return false; }
    virtual bool OnDestroy() { return false; }
    virtual bool OnGLStart() { return false; }
    virtual bool step(double t)
    {
        (void)t;
        return false;
    }
    virtual bool OnGLFinish() { return false; }
    virtual void* reserved() { return nullptr; }
    // `mvp`: 16 floats, column-major as the GL uniform takes them; `color`:
    // RGBA. The rectangle is in the output's pixels; `reserved` is always 0.
    virtual bool draw(const float* mvp, const float* color, float x, float y, float w, float h, int32_t reserved,
                      uint32_t texture, int32_t outputIndex, uint32_t vertexArray);
    // Whether draw does nothing but stretch the whole frame over the
    // rectangle it is given: an output may then draw the frame's picture
    // there itself.
    virtual bool drawsWholeFrame() const { return false; }
    virtual bool OnPlay() { return false; }
    virtual bool OnStop() { return false; }
    virtual const char* getShortName() const { return "ECal"; }
    // Whether the calibration places its outputs by the displays as they
    // are when it plays: the engine plays it again when they change.
    virtual bool followsDisplays() const { return false; }

    // Called by a handler's OnLoadFile on the calibration it just made.
    // `info` may be null.
    bool Create(ECalHandler* handler, const std::string& uid, const std::string& path, const CalFileInfo* info);
    // The calibration's part of its handler's frame step: the close work,
    // the GL start (retried every frame until it succeeds), then `step`.
    bool gl_OnIterate(double t);
    // GL thread, a GL context current: the GL start, unless it is done, or
    // the calibration is not loaded or is closing. Whether it is started.
    bool glStart();
    // What the PlayCal message does to the calibration: the play clock
    // starts now, then the kind places its outputs. OnPlay's result.
    bool play();

    // What the kind reads for the file of `path` while it holds the result:
    // the copy read for its opening (see CalFileCopies.h), else the path
    // itself.
    CalFileCopy::Reading fileToRead() const;

    std::string uid;   // "m" and the manager's counter
    std::string path;  // what it was opened from; its identity
    // The copy of the file read for its opening, until its GL start has
    // read it; null when none was.
    std::shared_ptr<const CalFileCopy> file;
    std::string fname; // last component of `path` without its extension
    std::string ext;   // extension of the last component, with its "."
    double playStart = 0.0; // steady-clock seconds
    double elapsed = 0.0;   // seconds since playStart while playing, else 0
    ECalHandler* handler = nullptr;
    CalHost* engine = nullptr; // the handler's host
    std::atomic<uint8_t> flags{0};
    WatchedState playState{kStopped}; // OnStop of a kind waits on it
    std::atomic<uint8_t> closeState{kOpen};
    int32_t outputCount = 0;
    // Why the last OnCreate or OnPlay failed, in words for the operator
    // ("the display DISPLAY2 is not there"); empty when the kind does not
    // say.
    std::string problem;

protected:
    // What the kinds that drive the outputs "out0", "out1"... share.
    // Closes outN from `first` to the highest a calibration drives, up to the
    // first that is not open, and asks for the closed ones' windows to go.
    void closeOutputsFrom(int first);
    // Stretches the composed frame over the rectangle, aspect ratio ignored,
    // rows flipped (the composition's rows run bottom-up), with the
    // handler's "draw" program; false when the handler has none.
    bool drawFrame(const float* mvp, const float* color, float x, float y, float w, float h, uint32_t texture,
                   uint32_t vertexArray);
    // OnStop's wait: asks a play under way to stop and gives it up to a
    // second to notice; false when it did not.
    bool stopPlay();
};

} // namespace orx
