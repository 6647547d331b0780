// Thumbnails of media files for the remote-control interface: a JPEG that
// fits inside 320 × 320, made once per source path by the ffmpeg program
// and kept in the data folder's "thumbnails" folder for good (a changed
// source keeps its old thumbnail).
#pragma once

#include <chrono>
#include <filesystem>
#include <string>

namespace orx {

// How long ffmpeg may take over one thumbnail. It runs on the requesting
// network thread, so a source it hangs on (a stalled share, a broken file)
// must not hold that thread for ever.
inline constexpr std::chrono::milliseconds kThumbnailTimeout{20000};

// The thumbnail's file name: the 64-bit FNV-1a hash of the path's bytes as
// 16 lower-case hexadecimal digits, then ".jpg". The hash is over the text,
// so one file named by two forms of its path gets two thumbnails.
std::string thumbnailName(const std::filesystem::path& source);

// Any thread, no lock; several may run at once. The path of the source's
// thumbnail, made first when it is not there yet, or
// dataFolder / "default_thumbnail.jpg" when there is none to be had: the
// source is not a regular file, a folder cannot be read or made, or ffmpeg
// is missing, fails, makes nothing (a video shorter than a second) or is
// stopped after `timeout`. The tool is "ffmpeg" (or "ffmpeg.exe") in
// programFolder / "DLLs", else the ffmpeg found along PATH.
std::filesystem::path makeThumbnail(const std::filesystem::path& dataFolder,
                                    const std::filesystem::path& programFolder,
                                    const std::filesystem::path& source,
                                    std::chrono::milliseconds timeout = kThumbnailTimeout);

} // namespace orx
