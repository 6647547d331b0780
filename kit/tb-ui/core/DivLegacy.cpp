// The element's short-hand lookups into the legacy resource manager.
#include "tb-ui/core/Div.h"
#include "tb-ui/core/Instance.h"
#include "tb-ui/legacy/RM.h"

namespace tbui {

namespace {

// Shared by every element that finds no colour: the callers read four
// values through whatever they get.
float gNoColorF[4] = {0, 0, 0, 0};
// Both fallback arrays are writable and shared, so callers must only read them: a write would show
// up in every later lookup that finds no colour.
double gNoColorD[4] = {0, 0, 0, 0};

// Lets the lookups below get by with one test: a null id, an element without an instance and an
// instance without a manager all come back as null.
RM* managerOf(Div* d, const char* id)
{
    if (!id)
        return nullptr;
    Instance* ui = d->dGetInstance();
    return ui ? ui->legacy : nullptr;
}

} // namespace

// A null id is stored as the empty string. The returned pointer belongs to legacyResId, so it
// lasts only until that string is next changed or the element goes.
const char* Div::uiSetResID(const char* id)
{
    legacyResId = id ? id : "";
    return legacyResId.c_str();
}

RMCImg* Div::rmcimg(const char* id)
{
    RM* rm = managerOf(this, id);
    return rm ? rm->rmcimg(id) : nullptr;
}

RMImgSet* Div::rmimgset(const char* id)
{
    RM* rm = managerOf(this, id);
    return rm ? rm->rmimgset(id) : nullptr;
}

RMFmtFont* Div::rmfmtfont(const char* id)
{
    RM* rm = managerOf(this, id);
    return rm ? rm->rmfmtfont(id) : nullptr;
}

RMColor* Div::rmcolor(const char* id)
{
    RM* rm = managerOf(this, id);
    return rm ? rm->rmcolor(id) : nullptr;
}

// Falls back to the zeros for a missing manager as well as an unknown colour; otherwise the caller
// gets the colour's own fcolor, not a copy.
float* Div::rmcolorf(const char* id)
{
    RMColor* c = rmcolor(id);
    return c ? c->fcolor : gNoColorF;
}

double* Div::rmcolord(const char* id)
{
    RMColor* c = rmcolor(id);
    return c ? c->dcolor : gNoColorD;
}

CtbxGL_Font* Div::rmglfont(const char* id)
{
    RM* rm = managerOf(this, id);
    return rm ? rm->rmglfont(id) : nullptr;
}

RMImg* Div::rmimg(const char* setId, int imgId, int altId)
{
    RM* rm = managerOf(this, setId);
    return rm ? rm->rmimg(setId, imgId, altId) : nullptr;
}

// Without a manager nothing is drawn and the result is kDivNoOut.
int Div::rmimgDraw(const char* setId, int imgId, double r, double g, double b, double a, int altId)
{
    RM* rm = managerOf(this, setId);
    return rm ? rm->rmimgDraw(setId, imgId, r, g, b, a, altId) : kDivNoOut;
}

int Div::rmimgDrawRect(const char* setId, int imgId, double w, double h, double r, double g, double b, double a,
                       int altId)
{
    RM* rm = managerOf(this, setId);
    return rm ? rm->rmimgDrawRect(setId, imgId, w, h, r, g, b, a, altId) : kDivNoOut;
}

} // namespace tbui
