// tbx: the kit's base object.
//
// The inline half below (construction, the text setters and tests,
// setparent and the attach/detach operators) is compiled into every kit
// library; the rest (attach, detach, child lookup, logging, message
// dispatch and the XML walk) lives in the core library, tbx_64. The field
// order and widths are shared by every module of the kit.
#pragma once
#include "tbx_64/tbx64_api.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

class TiXmlNode;
class TiXmlElement;
class TiXmlText;
using tbxTiXmlNode = TiXmlNode;
using tbxTiXmlElement = TiXmlElement;
using tbxTiXmlText = TiXmlText;
class CstMemFile;
struct tbxHDR;

class TBX64_API tbx {
public:
    tbx() { zero(); }
    tbx(const char* type_, const char* id_)
    {
        zero();
        // Class names hold no directives; "%s" keeps a stray '%' harmless.
        settype(type_ ? "%s" : nullptr, type_);
        setid(id_ ? "%s" : nullptr, id_);
    }
    // Virtual, and it leaves no tree pointing at a dead object: it detaches
    // itself from its parent and its children from itself.
    virtual ~tbx() { releaseTree(); }
    // Member-wise, but a copy starts without children: two objects sharing
    // one children storage would both free it.
    tbx(const tbx& o) { copyFrom(o); }
    tbx& operator=(const tbx& o)
    {
        if (this != &o) {
            releaseTree();
            copyFrom(o);
        }
        return *this;
    }

    void clearinfo() { zero(); }

    void setid(const char* fmt, ...) __attribute__((format(printf, 2, 3)))
    {
        va_list ap;
        va_start(ap, fmt);
        setText(id, fmt, ap);
        va_end(ap);
    }
    void setbasecontext(const char* fmt, ...) __attribute__((format(printf, 2, 3)))
    {
        va_list ap;
        va_start(ap, fmt);
        setText(basecontext, fmt, ap);
        va_end(ap);
    }
    void settype(const char* fmt, ...) __attribute__((format(printf, 2, 3)))
    {
        va_list ap;
        va_start(ap, fmt);
        setText(type, fmt, ap);
        va_end(ap);
    }
    void setsubtype(const char* fmt, ...) __attribute__((format(printf, 2, 3)))
    {
        va_list ap;
        va_start(ap, fmt);
        setText(subtype, fmt, ap);
        va_end(ap);
    }

    int isid(const char* s) const { return std::strcmp(id, s) == 0; }
    int isbasecontext(const char* s) const { return std::strcmp(basecontext, s) == 0; }
    int istype(const char* s) const { return std::strcmp(type, s) == 0; }
    int issubtype(const char* s) const { return std::strcmp(subtype, s) == 0; }

    void setparent(tbx* p)
    {
        if (p == parent)
            return;
        if (parent)
            parent->detach(this);
        parent = p;
        if (p)
            p->attach(this);
    }
    int operator<<=(tbx* child) { return attach(child); }
    int operator>>=(tbx* child) { return detach(child); }

    // Core library: the tree (0 when done), lookups and log lines.
    int attach(tbx* child);
    int detach(tbx* child);
    int getchildcount() const;
    tbx* getchild(int index) const;
    int getchildcountbytype(const char* type_) const;
    tbx* getchildbytype(const char* type_, int index) const;
    tbx* findchildbytypeandid(const char* type_, const char* id_) const;
    void log(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    void log(int level, const char* fmt, ...) __attribute__((format(printf, 3, 4)));

    // Virtual table, in slot order. The five hooks are overridden by no
    // class of the system; the core library dispatches through them.
    virtual int _OnPreDispatchMessage(int, unsigned long, unsigned long, unsigned long, void*, void*, void*) { return 0; }
    virtual int _OnPostDispatchMessage(int, unsigned long, unsigned long, unsigned long, void*, void*, void*) { return 0; }
    virtual int _DispatchMessage(int msg, unsigned long p1, unsigned long p2, unsigned long p3, void* q1, void* q2, void* q3);
    virtual int _DispatchMessageSafe(int msg, unsigned long p1, unsigned long p2, unsigned long p3, void* q1, void* q2, void* q3);
    virtual int tbxCustomCB(int, unsigned long, unsigned long, unsigned long, void*, void*, void*) { return 0; }
    virtual int tbxOnLoadFromBuffer(CstMemFile*, tbxHDR*, tbx* (*)(tbxHDR*), void*, unsigned long) { return 0; }
    virtual int tbxOnSaveToBuffer(CstMemFile*) { return 0; }
    virtual int tbxOnXMLText(tbxTiXmlText* node, int depth);
    virtual int tbxOnXMLElement(tbxTiXmlElement* node, int depth);
    virtual int tbxOnXML(tbxTiXmlNode* node, int depth);
    virtual int tbxDoXMLNodes(tbxTiXmlNode* node, int depth);

    char id[32];
    char basecontext[32];
    char type[32];
    char subtype[32];
    tbx* parent;
    void* children;  // C heap storage of the core library (freed with free)
    int ibook[2];    // core library bookkeeping: child count, capacity
    // Free for derived classes and their owners; zeroed at construction and
    // by clearinfo, copied by the copy operations.
    void* user[4];
    uint64_t user64[2];

    // The children in attach order, read-only: attach and detach keep them.
    tbx* const* childarray() const { return static_cast<tbx* const*>(children); }
    int childcount() const { return children ? ibook[0] : 0; }

private:
    void releaseTree()
    {
        if (parent)
            parent->detach(this);
        for (int i = 0; i < childcount(); ++i)
            if (childarray()[i]->parent == this)
                childarray()[i]->parent = nullptr;
        if (children)
            free(children);
        children = nullptr;
        parent = nullptr;
        ibook[0] = ibook[1] = 0;
    }
    void copyFrom(const tbx& o)
    {
        std::memcpy(id, o.id, sizeof id);
        std::memcpy(basecontext, o.basecontext, sizeof basecontext);
        std::memcpy(type, o.type, sizeof type);
        std::memcpy(subtype, o.subtype, sizeof subtype);
        parent = o.parent;
        children = nullptr;
        std::memset(ibook, 0, sizeof ibook);
        std::memcpy(user, o.user, sizeof user);
        std::memcpy(user64, o.user64, sizeof user64);
    }
    void zero()
    {
        std::memset(id, 0, sizeof id);
        std::memset(basecontext, 0, sizeof basecontext);
        std::memset(type, 0, sizeof type);
        std::memset(subtype, 0, sizeof subtype);
        parent = nullptr;
        children = nullptr;
        std::memset(ibook, 0, sizeof ibook);
        std::memset(user, 0, sizeof user);
        std::memset(user64, 0, sizeof user64);
        std::strcpy(basecontext, "tbx");
    }
    // A null format empties the field; longer results are cut at 31.
    static void setText(char (&field)[32], const char* fmt, va_list ap)
    {
        if (!fmt) {
            field[0] = 0;
            return;
        }
        char buf[32];
        if (std::vsnprintf(buf, sizeof buf, fmt, ap) < 0)
            buf[0] = 0;
        std::memcpy(field, buf, sizeof buf);
    }
};
