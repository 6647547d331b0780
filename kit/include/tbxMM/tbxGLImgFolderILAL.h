// The images of a folder, or the frames of a video file, as GL textures by
// frame number, loaded in the background. Frame numbers wrap around the
// count, so callers can count up without bound.
#pragma once
#include "tbx.h"
#include "tbx_64/CtbxDynaFileList.h"
#include "tbxMM/tbxGL_ILAL.h"
#include "tbxMM/tbxMM_api.h"
#include "tbxMM/tbxUVidFile.h"

class TBXMM_API CtbxGLImgFolderILAL : public tbx {
public:
    CtbxGLImgFolderILAL();
    ~CtbxGLImgFolderILAL() override;

    int glCreate(const char* folder, const char* filter, const char* cacheFile, int tasks, int textures, int pbos,
                 int loadWorkers, int loadQueue, int copyWorkers, int copyQueue);
    int glCreateByVid(const char* path, int mode, int tasks, int textures, int pbos, int loadWorkers, int loadQueue,
                      int copyWorkers, int copyQueue);
    // Once per frame on the GL thread.
    int glMaintain();
    CtbxGL_Texture* Get(int frame, CtbxGL_ILAL_Task** outTask);
    CtbxGL_Texture* operator()(int frame);
    int GetItemCount();
    int glDestroy() { return 0; }

    static int _ILAL_CB(CtbxGL_ILAL* loader, unsigned long message, unsigned long a, unsigned long b,
                        unsigned long c, void* p1, void* p2);
    static int _ILAL_CB_BYFILE(CtbxGL_ILAL* loader, unsigned long message, unsigned long a, unsigned long b,
                               unsigned long c, void* p1, void* p2);
    int ILAL_CB(CtbxGL_ILAL* loader, unsigned long message, unsigned long a, unsigned long b, unsigned long c,
                void* task, void* p2);
    int ILAL_CB_BYFILE(CtbxGL_ILAL* loader, unsigned long message, unsigned long a, unsigned long b,
                       unsigned long c, void* task, void* p2);

    CtbxGL_ILAL loader;
    CtbxDynaFileList files;  // shared with the load workers under its mutex
    CtbxMM_UVidFile video;
};
