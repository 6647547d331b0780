// The older resource manager: named source images that become GL textures
// one per frame, image sets cut from them, GL text fonts, colours and
// formatted fonts, filled from definition files. Nothing here locks:
// glMaintain and every drawing call run on the thread whose GL context is
// current; the Create calls make no GL call.
#pragma once
#include "tb-ui/legacy/RMBase.h"
#include "tb-ui/legacy/RMColor.h"
#include "tb-ui/legacy/RMImg.h"

namespace tbui {

class RMCImgList;
class RMImgSetList;
class RMCFontList;
class RMColorList;
class RMFmtFontList;

// A source image; its texture is made by RM::glMaintain.
class TBUI_API RMCImg : public Cmc {
    TBUI_RM_MANAGED(RMCImg)
public:
    RMCImg();
    ~RMCImg() override;
    virtual bool IsReady();
    int IsAttr(const e_rmimgattr* a) const;
    // Its texture could not be made: it counts as loaded and draws nothing.
    bool IsFailed() const { return failed; }

    CtbxGL_Texture* texture = nullptr;
    CstgDibSection8* mask = nullptr;
    e_rmimgattr attr;
    int gridX = 1;
    int gridY = 1;
    bool failed = false;
};

class TBUI_API RMCImgList : public Cmc {
    TBUI_RM_MANAGED(RMCImgList)
public:
    ~RMCImgList() override;
    int GetCount() const { return items.count(); }
    RMCImg* Get(int i) const { return items.get(i); }
    RMCImg* operator()(int i) const { return Get(i); }
    RMCImg* FindByID(const char* id) const { return items.byName(id); }
    RMCImg* Get(const char* id) const { return FindByID(id); }
    RMCImg* operator()(const char* id) const { return FindByID(id); }
    int Add(RMCImg* img);
    // Null for a missing file or a path that does not fit the record; an
    // image with equal attributes already listed is returned as it is.
    RMCImg* AddByFilePath(const char* name, const char* path, const char* format, int target, int option,
                          int maskFlag);
    RMCImg* AddByRes(const char* name, int resId, const char* resType, void* module, const char* format,
                     int target, int option, int maskFlag);
    RMCImg* FindByAttr(const e_rmimgattr* attr) const;

    RM* rm = nullptr;
    RMPtrArray<RMCImg> items;

private:
    RMCImg* addUnique(RMCImg* img, const char* name);
};

class TBUI_API RMImgSetList : public Cmc {
    TBUI_RM_MANAGED(RMImgSetList)
public:
    ~RMImgSetList() override;
    virtual bool IsReady();
    int GetCount() const { return items.count(); }
    RMImgSet* Get(int i) const { return items.get(i); }
    RMImgSet* operator()(int i) const { return Get(i); }
    RMImgSet* GetByIndex(int i) const { return Get(i); }
    RMImgSet* Get(const char* id) const { return items.byName(id); }
    RMImgSet* operator()(const char* id) const { return Get(id); }
    RMImgSet* GetByImageID(const char* id) const { return Get(id); }
    int Add(RMImgSet* set);
    RMImg* Get(const char* setId, int imgId, int altId) const;

    RM* rm = nullptr;
    RMPtrArray<RMImgSet> items;
};

// Not a managed class of its own: its type name is the base's.
class TBUI_API RMCFontList : public Cmc {
public:
    ~RMCFontList() override;
    int GetCount() const { return items.count(); }
    CtbxGL_Font* Get(int i) const { return items.get(i); }
    CtbxGL_Font* operator()(int i) const { return Get(i); }
    // A font already opened from `path` is returned as it is (its id kept).
    CtbxGL_Font* Add(const char* id, const char* path);
    // Null when the resource is missing or is not a font.
    CtbxGL_Font* AddByRes(const char* id, int resId, const char* resType, void* module);
    CtbxGL_Font* FindByFilePath(const char* path) const;
    CtbxGL_Font* FindByID(const char* id) const;

    RM* rm = nullptr;
    RMPtrArray<CtbxGL_Font> items;
};

class TBUI_API RMColorList : public Cmc {
    TBUI_RM_MANAGED(RMColorList)
public:
    ~RMColorList() override;
    int GetCount() const { return items.count(); }
    RMColor* Get(int i) const { return items.get(i); }
    RMColor* operator()(int i) const { return Get(i); }
    RMColor* GetByID(const char* id) const { return items.byName(id); }
    RMColor* Add(CmcLineParSet& line);

    RM* rm = nullptr;
    RMPtrArray<RMColor> items;
};

class TBUI_API RMFmtFontList : public Cmc {
    TBUI_RM_MANAGED(RMFmtFontList)
public:
    ~RMFmtFontList() override;
    int GetCount() const { return items.count(); }
    RMFmtFont* Get(int i) const { return items.get(i); }
    RMFmtFont* operator()(int i) const { return Get(i); }
    RMFmtFont* GetByID(const char* id) const { return items.byName(id); }
    RMFmtFont* Add(CmcLineParSet& line);

    RM* rm = nullptr;
    RMPtrArray<RMFmtFont> items;
};

class TBUI_API RM : public Cmc {
    TBUI_RM_MANAGED(RM)
public:
    RM();
    ~RM() override;

    // Always 0; a missing file is logged.
    int Create(const char* path);
    // Null module: the main program.
    int Create(int resId, const char* resType, void* module, const char* defFileDir);
    // The bytes need not end in a NUL and are never written. Null
    // defFileDir: the current folder.
    int CreateFromBuffer(const char* buffer, int size, const char* defFileDir);

    // Makes the texture of at most one source image: 1 when it tried one, 0
    // when all are done (progress 100). `text`, when given, holds at least
    // 260 characters; it receives the image's path or "imgidx=<index>".
    int glMaintain(double* progress, char* text);

    RMCImg* rmcimg(const char* id) const;
    RMImgSet* rmimgset(const char* id) const;
    RMFmtFont* rmfmtfont(const char* id) const;
    RMColor* rmcolor(const char* id) const;
    RMImg* rmimg(const char* setId, int imgId, int altId) const;
    int rmimgDraw(const char* setId, int imgId, double r, double g, double b, double a, int altId) const;
    int rmimgDrawRect(const char* setId, int imgId, double w, double h, double r, double g, double b, double a,
                      int altId) const;
    CtbxGL_Font* rmglfont(const char* id) const;
    CtbxGL_Font* GetGLFont(const char* path);
    // The caller owns the results of these three.
    RMImg* GetImageFromFilePath(const char* name, const char* path, const char* format, int target, int option,
                                int maskFlag);
    RMImg* GetImageByID(const char* id);
    RMImgSet* BuildImageSet(const char* definition, int defaultId);

    RMCImgList* imgList;
    RMImgSetList* imgSetList;
    RMCFontList* glFontList;
    RMColorList* colorList;
    RMFmtFontList* fmtFontList;

private:
    struct Reader;
};

} // namespace tbui
