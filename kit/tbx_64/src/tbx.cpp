// The core library's half of the base object: the children storage,
// lookups, log lines, message dispatch and the XML walk.
#include "tbx.h"
#include "KitFail.h"
#include "tbx_64/appmsg.h"

#include <tinyxml.h>

namespace {

using tbx64_internal::kFail;

// ibook[0] is the child count, ibook[1] the capacity of the storage.
tbx** slots(const tbx* o)
{
    return static_cast<tbx**>(o->children);
}

int indexOf(const tbx* o, const tbx* child)
{
    for (int i = 0; i < o->ibook[0]; ++i)
        if (slots(o)[i] == child)
            return i;
    return -1;
}

bool removeAt(tbx* o, int i)
{
    if (i < 0)
        return false;
    tbx** s = slots(o);
    // Closes the gap and keeps the order: removing index 1 of 5 moves 3 pointers. The child's
    // parent field is left to the caller.
    std::memmove(s + i, s + i + 1, sizeof(tbx*) * static_cast<size_t>(o->ibook[0] - i - 1));
    --o->ibook[0];
    return true;
}

void vlog(const tbx* o, int level, const char* fmt, va_list ap)
{
    char text[2048];
    if (!fmt || std::vsnprintf(text, sizeof text, fmt, ap) < 0)
        text[0] = 0;
    // A negative level means that none was given.
    if (level < 0)
        appmsg("%s(%s) : %s", o->type, o->id, text);
    else
        appmsg("[%d] %s(%s) : %s", level, o->type, o->id, text);
}

} // namespace

int tbx::attach(tbx* child)
{
    if (!child || child == this)
        return kFail;
    // Attaching a child again adds no second entry, it just sets the parent link.
    if (indexOf(this, child) >= 0) {
        child->parent = this;
        return 0;
    }
    // The child leaves its old parent's list first. If it was not in that list, indexOf gives -1
    // and removeAt does nothing.
    if (child->parent && child->parent != this)
        removeAt(child->parent, indexOf(child->parent, child));
    // Full storage doubles: 8, 16, 32 and so on.
    if (ibook[0] == ibook[1]) {
        int cap = ibook[1] ? ibook[1] * 2 : 8;
        // Held in a local, as a failed realloc leaves the old block valid and in use.
        void* grown = std::realloc(children, sizeof(tbx*) * static_cast<size_t>(cap));
        if (!grown)
            return kFail;
        children = grown;
        ibook[1] = cap;
    }
    slots(this)[ibook[0]++] = child;
    child->parent = this;
    return 0;
}

int tbx::detach(tbx* child)
{
    if (!child || !removeAt(this, indexOf(this, child)))
        return kFail;
    // The link may already name another parent, and then it must stay.
    if (child->parent == this)
        child->parent = nullptr;
    return 0;
}

int tbx::getchildcount() const
{
    return ibook[0];
}

tbx* tbx::getchild(int index) const
{
    return index >= 0 && index < ibook[0] ? slots(this)[index] : nullptr;
}

int tbx::getchildcountbytype(const char* type_) const
{
    int n = 0;
    // Adds up the results, so the count is right only while istype gives 0 or 1.
    for (int i = 0; i < ibook[0]; ++i)
        n += slots(this)[i]->istype(type_);
    return n;
}

tbx* tbx::getchildbytype(const char* type_, int index) const
{
    // index counts down on type matches only, as && skips the decrement otherwise: index 1 gives
    // the second match. A negative index finds nothing.
    for (int i = 0; i < ibook[0]; ++i)
        if (slots(this)[i]->istype(type_) && index-- == 0)
            return slots(this)[i];
    return nullptr;
}

tbx* tbx::findchildbytypeandid(const char* type_, const char* id_) const
{
    for (int i = 0; i < ibook[0]; ++i)
        if (slots(this)[i]->istype(type_) && slots(this)[i]->isid(id_))
            return slots(this)[i];
    return nullptr;
}

void tbx::log(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vlog(this, -1, fmt, ap);
    va_end(ap);
}

void tbx::log(int level, const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vlog(this, level, fmt, ap);
    va_end(ap);
}

int tbx::_DispatchMessage(int msg, unsigned long p1, unsigned long p2, unsigned long p3, void* q1, void* q2, void* q3)
{
    // A nonzero result from the pre hook ends the dispatch, and neither the handler nor the post
    // hook runs. The post hook cannot change the handler's result.
    if (int r = _OnPreDispatchMessage(msg, p1, p2, p3, q1, q2, q3))
        return r;
    int r = tbxCustomCB(msg, p1, p2, p3, q1, q2, q3);
    _OnPostDispatchMessage(msg, p1, p2, p3, q1, q2, q3);
    return r;
}

int tbx::_DispatchMessageSafe(int msg, unsigned long p1, unsigned long p2, unsigned long p3, void* q1, void* q2, void* q3)
{
    try {
        return _DispatchMessage(msg, p1, p2, p3, q1, q2, q3);
    } catch (...) {
        appmsg("[ERROR] %s(%s) : message %d raised an exception", type, id, msg);
        return kFail;
    }
}

int tbx::tbxOnXMLText(tbxTiXmlText*, int)
{
    return 0;
}

int tbx::tbxOnXMLElement(tbxTiXmlElement*, int)
{
    return 0;
}

int tbx::tbxOnXML(tbxTiXmlNode* node, int depth)
{
    if (!node)
        return kFail;
    // Each conversion gives null for the wrong kind of node; comments and declarations match
    // neither and give 0.
    if (TiXmlElement* e = node->ToElement())
        return tbxOnXMLElement(e, depth);
    if (TiXmlText* t = node->ToText())
        return tbxOnXMLText(t, depth);
    return 0;
}

int tbx::tbxDoXMLNodes(tbxTiXmlNode* node, int depth)
{
    if (!node)
        return kFail;
    // Reports the children but not the node itself, each one before its own children. From depth 0
    // the direct children get 1 and theirs get 2.
    for (TiXmlNode* c = node->FirstChild(); c; c = c->NextSibling()) {
        // The result is dropped, so a failing handler does not stop the walk. Handlers must leave
        // c in the tree, as its children and next sibling are read afterwards.
        tbxOnXML(c, depth + 1);
        if (c->FirstChild())
            tbxDoXMLNodes(c, depth + 1);
    }
    return 0;
}
