// The older resource manager's common ground: the managed-class members its
// classes share, the identity record of a source image and the trace level.
#pragma once
#include "tb-ui/api.h"
#include "tbx_64/Cmc.h"
#include "tbx_64/CstmLinearArray.h"

#include <cstddef>
#include <cstring>
#include <cstdint>

class CtbxGL_Texture;
class CtbxGL_Font;
class CstgDibSection8;

namespace tbui {

class RM;
class RMCImg;
class RMImg;
class RMImgSet;
class RMColor;
class RMFmtFont;

inline constexpr int kRMFail = 0x10000000;

// The log lines the RM classes write "at trace level 1" need this at 1 or
// more; nothing in the toolkit raises it.
TBUI_API extern int rmTraceLevel;

// Where a source image comes from. Two images are the same when these
// records are equal byte for byte, so every record starts all zero (the
// bytes behind each text's end and the padding included).
struct e_rmimgattr {
    char filePath[260];
    int resId;
    char resType[256];
    void* module;
    char format[32];
    int target;
    int option;
    int maskFlag;
};
static_assert(sizeof(e_rmimgattr) == 576);

// The lists' ordered pointers, in the core library's array of 8-byte
// items: appended, never removed or reordered, so indexes stay valid.
template <class T>
class RMPtrArray {
public:
    int count() const { return static_cast<int>(items_.count); }
    T* get(int i) const
    {
        if (i < 0 || i >= count())
            return nullptr;
        return *static_cast<T**>(items_.laGetAddress(static_cast<size_t>(i)));
    }
    void add(T* p)
    {
        if (void* slot = items_.laAdd(1, 1))
            *static_cast<T**>(slot) = p;
    }
    // The first non-null element whose managed name is `id`, exactly.
    T* byName(const char* id) const;

private:
    CstmLinearArray items_{sizeof(T*), 16};
};

template <class T>
T* RMPtrArray<T>::byName(const char* id) const
{
    if (!id)
        return nullptr;
    for (int i = 0; i < count(); ++i) {
        T* t = get(i);
        if (t && std::strcmp(t->getname(), id) == 0)
            return t;
    }
    return nullptr;
}

} // namespace tbui

// The class-level members of a managed RM class C: its type name, class
// function and the virtual operations that answer with them, the default
// name from the class's own counter, and _mcCreate.
#define TBUI_RM_MANAGED(C)                                                                                          \
public:                                                                                                             \
    static int tbxMC__CLASSFUNC(unsigned long cmd, unsigned long a, unsigned long b, void* out, void* p);          \
    const char* gettype() override;                                                                                \
    tbxMCClassFunc getclassfunc() override;                                                                         \
    int classfunc(unsigned long cmd, unsigned long a, unsigned long b, void* out, void* p) override;                \
    void _mcSetDefaultName() override;                                                                              \
    static C* _mcCreate(Cmc* parent, const char* name);                                                             \
    static int count;
