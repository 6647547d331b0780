// What the project, file-system, thumbnail, upload and file transfer routes
// ask of the show beyond its state: the project file's save and load, the
// system message, thumbnails, the desktop's displays and the calibrations'
// places.
#pragma once
#include "engine/ShowAccess.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace orx {

class ProjectHost : public virtual ShowAccess {
public:
    // Without the show lock: writes the project to `file` (empty: its
    // current file), then records `file` as the configuration's last
    // project and writes the configuration. False when the project file
    // could not be written, with `why` (when given) naming it and the reason.
    virtual bool saveProjectAs(const std::filesystem::path& file, std::string* why = nullptr) = 0;
    // Without the show lock: reads the project file whole, opens its cues'
    // media and posts its load to the GL thread, which then replaces the
    // show with what was read and takes the media over. False, with nothing
    // posted and the show as it was, when the file does not read as a
    // project or the full ring refused the load (refusedMessages grows).
    virtual bool LoadProject(const std::filesystem::path& file) = 0;
    // Without the show lock: the system message, and a message for every
    // info client.
    virtual void setSysMessage(const std::string& text) = 0;
    virtual void postSysMessage(const std::string& text) = 0;
    // Any thread, no lock: the thumbnail of a media file, or the default
    // picture. Blocks while the thumbnail is made.
    virtual std::filesystem::path makeThumbnail(const std::filesystem::path& source) = 0;
    // The desktop's displays in the platform's order.
    struct DisplayRect {
        std::string name; // "DISPLAY" and the 1-based position
        int32_t x = 0;
        int32_t y = 0;
        int32_t w = 0;
        int32_t h = 0;
    };
    virtual std::vector<DisplayRect> displays() = 0;
    // Every loaded KALX calibration opened from `path` takes the rectangle;
    // the playing one is played again, which moves its output.
    virtual void retargetCalibrations(const ShowLock& held, const std::string& path, int32_t x, int32_t y,
                                      int32_t w, int32_t h) = 0;

protected:
    ~ProjectHost() = default;
};

} // namespace orx
