// Media storage. The recording service of the original platform lies
// outside this system; here a storage is a folder whose sub-folders are its
// sessions (in name order), and a session's frames are the regular files
// of its folder in name order, one raw frame per file.
#pragma once
#include "tbx_64/tbx64_api.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class TBX64_API CmsSession {
public:
    explicit CmsSession(std::string folder) : folder_(std::move(folder)) {}

    // Lists the frames; 0 / 0x10000000 (folder unreadable).
    int OpenForPlayback();
    void ClosePlayback();
    // Reads frame `index` whole into `buffer` of `capacity` bytes; a frame
    // larger than that is refused rather than cut. 0 with *size = the
    // byte count, else 0x10000000 and *size = 0.
    int LoadRawFrame(void* buffer, int index, uint64_t capacity, uint64_t* size);
    int GetFrameCount();
    const std::string& GetFolder() const { return folder_; }

private:
    std::string folder_;
    std::mutex mutex_;  // guards frames_
    std::vector<std::string> frames_;
};

class TBX64_API CmsStorage {
public:
    // The sessions under `folder`; 0 / 0x10000000.
    int Open(const char* folder);
    int GetSessionCount() const { return static_cast<int>(sessions_.size()); }
    // Null out of range.
    CmsSession* GetSession(int index) const;

private:
    std::vector<std::unique_ptr<CmsSession>> sessions_;
};
