/*
 * Gives the base class its default behaviour: a name, a class function, hooks that do nothing or
 * return 0, and logging; a second class cuts a line of text into parameters. Both _mclog() forms
 * hand their arguments to vlog(), which puts the object's name before the message and passes it to
 * appmsg(). CmcLineParSet::Feed() fills two parallel lists, the parameter texts and their offsets
 * in the fed text, which the getters read by index until the next Feed().
 */
#include "tbx_64/Cmc.h"
#include "tbx_64/appmsg.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int Cmc::count_ = 0;

Cmc::Cmc() = default;

Cmc::~Cmc() = default;

const char* Cmc::gettype()
{
    return "Cmc";
}

tbxMCClassFunc Cmc::getclassfunc()
{
    return &Cmc::tbxMC__CLASSFUNC;
}

int Cmc::classfunc(unsigned long cmd, unsigned long a, unsigned long b, void* out, void* p)
{
    return tbxMC__CLASSFUNC(cmd, a, b, out, p);
}

int Cmc::tbxMC__CLASSFUNC(unsigned long cmd, unsigned long, unsigned long, void* out, void*)
{
    return classFuncOf<Cmc>(cmd, out, "Cmc");
}

void Cmc::_mcSetDefaultName()
{
    char name[96];
    // The counter is static, so objects named here draw from one sequence: with type "Cmc" the
    // first becomes Cmc_0, the next Cmc_1.
    std::snprintf(name, sizeof name, "%s_%d", gettype(), count_++);
    setname(name);
}

const char* Cmc::getname()
{
    return name_.c_str();
}

void Cmc::setname(const char* name)
{
    // A null pointer is stored as an empty name, so getname() still has a string to return.
    name_ = name ? name : "";
}

tbxMCClassFunc Cmc::getbaseclass()
{
    return nullptr;
}

void* Cmc::getctx()
{
    return ctx_;
}

int Cmc::getsubclass()
{
    return 0;
}

int Cmc::getsub2class()
{
    return 0;
}

void Cmc::_mcOnDestroy() {}

int Cmc::_mcOnDispatchMsg(unsigned int, uintptr_t, intptr_t)
{
    return 0;
}

int Cmc::_mcOnPostDispatchMsg(unsigned int, uintptr_t, intptr_t)
{
    return 0;
}

int Cmc::_mcReserved1()
{
    return 0;
}

int Cmc::_mcOnXMLText(TiXmlText*)
{
    return 0;
}

int Cmc::_mcOnXMLElement(TiXmlElement*)
{
    return 0;
}

int Cmc::_mcOnXML(TiXmlNode*)
{
    return 0;
}

int Cmc::_mcDoXMLNodes(TiXmlNode*)
{
    return 0;
}

int Cmc::_mcOnCreateFromXML(TiXmlNode*)
{
    return 0;
}

int Cmc::_mcReserved2()
{
    return 0;
}

void Cmc::vlog(int level, const char* fmt, va_list ap)
{
    if (!fmt)
        return;
    char text[2048];
    // Text beyond 2047 characters is cut. A formatting error leaves an empty message, but the tag
    // and name still go out.
    if (std::vsnprintf(text, sizeof text, fmt, ap) < 0)
        text[0] = 0;
    const char* tag = level == 1 ? "[BEGIN] " : level == 2 ? "[END  ] " : level == 3 ? "[ERROR] " : "";
    appmsg("%s%s : %s", tag, getname(), text);
}

void Cmc::_mclog(int level, const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vlog(level, fmt, ap);
    va_end(ap);
}

void Cmc::_mclog(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vlog(0, fmt, ap);
    va_end(ap);
}

CmcLineParSet::CmcLineParSet(char separator_, const char* text, int trim) : separator(separator_)
{
    Feed(text, trim, 1);
}

CmcLineParSet::~CmcLineParSet() = default;

namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

} // namespace

int CmcLineParSet::Feed(const char* text, int trim, int endAtLineBreak)
{
    pars_.clear();
    starts_.clear();
    index = 0;
    if (!text)
        return 0;
    size_t end = endAtLineBreak ? std::strcspn(text, "\r\n") : std::strlen(text);
    if (end == 0)
        return 0;
    size_t start = 0;
    for (;;) {
        size_t stop = start;
        while (stop < end && text[stop] != separator)
            ++stop;
        size_t b = start, e = stop;
        if (trim) {
            while (b < e && isBlank(text[b]))
                ++b;
            while (e > b && isBlank(text[e - 1]))
                --e;
        }
        pars_.emplace_back(text + b, e - b);
        // The offset is taken after trimming: " a, b" split at the comma with trim gives "a" at 1
        // and "b" at 4.
        starts_.push_back(b);
        // Testing for the end only after storing keeps an empty last parameter: "a," gives "a" and
        // "".
        if (stop >= end)
            break;
        start = stop + 1;
    }
    return GetCount();
}

const char* CmcLineParSet::Get(int i) const
{
    return i >= 0 && i < GetCount() ? pars_[static_cast<size_t>(i)].c_str() : "";
}

int CmcLineParSet::GetIntPar(int i, int def) const
{
    const char* s = Get(i);
    char* end = nullptr;
    errno = 0;
    long v = std::strtol(s, &end, 10);
    // A bad index reads as "" and so returns def, like text that doesn't start with a number.
    // Trailing text is ignored: "12px" gives 12.
    if (end == s || errno == ERANGE || v < INT_MIN || v > INT_MAX)
        return def;
    return static_cast<int>(v);
}

const char* CmcLineParSet::GetSrcText(int i, const char* source) const
{
    if (!source || i < 0 || i >= GetCount())
        return nullptr;
    // The result points into source and runs to the end of source, not to the end of the
    // parameter.
    size_t at = starts_[static_cast<size_t>(i)];
    // A source shorter than the fed text has no such parameter.
    return strnlen(source, at) == at ? source + at : nullptr;
}
