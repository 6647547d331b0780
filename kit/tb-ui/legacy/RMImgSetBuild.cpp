// Image-set definitions: "[id=name,][!kind,]body", the body by kind.
#include "tb-ui/legacy/RM.h"

#include <strings.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>

namespace tbui {

namespace {

// The set name's field held 272 bytes with its terminator.
constexpr size_t kSetNameMax = 271;
constexpr int kMaxIdGroups = 10;

// setKind selects the branch in RMImgSet::Build that reads the body; partKind is passed to the
// parts and decides how RMImg draws them.
struct Kind {
    const char* keyword;
    int setKind;
    int partKind;
};

// The entry at index 1, "part", is the default for definitions without a kind and for unknown
// keywords, so it has to stay there. For set kinds from 20 to 51 the last digit is the direction:
// 0 steps along x, 1 along y.
constexpr Kind kKinds[] = {
    {"img", 0, 0},        {"part", 1, 1},       {"rect", 10, 0},      {"hbar", 11, 11},     {"vbar", 12, 12},
    {"mrect.h", 20, 10},  {"mrect.v", 21, 10},  {"mpart.h", 30, 1},   {"mpart.v", 31, 1},   {"mhbar.h", 40, 11},
    {"mhbar.v", 41, 11},  {"mvbar.h", 50, 12},  {"mvbar.v", 51, 12},  {"glyphset", 60, 60},
};

const Kind& kindOf(const char* keyword)
{
    for (const Kind& k : kKinds)
        if (::strcasecmp(k.keyword, keyword) == 0)
            return k;
    return kKinds[1];
}

// Positions from a file are scaled by the grid and stepped by groups;
// outlandish numbers saturate instead of overflowing.
int sat(long long v)
{
    return static_cast<int>(std::clamp<long long>(v, INT_MIN, INT_MAX));
}

// Only the first n entries of id are set; the rest are uninitialised.
struct Ids {
    int id[10];
    int n = 0;
};

// "#" then every decimal digit is one id (at most ten); "#" without a
// digit is the single id 0.
Ids idsOf(const char* par)
{
    Ids ids;
    // Digits are taken one by one, so "#12" means the ids 1 and 2, not 12. Other characters are
    // ignored.
    for (const char* c = par + 1; *c && ids.n < 10; ++c)
        if (*c >= '0' && *c <= '9')
            ids.id[ids.n++] = *c - '0';
    if (ids.n == 0)
        ids.id[ids.n++] = 0;
    return ids;
}

Ids single(int id)
{
    Ids ids;
    ids.id[ids.n++] = id;
    return ids;
}

} // namespace

// ids needs room for 10 numbers. Without a digit the default is stored, unless it is negative;
// then the result is 0 and ids stays untouched.
int RMImgSet::GetIndexesFromStr(int* ids, const char* text, int defaultId)
{
    if (!ids)
        return 0;
    int n = 0;
    for (const char* c = text; c && *c && n < 10; ++c)
        if (*c >= '0' && *c <= '9')
            ids[n++] = *c - '0';
    if (n == 0 && defaultId >= 0)
        ids[n++] = defaultId;
    return n;
}

// "@name" refers to an image already in the list; other text is a file path to be added to it.
RMCImg* RMImgSet::GetRMCImg(RM* rm, const char* text)
{
    if (!rm || !text)
        return nullptr;
    if (text[0] == '@')
        return rm->imgList->FindByID(text + 1);
    return rm->imgList->AddByFilePath("", text, nullptr, 0x0DE1, 1, 0);
}

// Reads the definition from left to right with one cursor, i: optional name, optional kind, then
// the body. The grid scales x and y but not the sizes: with gx = 16, an x of 2 becomes 32 and a w
// of 16 stays 16.
int RMImgSet::Build(RM* rm, const char* definition, int defaultId, const char* name, const char* sourceName,
                    int gx, int gy)
{
    if (!rm || !definition)
        return kRMFail;
    if (name)
        setname(std::string(name).substr(0, kSetNameMax).c_str());
    CmcLineParSet p;
    p.separator = ',';
    p.Feed(definition, 0, 1);
    const int count = p.GetCount();
    if (count < 1)
        return kRMFail;
    int i = 0;
    if (::strncasecmp(p.Get(0), "id=", 3) == 0) {
        // Replaces the name passed in by the caller.
        setname(std::string(p.Get(0) + 3).substr(0, kSetNameMax).c_str());
        if (++i >= count)
            return kRMFail;
    }
    const Kind* kind = &kKinds[1];
    if (p.Get(i)[0] == '!') {
        kind = &kindOf(p.Get(i) + 1);
        if (++i >= count)
            return kRMFail;
    }

    RMCImg* const given = sourceName ? rm->imgList->FindByID(sourceName) : nullptr;
    // Takes a parameter only if the caller named no source. With a named source the definition
    // holds no image field, and an unknown name gives null and so no parts.
    auto source = [&]() { return sourceName ? given : GetRMCImg(rm, p.Get(i++)); };
    auto idsAt = [&]() {
        if (i < count && p.Get(i)[0] == '#')
            return idsOf(p.Get(i++));
        return single(defaultId);
    };

    switch (kind->setKind) {
    case 0:
    case 1:
    case 11:
    case 12: {
        // A first group without numbers has an empty rectangle at the origin.
        int x = 0, y = 0, w = 0, h = 0;
        while (i < count) {
            // The rectangle variables live outside the loop, so a group that ends after its ids
            // reuses the previous rectangle. With a named source, "#0,0,0,16,16,#1" gives the
            // parts 0 and 1 the same 16 by 16 area.
            const Ids ids = idsAt();
            if (i < count) {
                x = p.GetIntPar(i++, 0), y = p.GetIntPar(i++, 0);
                w = p.GetIntPar(i++, 0), h = p.GetIntPar(i++, 0);
            }
            // An image that cannot be found drops only this group; the following ones are still
            // read.
            if (RMCImg* src = source())
                for (int k = 0; k < ids.n; ++k)
                    addPart(new RMImg(ids.id[k], src, sat(1LL * x * gx), sat(1LL * y * gy), w, h, kind->partKind));
        }
        break;
    }
    case 10:
        while (i < count) {
            // With the source given, a parameter that is not an ids
            // parameter names nothing here: it is passed over.
            if (sourceName && p.Get(i)[0] != '#') {
                // Without this step the loop would not end: neither idsAt nor source would move
                // the cursor.
                ++i;
                continue;
            }
            const Ids ids = idsAt();
            if (RMCImg* src = source())
                for (int k = 0; k < ids.n; ++k)
                    addPart(new RMImg(ids.id[k], src));
        }
        break;
    case 60: {
        const int x0 = p.GetIntPar(i, 0), y0 = p.GetIntPar(i + 1, 0), w = p.GetIntPar(i + 2, 0),
                  h = p.GetIntPar(i + 3, 0), sepx = p.GetIntPar(i + 4, 0), sepy = p.GetIntPar(i + 5, 0);
        int perRow = p.GetIntPar(i + 6, 0);
        if (rmTraceLevel >= 1)
            _mclog("-------- GLYPH SET ");
        i += 7;
        // Without a usable row length the glyphs practically form one row.
        if (perRow < 1)
            perRow = 10000;
        RMCImg* src = source();
        const char* seq = p.GetSrcText(i, definition);
        if (rmTraceLevel >= 1)
            _mclog("-------- GLYPH SET : %d,%d %dx%d sepx=%d seq=[%s] (%s)", x0, y0, w, h, sepx, seq ? seq : "",
                   definition);
        glyphWidth = w;
        if (src && seq)
            for (size_t k = 0; seq[k]; ++k) {
                // With 16 glyphs per row, glyph 18 lies in column 2 of row 1. The spacing is in
                // pixels; only the start position is scaled by the grid.
                const unsigned long long col = k % static_cast<unsigned>(perRow),
                                         row = k / static_cast<unsigned>(perRow);
                addPart(new RMImg(static_cast<signed char>(seq[k]), src,
                                  sat(static_cast<long long>(col) * sepx + 1LL * x0 * gx),
                                  sat(static_cast<long long>(row) * sepy + 1LL * y0 * gy), w, h, 60));
            }
        break;
    }
    default: {
        Ids groups[kMaxIdGroups];
        int ngroups = 0;
        // All id groups come first, followed by one shared rectangle, the step and, if needed, the
        // source.
        while (i < count && ngroups < kMaxIdGroups && p.Get(i)[0] == '#')
            groups[ngroups++] = idsOf(p.Get(i++));
        if (ngroups == 0)
            return kRMFail;
        const int x = p.GetIntPar(i, 0), y = p.GetIntPar(i + 1, 0), w = p.GetIntPar(i + 2, 0),
                  h = p.GetIntPar(i + 3, 0), step = p.GetIntPar(i + 4, 0);
        i += 5;
        const bool vertical = kind->setKind % 10 == 1;
        if (RMCImg* src = source())
            for (int g = 0; g < ngroups; ++g)
                for (int k = 0; k < groups[g].n; ++k) {
                    // Each group lies one step further on: "#0,#1,#2" with a step of 32 puts them
                    // at 0, 32 and 64 from the start. The step is not scaled by the grid, and the
                    // product is formed in long long so that it cannot overflow before sat limits
                    // it.
                    const long long along = 1LL * g * step;
                    addPart(new RMImg(groups[g].id[k], src, sat(1LL * x * gx + (vertical ? 0 : along)),
                                      sat(1LL * y * gy + (vertical ? along : 0)), w, h, kind->partKind));
                }
        break;
    }
    }
    setKind = kind->setKind;
    // A definition that was read to its end still fails if no part came of it, for instance
    // because no image was found.
    return parts.count() > 0 ? 0 : kRMFail;
}

} // namespace tbui
