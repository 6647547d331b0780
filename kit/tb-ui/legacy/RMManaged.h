// Definitions of the members TBUI_RM_MANAGED declares (internal).
#pragma once
#include "tb-ui/legacy/RMBase.h"

#include <cstdio>

// Use once per class at namespace scope in a source file, not in a header, since it defines the
// static counter and the member functions. The class needs a default constructor for _mcCreate.
// That function returns a plain new object after setting its parent and then its name. Default
// names come from the type name and the counter: the first RMImg to ask is "tbui::RMImg_0", the
// next "tbui::RMImg_1". The counter only goes up and has no lock, so it numbers the requests and
// not the living objects. classfunc, the virtual-style entry, and the static function share one
// implementation in classFuncOf.
#define TBUI_RM_MANAGED_IMPL(C)                                                                                     \
    int C::count = 0;                                                                                               \
    int C::tbxMC__CLASSFUNC(unsigned long cmd, unsigned long, unsigned long, void* out, void*)                     \
    {                                                                                                               \
        return classFuncOf<C>(cmd, out, "tbui::" #C);                                                               \
    }                                                                                                               \
    const char* C::gettype() { return "tbui::" #C; }                                                                \
    tbxMCClassFunc C::getclassfunc() { return &C::tbxMC__CLASSFUNC; }                                               \
    int C::classfunc(unsigned long cmd, unsigned long a, unsigned long b, void* out, void* p)                      \
    {                                                                                                               \
        return tbxMC__CLASSFUNC(cmd, a, b, out, p);                                                                 \
    }                                                                                                               \
    void C::_mcSetDefaultName()                                                                                     \
    {                                                                                                               \
        char name[64];                                                                                              \
        std::snprintf(name, sizeof name, "%s_%d", gettype(), count++);                                             \
        setname(name);                                                                                              \
    }                                                                                                               \
    C* C::_mcCreate(Cmc* parent, const char* name)                                                                  \
    {                                                                                                               \
        C* c = new C;                                                                                               \
        c->_mcSetParent(parent);                                                                                    \
        c->setname(name);                                                                                           \
        return c;                                                                                                   \
    }
