// The resource definition file: "#source", "#formatfonts" and "#colors"
// sections of comma-separated lines.
#include "tb-ui/legacy/RM.h"

#include "tbx_64/CstFile.h"
#include "tbx_64/appmsg.h"
#include "tbx_64/stString.h"
#include "tbxMM/stmmGeneral.h"

#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <string>

namespace tbui {

namespace {

// The fixed fields the names and paths were read into held 256 ("!id") and
// 272 bytes (paths) with their terminators: longer texts are cut.
constexpr size_t kIdMax = 255;
constexpr size_t kPathMax = 271;

// Says which list the lines after a header go to. None drops them until the next header that is
// recognised.
enum class Section { None, Images, FmtFonts, Colors };

// Null counts as an empty text, and a text of exactly max characters passes unchanged.
std::string cut(const char* text, size_t max)
{
    std::string s(text ? text : "");
    if (s.size() > max)
        s.resize(max);
    return s;
}

// The result ends with a slash because selectSource joins folder and path without adding one:
// "/home/a" becomes "/home/a/". If the folder cannot be read, the result is "/".
std::string currentFolder()
{
    std::string dir;
    // With a null buffer getcwd allocates the text itself, so it has to be released with free once
    // it is copied.
    if (char* cwd = ::getcwd(nullptr, 0)) {
        dir = cwd;
        std::free(cwd);
    }
    if (dir.empty() || dir.back() != '/')
        dir += '/';
    return dir;
}

} // namespace

// State of one pass over a definition buffer. A header line sets section and current, and they
// hold for the lines below it. While section is Images, current is not null; definition relies on
// that.
struct RM::Reader {
    RM& rm;
    // Put directly in front of a relative image path, so it has to end with a slash.
    std::string defDir;
    Section section = Section::None;
    RMCImg* current = nullptr;

    void header(const CmcLineParSet& line, const char* text, int n);
    void selectSource(const CmcLineParSet& line);
    void definition(CmcLineParSet& line, const char* text);
    void announce(const char* what, int n, const char* text);
};

// Writes to the log only, from trace level 1 on. The line number n counts from 0.
void RM::Reader::announce(const char* what, int n, const char* text)
{
    if (rmTraceLevel < 1)
        return;
    rm._mclog("^:C%s", std::string(89, '-').c_str());
    rm._mclog("^:C| SECTION @ line %d %s", n, what);
    rm._mclog("%s", text);
}

// Header names are compared without regard to case. An unknown header changes nothing, so the
// lines below it still go to the section that was open before.
void RM::Reader::header(const CmcLineParSet& line, const char* text, int n)
{
    const char* name = line.Get(0) + 1;
    if (::strcasecmp(name, "source") == 0) {
        announce("(#source) - [image]", n, text);
        selectSource(line);
    } else if (::strcasecmp(name, "formatfonts") == 0) {
        announce("(#formatfonts)", n, text);
        section = Section::FmtFonts;
    } else if (::strcasecmp(name, "colors") == 0) {
        announce("(#colors)", n, text);
        section = Section::Colors;
    }
}

// Looks for the image in three ways: by index, then by id among the loaded images, then by loading
// the file. Each way is tried only if the ones before it gave no image.
void RM::Reader::selectSource(const CmcLineParSet& line)
{
    // Cleared first, so that a failed #source does not leave the previous image in use.
    current = nullptr;
    std::string path, name;
    int index = -1, gx = 1, gy = 1;
    // Field 0 is the header itself. A known key skips its values too, an unknown field is passed
    // over singly, and of a repeated key the last one counts. "#source,!id,btn,!grid,16,8" gives
    // the name btn and a grid of 16 by 8.
    for (int j = 1; j < line.GetCount();) {
        const char* key = line.Get(j);
        if (::strcasecmp(key, "!file") == 0) {
            path = cut(line.Get(j + 1), kPathMax);
            j += 2;
        } else if (::strcasecmp(key, "!imgidx") == 0) {
            index = std::atoi(line.Get(j + 1));
            j += 2;
        } else if (::strcasecmp(key, "!id") == 0) {
            name = cut(line.Get(j + 1), kIdMax);
            j += 2;
        } else if (::strcasecmp(key, "!grid") == 0) {
            gx = line.GetIntPar(j + 1, 1);
            gy = line.GetIntPar(j + 2, 1);
            j += 3;
        } else {
            ++j;
        }
    }
    // The grid is stored on the image, so a later #source for the same image replaces it. An image
    // found by its id already bears the name and is not renamed.
    auto take = [&](RMCImg* img, bool rename) {
        if (rename)
            img->setname(name.c_str());
        img->gridX = gx;
        img->gridY = gy;
        current = img;
    };

    if (index >= 0) {
        if (rmTraceLevel >= 1)
            rm._mclog("Get source image by Index=%d sid=%s grid=%dx%d", index, name.c_str(), gx, gy);
        if (RMCImg* img = rm.imgList->Get(index))
            take(img, true);
        else
            rm._mclog(3, "Cannot open %s", path.c_str());
    }
    if (!current && !name.empty()) {
        if (rmTraceLevel >= 1)
            rm._mclog("Get source image by sid=%s grid=%dx%d", name.c_str(), gx, gy);
        if (RMCImg* img = rm.imgList->FindByID(name.c_str()))
            take(img, false);
        else
            rm._mclog(3, "#SOURCE> ID (%s) not found", name.c_str());
    }
    if (!current && !path.empty()) {
        if (rmTraceLevel >= 1)
            rm._mclog("Get source image by filepath=%s sid=%s grid=%dx%d", path.c_str(), name.c_str(), gx, gy);
        // The path is tried as written first, then below defDir. If neither exists, the path as
        // written still goes to AddByFilePath, and its failure is logged.
        if (!stosFileExists(path.c_str())) {
            if (rmTraceLevel >= 1)
                rm._mclog("Source not found in first instance, trying relative to this file");
            const std::string candidate = cut((defDir + path).c_str(), kPathMax);
            if (stosFileExists(candidate.c_str())) {
                if (rmTraceLevel >= 1)
                    rm._mclog("Found at [%s], replacing ...", candidate.c_str());
                path = candidate;
            }
        }
        if (RMCImg* img = rm.imgList->AddByFilePath(name.c_str(), path.c_str(), nullptr, 0x0DE1, 1, 0))
            take(img, true);
        else
            rm._mclog(3, "Cannot open %s", path.c_str());
    }
    // Images is set only together with an image. After a failure the lines below are dropped
    // instead of being built against a null current.
    if (current) {
        if (rmTraceLevel >= 1)
            rm._mclog("[OK] Source image");
        section = Section::Images;
    } else {
        if (rmTraceLevel >= 1)
            rm._mclog(3, "Incorrect source image");
        section = Section::None;
    }
}

void RM::Reader::definition(CmcLineParSet& line, const char* text)
{
    switch (section) {
    case Section::Images: {
        // The set belongs to this function until Build returns 0, which needs at least one part.
        // Then the list gets it; otherwise it is deleted here. Field 0 is the set's name and the
        // text from field 1 on its definition.
        auto* set = new RMImgSet;
        if (set->Build(&rm, line.GetSrcText(1, text), 0, line.Get(0), current->getname(), current->gridX,
                       current->gridY)
            == 0)
            rm.imgSetList->Add(set);
        else
            delete set;
        break;
    }
    case Section::FmtFonts:
        line.index = 0;
        rm.fmtFontList->Add(line);
        break;
    case Section::Colors:
        line.index = 0;
        rm.colorList->Add(line);
        break;
    case Section::None:
        break;
    }
}

// Fails only for a null buffer or a size below 1. A buffer that yields no lines returns 0, and so
// does one with lines that could not be used; those show up in the log at most.
int RM::CreateFromBuffer(const char* buffer, int size, const char* defFileDir)
{
    if (!buffer || size < 1) {
        appmsg("[ERROR] RM::CreateFromBuffer / Invalid parameters");
        return kRMFail;
    }
    // A folder passed in is taken as it is, with no slash added. Null means the current folder.
    Reader reader{*this, defFileDir ? std::string(defFileDir) : currentFolder()};
    if (rmTraceLevel >= 1)
        appmsg("[Y] RM::CreateFromBuffer / buff=%p buffsize=%d / def_file_dir=%s", static_cast<const void*>(buffer),
               size, reader.defDir.c_str());
    CstqLineFile lines;
    if (lines.OpenFromBuffer(buffer, size) <= 0)
        return 0;
    CmcLineParSet line;
    line.separator = ',';
    for (int n = 0; n < lines.GetCount(); ++n) {
        const char* text = lines.Get(n);
        if (!text)
            continue;
        line.Feed(text, 1, 1);
        const char* first = line.Get(0);
        // Empty lines and lines starting with "//" are skipped and leave the open section as it
        // is.
        if (!*first || std::strncmp(first, "//", 2) == 0)
            continue;
        if (first[0] == '#')
            reader.header(line, text, n);
        else
            reader.definition(line, text);
    }
    lines.Close();
    return 0;
}

// Returns 0 on every path, also when the file does not exist or cannot be opened. The outcome has
// to be read from the log or from the lists.
int RM::Create(const char* path)
{
    if (!path)
        return 0;
    if (!stosFileExists(path)) {
        _mclog(3, "Resource definition file [%s] NOT FOUND", path);
        return 0;
    }
    // Made absolute so that a bare file name has a folder too. The error_code overload reports a
    // failure without throwing.
    std::error_code ec;
    const std::string full = std::filesystem::absolute(path, ec).string();
    // Receives the folder that relative image paths are joined to. parent_path gives no trailing
    // slash, so the branch for long paths writes one.
    char folder[4096];
    // The folder helper fills at most 260 characters.
    if (full.size() < 260)
        stGetPathFromString(folder, full.c_str());
    else
        std::snprintf(folder, sizeof folder, "%s/", std::filesystem::path(full).parent_path().c_str());
    if (rmTraceLevel >= 1)
        _mclog(1, "Create(%s) - Open file ...", path);
    CstFile file;
    if (file.OpenReadOnly(path) != 0) {
        appmsg("[ERROR] Cannot open file");
        return 0;
    }
    const uint64_t size = file.GetSize();
    std::unique_ptr<char[]> buffer;
    // The limit keeps both size + 1 and the later cast to int in range. A file over the limit and
    // a failed allocation both leave buffer null and share one error branch.
    if (size < static_cast<uint64_t>(INT_MAX))
        buffer.reset(new (std::nothrow) char[size + 1]);
    if (!buffer) {
        appmsg("[ERROR] Cannot allocate memory (%d bytes)", static_cast<int>(std::min<uint64_t>(size, INT_MAX)));
    } else {
        // Only the bytes actually read are parsed, and the extra byte holds the terminator. An
        // empty file gives got = 0, which CreateFromBuffer rejects.
        const uint64_t got = file.Read(buffer.get(), size);
        buffer[got] = 0;
        CreateFromBuffer(buffer.get(), static_cast<int>(got), folder);
    }
    file.Close();
    if (rmTraceLevel >= 1)
        _mclog(2, "Create(%s)", path);
    return 0;
}

// Unlike the overload for files, this one returns kRMFail for a null type or a resource that is
// not found. The bytes are parsed where they lie and are not freed here.
int RM::Create(int resId, const char* resType, void* module, const char* defFileDir)
{
    if (!resType)
        return kRMFail;
    int size = 0;
    const unsigned char* bytes = stmmGeneralGetResourceVector(module, static_cast<unsigned>(resId), resType, &size);
    if (!bytes)
        return kRMFail;
    return CreateFromBuffer(reinterpret_cast<const char*>(bytes), size, defFileDir);
}

} // namespace tbui
