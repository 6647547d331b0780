// Thumbnails of media files for the remote-control interface: a JPEG that
// fits inside 320 × 320, made once per source file by the ffmpeg program
// and kept in the data folder's "thumbnails" folder (a changed source keeps
// its old thumbnail) until newer thumbnails crowd it out.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>

namespace orx {

// How long ffmpeg may take over one thumbnail. It runs on the requesting
// network thread, so a source it hangs on (a stalled share, a broken file)
// must not hold that thread for ever.
inline constexpr std::chrono::milliseconds kThumbnailTimeout{20000};

// How many thumbnails the cache keeps: a few tens of kilobytes each, so
// some tens of megabytes at most, and more than one media folder's worth.
inline constexpr size_t kThumbnailsKept = 1000;

// The thumbnail's file name: the 64-bit FNV-1a hash of the path's bytes as
// 16 lower-case hexadecimal digits, then ".jpg". The hash is over the text
// as it is given.
std::string thumbnailName(const std::filesystem::path& source);

// Any thread, no lock; several may run at once. The path of the source's
// thumbnail, made first when it is not there yet (then the oldest are
// removed down to kThumbnailsKept), or
// dataFolder / "default_thumbnail.jpg" when there is none to be had: the
// source is not a regular file, a folder cannot be read or made, or ffmpeg
// is missing, fails, makes nothing (a video shorter than a second) or is
// stopped after `timeout`. The tool is "ffmpeg" (or "ffmpeg.exe") in
// programFolder / "DLLs", else the ffmpeg found along PATH. The thumbnail
// is named after the source's canonical path, so every spelling of one
// file's path (through links, "." and "..", doubled separators) shares it.
std::filesystem::path makeThumbnail(const std::filesystem::path& dataFolder,
                                    const std::filesystem::path& programFolder,
                                    const std::filesystem::path& source,
                                    std::chrono::milliseconds timeout = kThumbnailTimeout);

// Removes the oldest thumbnails of `folder` (by the time each was written)
// until at most `kept` are left. Only files named as thumbnailName names
// them are counted and removed: the default picture and anything else there
// stay.
void pruneThumbnails(const std::filesystem::path& folder, size_t kept);

} // namespace orx
