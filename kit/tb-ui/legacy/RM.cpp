/*
 * Keeps the lists of legacy resources (source images, image sets, GL fonts, colours, formatted
 * fonts) and the manager that owns them and answers lookups by passing them on to the right list.
 * Adding a source image only records its attributes; the texture is made later by glMaintain,
 * which handles one pending image per call and has to be called again until it returns 0. Images
 * are shared when their attributes are identical, fonts when their path is the same. What is added
 * to a list belongs to it and dies with it.
 */
#include "tb-ui/legacy/RM.h"

#include "RMManaged.h"
#include "tbx_64/CstFile.h"
#include "tbx_64/appmsg.h"
#include "tbx_64/stString.h"
#include "tbxMM/stgDibSection.h"
#include "tbxMM/tbxGL_Font.h"
#include "tbxMM/tbxGL_Texture.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace tbui {

// At 1 or above, loading writes extra lines to the log, here and in the colour and formatted font
// code.
int rmTraceLevel = 0;

TBUI_RM_MANAGED_IMPL(RM)
TBUI_RM_MANAGED_IMPL(RMCImg)
TBUI_RM_MANAGED_IMPL(RMCImgList)
TBUI_RM_MANAGED_IMPL(RMImgSetList)
TBUI_RM_MANAGED_IMPL(RMColorList)
TBUI_RM_MANAGED_IMPL(RMFmtFontList)

namespace {

// The value of GL_RGBA, spelled out so that no GL header is needed here.
constexpr unsigned kGL_RGBA = 0x1908;

// Runs while RM is still being constructed, so the manager pointer is only stored, not used. The
// stored rm matters later: the formatted font list hands it to each font it adds.
template <class L>
L* makeList(RM* rm, const char* name)
{
    auto* list = new L;
    list->_mcSetParent(rm);
    list->setname(name);
    list->rm = rm;
    return list;
}

// Leaves the deleted pointers in the array, so it suits only a list that is itself being
// destroyed.
template <class T>
void deleteAll(RMPtrArray<T>& items)
{
    for (int i = 0; i < items.count(); ++i)
        delete items.get(i);
}

// A text that does not fit its field would name another file or resource:
// such a record is refused rather than cut.
bool fits(const char* text, size_t field)
{
    // Strictly less, to leave room for the terminating zero: a field of 8 bytes takes at most 7
    // characters.
    return std::strlen(text) < field;
}

} // namespace

// ---- source images

RMCImg::RMCImg()
{
    // IsAttr compares raw bytes, so padding and the unused tail of each text field must be zero
    // too. The zeroes also terminate the texts, which are copied in without their own terminator.
    std::memset(&attr, 0, sizeof attr);
}

RMCImg::~RMCImg()
{
    delete texture;
    delete mask;
}

bool RMCImg::IsReady()
{
    // A texture object without a size does not count; glMaintain uses this to tell whether loading
    // worked.
    return texture && texture->width >= 1 && texture->height >= 1;
}

int RMCImg::IsAttr(const e_rmimgattr* a) const
{
    // Every attribute takes part: the same file with another option or mask flag is a different
    // source image, and texts compare case-sensitively.
    return a && std::memcmp(a, &attr, sizeof attr) == 0 ? 1 : 0;
}

RMCImgList::~RMCImgList()
{
    deleteAll(items);
}

int RMCImgList::Add(RMCImg* img)
{
    // No search for duplicates here, unlike addUnique.
    items.add(img);
    return 0;
}

RMCImg* RMCImgList::FindByAttr(const e_rmimgattr* a) const
{
    if (!a)
        return nullptr;
    for (int i = 0; i < items.count(); ++i)
        if (RMCImg* img = items.get(i); img && img->IsAttr(a))
            return img;
    return nullptr;
}

// Takes ownership of img. If an equal image is already listed, img is deleted and the listed one
// returned under its first name; the new name is dropped. Callers must therefore go on with the
// result, not with the pointer they passed in.
RMCImg* RMCImgList::addUnique(RMCImg* img, const char* name)
{
    if (RMCImg* existing = FindByAttr(&img->attr)) {
        delete img;
        return existing;
    }
    img->setname(name);
    items.add(img);
    return img;
}

RMCImg* RMCImgList::AddByFilePath(const char* name, const char* path, const char* format, int target, int option,
                                  int maskFlag)
{
    // A missing file is refused at once, but its contents are not looked at until glMaintain loads
    // it.
    if (!path || !stosFileExists(path) || !fits(path, sizeof(e_rmimgattr::filePath))
        || (format && !fits(format, sizeof(e_rmimgattr::format))))
        return nullptr;
    auto* img = new RMCImg;
    std::memcpy(img->attr.filePath, path, std::strlen(path));
    if (format)
        std::memcpy(img->attr.format, format, std::strlen(format));
    else
        stGetFileExtension(img->attr.format, path);
    img->attr.target = target;
    img->attr.option = option;
    img->attr.maskFlag = maskFlag;
    return addUnique(img, name);
}

RMCImg* RMCImgList::AddByRes(const char* name, int resId, const char* resType, void* module, const char* format,
                             int target, int option, int maskFlag)
{
    // The resource itself is not looked up here; a wrong id shows only when glMaintain fails to
    // make the texture.
    if ((resType && !fits(resType, sizeof(e_rmimgattr::resType)))
        || (format && !fits(format, sizeof(e_rmimgattr::format))))
        return nullptr;
    auto* img = new RMCImg;
    img->attr.resId = resId;
    if (resType)
        std::memcpy(img->attr.resType, resType, std::strlen(resType));
    img->attr.module = module;
    if (format)
        std::memcpy(img->attr.format, format, std::strlen(format));
    else
        stGetFileExtension(img->attr.format, "png");
    // The extension of a name without a dot is empty here; resource images
    // are PNG unless the caller says otherwise.
    if (!img->attr.format[0])
        std::memcpy(img->attr.format, "png", 3);
    img->attr.target = target;
    img->attr.option = option;
    img->attr.maskFlag = maskFlag;
    return addUnique(img, name);
}

// ---- image sets

RMImgSetList::~RMImgSetList()
{
    deleteAll(items);
}

bool RMImgSetList::IsReady()
{
    // One unready set is enough for false; an empty list is ready.
    for (int i = 0; i < items.count(); ++i)
        if (RMImgSet* s = items.get(i); s && !s->IsReady())
            return false;
    return true;
}

int RMImgSetList::Add(RMImgSet* set)
{
    if (!set)
        return kRMFail;
    items.add(set);
    return 0;
}

RMImg* RMImgSetList::Get(const char* setId, int imgId, int altId) const
{
    RMImgSet* set = Get(setId);
    return set ? set->GetByImageID(imgId, altId) : nullptr;
}

// ---- GL fonts

RMCFontList::~RMCFontList()
{
    deleteAll(items);
}

CtbxGL_Font* RMCFontList::Add(const char* id, const char* path)
{
    // The path alone decides: adding an open font again under another id returns the first one,
    // still with its first id.
    if (CtbxGL_Font* f = FindByFilePath(path))
        return f;
    auto* f = new CtbxGL_Font;
    if (f->Open(path) != 0) {
        delete f;
        return nullptr;
    }
    f->setid("%s", id ? id : "");
    items.add(f);
    return f;
}

CtbxGL_Font* RMCFontList::AddByRes(const char* id, int resId, const char* resType, void* module)
{
    // There is no path to compare, so each call opens a font of its own, even for the same
    // resource.
    auto* f = new CtbxGL_Font;
    if (f->OpenFromResource(static_cast<uint32_t>(resId), resType, module) != 0) {
        delete f;
        return nullptr;
    }
    f->setid("%s", id ? id : "");
    items.add(f);
    return f;
}

CtbxGL_Font* RMCFontList::FindByFilePath(const char* path) const
{
    if (!path)
        return nullptr;
    // Case is ignored, and fonts without a path are skipped.
    for (int i = 0; i < items.count(); ++i)
        if (CtbxGL_Font* f = items.get(i); f && f->path && ::strcasecmp(f->path, path) == 0)
            return f;
    return nullptr;
}

CtbxGL_Font* RMCFontList::FindByID(const char* id) const
{
    if (!id)
        return nullptr;
    for (int i = 0; i < items.count(); ++i)
        if (CtbxGL_Font* f = items.get(i); f && f->isid(id))
            return f;
    return nullptr;
}

RMColorList::~RMColorList()
{
    deleteAll(items);
}

RMFmtFontList::~RMFmtFontList()
{
    deleteAll(items);
}

// ---- the manager

RM::RM()
    : imgList(makeList<RMCImgList>(this, "imgList")), imgSetList(makeList<RMImgSetList>(this, "imgSetList")),
      glFontList(makeList<RMCFontList>(this, "glFontList")), colorList(makeList<RMColorList>(this, "colorList")),
      fmtFontList(makeList<RMFmtFontList>(this, "fmtFontList"))
{
    setname("resMan");
}

// The lists own what they hold. Sets go before the images their parts
// point at, formatted fonts before the fonts and colours they name.
RM::~RM()
{
    delete fmtFontList;
    delete imgSetList;
    delete colorList;
    delete glFontList;
    delete imgList;
}

namespace {

// Fills the image's 8-bit mask with the alpha of its file, read a second time because the texture
// offers no pixels here. If the file cannot be read or has no 4 bytes per pixel, the image is left
// as it was.
void loadMask(RMCImg& img)
{
    CstgDibSectionEx full;
    if (full.CreateFromFile(img.attr.filePath, nullptr, 0) != 0 || full.IsEmpty() || full.BytesPerPixel() != 4)
        return;
    if (!img.mask)
        img.mask = new CstgDibSection8;
    img.mask->Create(full.m_width, full.m_height);
    if (img.mask->IsEmpty())
        return;
    // The smaller of both sizes bounds the copy, so neither bitmap is accessed outside its area.
    const int w = std::min(full.m_width, img.mask->m_width), h = std::min(full.m_height, img.mask->m_height);
    // Byte 3 of each 4-byte pixel is the alpha.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            *img.mask->PixelAt(x, y) = full.PixelAt(x, y)[3];
    if (rmTraceLevel >= 1)
        appmsg("MASK CALCULATED for (%s)", img.attr.filePath);
}

} // namespace

// Loads the first image that is neither ready nor failed and returns 1; returns 0 with progress
// 100 when none is left, which includes an empty list. Both pointers may be null, but a given text
// buffer must hold 260 bytes.
int RM::glMaintain(double* progress, char* text)
{
    if (text)
        text[0] = 0;
    if (progress)
        *progress = 0;
    const int total = imgList->GetCount();
    int done = 0;
    for (int i = 0; i < total; ++i) {
        RMCImg* img = imgList->Get(i);
        if (!img)
            continue;
        // A failed image counts as done: it would otherwise hold the
        // progress below 100 for ever, and the UI would draw no frame.
        if (img->IsReady() || img->IsFailed()) {
            ++done;
            continue;
        }
        // A texture may be left over that never became ready; it is replaced, not reused.
        delete img->texture;
        img->texture = new CtbxGL_Texture;
        const e_rmimgattr& a = img->attr;
        // AddByFilePath leaves resId at 0 and AddByRes leaves the path empty, so an image from
        // either goes through just one of the two branches.
        if (a.filePath[0]) {
            img->texture->CreateFromFile(a.filePath, a.format, static_cast<uint32_t>(a.target));
            if (text)
                std::snprintf(text, 260, "%s", a.filePath);
            // The image being loaded is not counted yet: with 4 images and 1 done, this gives 25.
            if (progress)
                *progress = done * 100.0 / total;
            if (a.maskFlag)
                appmsg("                  MASK");
            // Only a texture that has alpha can give a mask.
            if (a.maskFlag && static_cast<unsigned>(img->texture->internalFormat) == kGL_RGBA)
                loadMask(*img);
        }
        if (a.resId) {
            img->texture->CreateFromResource(static_cast<uint32_t>(a.resId), a.resType, a.module, a.format,
                                             static_cast<uint32_t>(a.target));
            if (text)
                std::snprintf(text, 260, "imgidx=%d", i);
            if (progress)
                *progress = done * 100.0 / total;
        }
        if (!img->IsReady()) {
            // Keeps later calls from trying this image again, which would also stop them from ever
            // reaching the ones behind it.
            img->failed = true;
            _mclog(3, "Cannot make the texture of source image %s (%s)", img->getname(),
                   a.filePath[0] ? a.filePath : a.resType);
        }
        // One load per call gives control back to the caller between images, so it can show the
        // progress.
        return 1;
    }
    if (progress)
        *progress = 100.0;
    return 0;
}

RMCImg* RM::rmcimg(const char* id) const
{
    return imgList->FindByID(id);
}

RMImgSet* RM::rmimgset(const char* id) const
{
    return imgSetList->Get(id);
}

RMFmtFont* RM::rmfmtfont(const char* id) const
{
    return fmtFontList->GetByID(id);
}

RMColor* RM::rmcolor(const char* id) const
{
    return colorList->GetByID(id);
}

RMImg* RM::rmimg(const char* setId, int imgId, int altId) const
{
    return imgSetList->Get(setId, imgId, altId);
}

int RM::rmimgDraw(const char* setId, int imgId, double r, double g, double b, double a, int altId) const
{
    // An image that is not found gives kRMFail and draws nothing.
    RMImg* img = rmimg(setId, imgId, altId);
    if (!img)
        return kRMFail;
    img->Draw(r, g, b, a);
    return 0;
}

int RM::rmimgDrawRect(const char* setId, int imgId, double w, double h, double r, double g, double b, double a,
                      int altId) const
{
    RMImg* img = rmimg(setId, imgId, altId);
    if (!img)
        return kRMFail;
    // The size is cut to whole units, not rounded: 99.9 becomes 99.
    img->DrawRect(static_cast<int>(w), static_cast<int>(h), r, g, b, a);
    return 0;
}

CtbxGL_Font* RM::rmglfont(const char* id) const
{
    return glFontList->FindByID(id);
}

CtbxGL_Font* RM::GetGLFont(const char* path)
{
    // Opens the font on the first request and returns the same one afterwards. It stays owned by
    // the list, and its empty id means it is meant to be found by path.
    return glFontList->Add("", path);
}

RMImg* RM::GetImageFromFilePath(const char* name, const char* path, const char* format, int target, int option,
                                int maskFlag)
{
    // The source stays with imgList, while the RMImg around it is new on each call and is put in
    // no list here, so it is the caller's to delete. Its texture exists only after glMaintain has
    // reached the source.
    RMCImg* src = imgList->AddByFilePath(name, path, format, target, option, maskFlag);
    return src ? new RMImg(0, src) : nullptr;
}

RMImg* RM::GetImageByID(const char* id)
{
    RMCImg* src = rmcimg(id);
    // As above, a new RMImg on each call around a shared source.
    return src ? new RMImg(0, src) : nullptr;
}

RMImgSet* RM::BuildImageSet(const char* definition, int defaultId)
{
    auto* set = new RMImgSet;
    // Build reports success with 0; a set that failed part way is deleted, so the caller gets a
    // complete set or null.
    if (set->Build(this, definition, defaultId, nullptr, nullptr, 1, 1) == 0)
        return set;
    delete set;
    return nullptr;
}

} // namespace tbui
