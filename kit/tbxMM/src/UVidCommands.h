// What the frame-file kinds' handler functions have in common: the
// describe command, the open record of a reader of frames, the raw frame
// commands of readers that read frames and groups of them, and the whole
// command function of a kind whose reader opens one file.
#pragma once
#include "KitFail.h"
#include "tbxMM/tbxUVidFile.h"

#include <cstdint>
#include <cstdio>
#include <new>

namespace tbxmm_internal {

// `kind` and its extension list ("EXT;EXT;", the handler's for ever).
inline int uvidDescribe(etbcMM_UVFILE_EST* est, const char* kind, char* extensions)
{
    auto* name = static_cast<etbxMM_UVFILE_NAME*>(est->P1);
    if (!name)
        return kFail;
    std::snprintf(name->name, sizeof name->name, "%s", kind);
    name->extensions = extensions;
    return 0;
}

// An opened reader's frames, geometry and sizes into the open record.
template <class Reader>
void uvidFrameAttr(etbxMM_UVFILE_ATTR* attr, const Reader& r, const char* compression, int32_t compParam, double fps)
{
    attr->frameCount = r.frameCount;
    attr->width = r.width;
    attr->height = r.height;
    attr->bpp = r.bpp;
    std::snprintf(attr->compression, sizeof attr->compression, "%s", compression);
    attr->compParam = compParam;
    attr->minCompSize = static_cast<int32_t>(r.minFrameSize);
    attr->maxCompSize = static_cast<int32_t>(r.maxFrameSize);
    attr->unCompSize = static_cast<int32_t>(r.decodedSize);
    attr->fps = fps;
    attr->flags |= kUVFILE_FLAG_FRAMES | kUVFILE_FLAG_RAW_GROUPS | kUVFILE_FLAG_DECODE;
}

// The raw frame and raw frame group commands of `reader` (null: failed).
template <class Reader>
int uvidRawFrames(Reader* reader, etbcMM_UVFILE_EST* est)
{
    if (est->cmd == kUVCMD_LOAD_RAW_FRAME)
        return reader && est->P1 ? reader->LoadRawFrame(est->P1, est->I1, static_cast<int*>(est->P2)) : kFail;
    return reader ? reader->LoadRawFrameGroup(est->P1, est->I1, est->I2, static_cast<int*>(est->P2),
                                              static_cast<void**>(est->P3))
                  : kFail;
}

// The command function of a kind whose reader opens one file (never a
// sequence). `attrOf(attr, reader)` fills the open record of an opened
// reader; `decode(reader, est)` runs the decode command.
template <class Reader, class AttrOf, class Decode>
int uvidFileReaderFunc(etbcMM_UVFILE_EST* est, const char* kind, char* extensions, AttrOf attrOf, Decode decode)
{
    if (!est)
        return kFail;
    auto* reader = static_cast<Reader*>(est->handle);
    switch (est->cmd) {
    case kUVCMD_DESCRIBE:
        return uvidDescribe(est, kind, extensions);
    case kUVCMD_RELEASE:
        return 0;
    case kUVCMD_OPEN: {
        auto** out = static_cast<void**>(est->P1);
        auto* attr = static_cast<etbxMM_UVFILE_ATTR*>(est->P3);
        if (!out || !est->P2 || !attr || est->I1 > 0)
            return kFail;
        auto* r = new (std::nothrow) Reader;
        if (!r)
            return kFail;
        if (r->Open(static_cast<char*>(est->P2)) != 0) {
            delete r;
            return kFail;
        }
        attrOf(attr, *r);
        *out = r;
        return 0;
    }
    case kUVCMD_CLOSE:
        if (reader) {
            reader->Close();
            delete reader;
        }
        return 0;
    case kUVCMD_LOAD_RAW_FRAME:
    case kUVCMD_LOAD_RAW_FRAME_GROUP:
        return uvidRawFrames(reader, est);
    case kUVCMD_DECODE:
        return reader ? decode(*reader, est) : kFail;
    default:
        return kFail;
    }
}

} // namespace tbxmm_internal
