// What every caller of the show host needs: the show state with its lock,
// the log its lines go out under, the message ring, the project save and
// the folders the show lives in. The engine is the one host; the route
// tests use a fake, so the routes never need the whole engine. Each
// caller's part (PlaylistHost, ProjectHost, SystemHost, InfoHost) builds
// on this one.
#pragma once
#include "engine/ShowState.h"
#include "tb/log.h"

#include <cstdint>
#include <filesystem>
#include <string>

namespace orx {

class ShowAccess {
public:
    // The show state; its mutex is the show lock.
    virtual ShowState& showState() = 0;
    // The object the routes' log lines go out under.
    virtual const tb::log::Obj& showLog() const = 0;

    // Any thread. False, and the message is lost, when the ring is full.
    virtual bool postMsg(int code, std::string uid, std::string path, std::string par, int iPar0, int iPar1) = 0;
    // Any thread: how many messages the full ring has refused so far.
    virtual uint64_t refusedMessages() const { return 0; }
    // Without the show lock: waits until a project file that holds the show
    // as it stands now is written (edits of other threads meanwhile are
    // written with it); false, with a system message for the info clients,
    // when it could not be written, and `why` (when given) naming the file
    // and the reason.
    virtual bool saveProject(std::string* why = nullptr) = 0;
    // Without the show lock: the next `count` uids an edit draws under the
    // lock come from memory, so that the uid file is not written while it
    // is held (the frame loop waits for it).
    virtual void reserveUids(uint64_t count) { (void)count; }
    // Without the show lock: reads the calibration file of the target
    // `path` for the LoadCal an edit posts next, so that the GL thread
    // opens the calibration without waiting on the disk.
    virtual void readCalibrationFile(const std::string& path) { (void)path; }

    // Constant after start: the data folder, and the folder of the project
    // file that start-up opens.
    virtual std::filesystem::path showDataFolder() const = 0;
    virtual std::filesystem::path projectFileFolder() const = 0;

protected:
    ~ShowAccess() = default;
};

} // namespace orx
