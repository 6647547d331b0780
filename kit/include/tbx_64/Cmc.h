// Managed classes of the kit's core library: the base `Cmc` (name, parent,
// context, flags, class function, log channel) and the parameter set that
// cuts one line of text at a separator.
#pragma once
#include "tbx_64/tbx64_api.h"

#include <cstdarg>
#include <cstdint>
#include <string>
#include <vector>

class TiXmlNode;
class TiXmlElement;
class TiXmlText;

// A class function answers by command: 1 stores the class's type name in
// *out, 256 stores a new default-constructed object in *out. 0 when done,
// 0x10000000 for any other command or a null out.
using tbxMCClassFunc = int (*)(unsigned long cmd, unsigned long a, unsigned long b, void* out, void* p);

class TBX64_API Cmc {
public:
    Cmc();
    // The order of the virtual operations is shared by every managed class
    // of the kit; new ones go after the last.
    virtual ~Cmc();
    Cmc(const Cmc&) = delete;
    Cmc& operator=(const Cmc&) = delete;

    virtual const char* gettype();
    virtual tbxMCClassFunc getclassfunc();
    virtual int classfunc(unsigned long cmd, unsigned long a, unsigned long b, void* out, void* p);
    // "<type>_<n>" with a counter of the class.
    virtual void _mcSetDefaultName();
    // "" when unnamed, never null.
    virtual const char* getname();
    // Keeps its own copy; null empties the name.
    virtual void setname(const char* name);
    // The base class's class function; null for the root of the hierarchy.
    virtual tbxMCClassFunc getbaseclass();
    virtual void* getctx();
    virtual int getsubclass();
    virtual int getsub2class();
    virtual void _mcOnDestroy();
    virtual int _mcOnDispatchMsg(unsigned int msg, uintptr_t wparam, intptr_t lparam);
    virtual int _mcOnPostDispatchMsg(unsigned int msg, uintptr_t wparam, intptr_t lparam);
    virtual int _mcReserved1();
    virtual int _mcOnXMLText(TiXmlText* text);
    virtual int _mcOnXMLElement(TiXmlElement* element);
    virtual int _mcOnXML(TiXmlNode* node);
    virtual int _mcDoXMLNodes(TiXmlNode* node);
    virtual int _mcOnCreateFromXML(TiXmlNode* node);
    virtual int _mcReserved2();

    static int tbxMC__CLASSFUNC(unsigned long cmd, unsigned long a, unsigned long b, void* out, void* p);

    // The parent is not owned and does not own this object.
    void _mcSetParent(Cmc* parent) { parent_ = parent; }
    Cmc* _mcGetParent() const { return parent_; }
    void _mcSetCtx(void* ctx) { ctx_ = ctx; }
    uint32_t flags = 0;

    // One application log line "<name> : <text>"; levels 1 and 2 bracket an
    // operation ("[BEGIN] ", "[END  ] "), 3 is an error ("[ERROR] "), any
    // other level writes the text plainly.
    void _mclog(int level, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
    void _mclog(const char* fmt, ...) __attribute__((format(printf, 2, 3)));

protected:
    // Shared by the classes' own class functions.
    template <class C>
    static int classFuncOf(unsigned long cmd, void* out, const char* type)
    {
        if (!out)
            return 0x10000000;
        if (cmd == 1) {
            *static_cast<const char**>(out) = type;
            return 0;
        }
        if (cmd == 256) {
            *static_cast<C**>(out) = new C;
            return 0;
        }
        return 0x10000000;
    }

private:
    void vlog(int level, const char* fmt, va_list ap);

    std::string name_;
    Cmc* parent_ = nullptr;
    void* ctx_ = nullptr;
    static int count_;
};

// The parameters of one line of text, cut at `separator`.
class TBX64_API CmcLineParSet {
public:
    CmcLineParSet() = default;
    CmcLineParSet(char separator_, const char* text, int trim);
    ~CmcLineParSet();

    // Splits `text` at `separator`. trim: blanks (space, tab) around each
    // parameter are dropped. endAtLineBreak: a CR or LF ends the text. A text
    // of no bytes has no parameter; a separator at the end adds an empty
    // one. Resets `index` to 0; returns the count.
    int Feed(const char* text, int trim, int endAtLineBreak);
    int GetCount() const { return static_cast<int>(pars_.size()); }
    // Parameter i; an empty text (never null) past the count.
    const char* Get(int i) const;
    // Parameter i read as a decimal integer (leading sign allowed, trailing
    // text ignored); def when missing, not a number or out of range.
    int GetIntPar(int i, int def) const;
    // Where parameter i starts inside `source`, a copy of the fed text (the
    // rest of the line from that parameter on); null when there is none.
    const char* GetSrcText(int i, const char* source) const;

    char separator = ',';
    int index = 0;  // the readers' cursor; 0 after construction and Feed

private:
    std::vector<std::string> pars_;
    std::vector<size_t> starts_;
};
