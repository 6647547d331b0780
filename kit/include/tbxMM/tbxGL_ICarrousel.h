// A strip of images with the one at the current position in front, eased
// towards a target position frame by frame. Images come from a folder or a
// video file through the folder player, or are drawn by the owner. GL
// thread only; the tuning fields are written directly by the owner.
#pragma once
#include "tbx.h"
#include "tbxMM/ImageCodec.h"
#include "tbxMM/tbxGLImgFolderILAL.h"
#include "tbxMM/tbxMM_api.h"

class CtbxGL_Texture;
class CtbxGL_ICarrousel;

struct etbxGL_ICARROUSEL_TEX {
    CtbxGL_Texture* texture;
    double x, y, z, offset;
    CtbxGL_ILAL_Task* task;
    int width, height, index;
    double red, green, blue, alpha;
};

// Flag bits.
constexpr int tbxICAR_BOUNDED = 2;
constexpr int tbxICAR_VERTICAL = 4;
constexpr int tbxICAR_PROCEDURAL = 8;

using tbxICarrouselCallback = int (*)(CtbxGL_ICarrousel* carousel, unsigned long message, etbxGL_ICARROUSEL_TEX* item);

class TBXMM_API CtbxGL_ICarrousel : public tbx {
public:
    CtbxGL_ICarrousel();
    ~CtbxGL_ICarrousel() override;

    int glCreate(const char* folder, const char* cacheFile, const char* filter);
    int glCreateByVideoFile(const char* path, int mode);
    int glCreateProcedural(int count);
    int pIterate();
    int glDraw(double x, double y, double width, double height, SIZE& window, double alpha);
    int CB(unsigned long message, etbxGL_ICARROUSEL_TEX* item);
    int IsCyclic() const { return flags & tbxICAR_BOUNDED ? 1 : 0; }
    int IsVertical() const { return flags & tbxICAR_VERTICAL ? 1 : 0; }
    int IsHorizontal() const { return IsVertical() ? 0 : 1; }
    int IsProcedural() const { return flags & tbxICAR_PROCEDURAL ? 1 : 0; }
    int glMaintain() { return 0; }

    CtbxGLImgFolderILAL player;
    double position, targetPosition;
    double zoom, zoomTarget, zoomTime;
    int loadTasks, loadTextures, loadPBOs, loadWorkers, loadQueue, copyWorkers, copyQueue;
    int neighbours;
    double spacing;
    double centreX, centreY, scale, depth, fade;
    int flags;
    int powerMode;
    double power;
    double reflectionAlpha, reflectionHeight;
    int easingMode;
    double speed;
    etbxGL_ICARROUSEL_TEX* items;
    int itemCount, itemCapacity;
    int proceduralCount;
    tbxICarrouselCallback callback;
    int frontIndex;
    etbxGL_ICARROUSEL_TEX* frontItem;
    // The clock the zoom fall-back reads (appGetTime unless replaced).
    double (*clock)();

private:
    int imageCount();
    // 1..127: 0 would divide by zero, more would overrun the item block.
    int shownNeighbours() const;
    void drawReflection(const etbxGL_ICARROUSEL_TEX& it, double shade, double alpha);
    void place(const etbxGL_ICARROUSEL_TEX& it, double drawHeight, double below);
};
