// The element's tree, life cycle, focus, messages and callbacks.
#include "tb-ui/core/Canvas.h"
#include "tb-ui/core/Div.h"
#include "tb-ui/core/Instance.h"
#include "tb-ui/legacy/RMImg.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace tbui {

// Keeps the element tree and what depends on it: ownership of children, lookup by name, focus,
// messages and named callbacks. A parent deletes its children, and the destructor removes the
// element from its parent and from the canvas's focus, capture, modal stack and queue. The canvas
// is found by walking up the parents, so focus and queueing work only while the element is
// attached below one. SendMsg and SendStrMsg call the target's handler at once, whereas Queue
// hands the message to the instance.
std::string Div::__empty;

namespace {

// Formatted texts are limited to what fits this buffer; longer ones are cut.
constexpr size_t kFormatBuffer = 4096;

std::string formatCut(const char* fmt, va_list args)
{
    if (!fmt)
        return {};
    char buf[kFormatBuffer];
    int n = std::vsnprintf(buf, sizeof buf, fmt, args);
    if (n < 0)
        return {};
    // vsnprintf returns the length the whole text needs, not what it wrote. For a text of 5000
    // characters n is 5000 and the result keeps 4095, the last byte being the terminator.
    return std::string(buf, std::min(static_cast<size_t>(n), sizeof buf - 1));
}

} // namespace

// Pieces are not trimmed, so "a, b" gives "a" and " b". "a,,b" keeps its empty middle piece, "a,"
// gives just "a", and an empty text gives no pieces.
std::vector<std::string> splitAtCommas(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string piece;
    while (std::getline(in, piece, ','))
        out.push_back(piece);
    return out;
}

Div::Div() = default;

Div::Div(const Div& other) = default;

Div& Div::operator=(const Div& other) = default;

Div::~Div()
{
    // Children go first, while the parent link still leads to the canvas: each child's destructor
    // needs that path to clear its own focus, capture and queued records.
    dDestroyChildren();
    if (Canvas* canvas = dGetCanvas(); canvas && canvas != this) {
        // Cleared directly, without OnKillFocus: an override in a derived class can no longer run
        // once this destructor does.
        if (canvas->focus == this)
            canvas->focus = nullptr;
        // A capture holder that is gone must not receive the moves and the
        // release of the drag it started.
        if (canvas->capture == this) {
            canvas->capture = nullptr;
            canvas->captureCode = 0;
        }
        if (dHasOpt(DIV_MODAL | DIV_CLOSE_OUTSIDE)) {
            auto& stack = canvas->modalStack;
            auto it = std::find(stack.begin(), stack.end(), this);
            if (it != stack.end())
                stack.erase(it);
        }
        // Queued records naming it would reach it, or delete it again.
        if (canvas->instance)
            canvas->instance->ForgetQueued(this);
    }
    // Unlinking comes last because dGetCanvas above needs the parent. Leaving the parent's list
    // also tells a running Draw or Iterate, which walks a copy, that this child is gone.
    if (tree.parent) {
        auto& siblings = tree.parent->tree.children;
        auto it = std::find(siblings.begin(), siblings.end(), this);
        if (it != siblings.end())
            siblings.erase(it);
        tree.parent = nullptr;
    }
}

std::string& Div::setText(const std::string& t)
{
    text = t;
    return text;
}

Div* Div::dGetChild(int i) const
{
    if (i < 0 || i >= dGetChildrenCount())
        return nullptr;
    return tree.children[static_cast<size_t>(i)];
}

// Gives -1 for null or for an element that is not a direct child. The pointer is compared but not
// dereferenced, so a stale one can be tested.
int Div::dGetChildIndex(Div* c) const
{
    auto it = std::find(tree.children.begin(), tree.children.end(), c);
    return (!c || it == tree.children.end()) ? -1 : static_cast<int>(it - tree.children.begin());
}

// Moves the child here from any former parent and appends it, which puts it in front of its
// siblings. A child already here keeps its place in the order.
Div* Div::dAddChild(Div* c, bool resetOpacity)
{
    if (!c)
        return nullptr;
    if (c->tree.parent != this) {
        if (c->tree.parent) {
            auto& old = c->tree.parent->tree.children;
            old.erase(std::remove(old.begin(), old.end(), c), old.end());
        }
        c->tree.parent = this;
        tree.children.push_back(c);
    }
    // Both values are set, so the child appears at once instead of easing in.
    if (resetOpacity)
        c->opacity = c->targetOpacity = 1.0;
    return c;
}

// Unlinks without deleting: the caller becomes responsible for the element.
bool Div::dDetachChild(Div* c)
{
    int i = dGetChildIndex(c);
    if (i < 0)
        return false;
    tree.children.erase(tree.children.begin() + i);
    c->tree.parent = nullptr;
    return true;
}

void Div::dDestroyChildren()
{
    // Each child's destructor erases itself from tree.children, which would invalidate a loop over
    // the list itself.
    std::vector<Div*> copy = tree.children;
    for (Div* c : copy)
        delete c;
    tree.children.clear();
}

// The front is the end of the list, since later children are drawn over earlier ones. An only
// child gives false, as there is nothing to reorder.
bool Div::dMoveChildToFront(Div* c)
{
    if (!c || tree.children.size() < 2)
        return false;
    int i = dGetChildIndex(c);
    if (i < 0)
        return false;
    tree.children.erase(tree.children.begin() + i);
    tree.children.push_back(c);
    return true;
}

bool Div::dMoveToFront()
{
    return tree.parent ? tree.parent->dMoveChildToFront(this) : true;
}

// Looks at direct children only. When names repeat, the one furthest back in drawing order wins.
Div* Div::childByName(const std::string& n) const
{
    for (Div* c : tree.children)
        if (c && c->name == n)
            return c;
    return nullptr;
}

Div* Div::dGetChildByName(const std::string& n) const { return childByName(n); }

Div* Div::dGetChildByNameInParent(const std::string& n) const
{
    return tree.parent ? tree.parent->dGetChildByName(n) : nullptr;
}

Div* Div::setNextNode(const std::string& n)
{
    nextNodeName = n;
    return this;
}

Div* Div::setPrevNode(const std::string& n)
{
    prevNodeName = n;
    return this;
}

// The neighbour is looked up by name at each call, so it may be created after the name is set, and
// the result is null while no sibling has it.
Div* Div::getNextNodeDiv() const { return dGetChildByNameInParent(nextNodeName); }
Div* Div::getPrevNodeDiv() const { return dGetChildByNameInParent(prevNodeName); }

// The walk starts at the element itself, so a canvas finds itself. The class check is what makes
// the static_cast valid.
Canvas* Div::dGetCanvas()
{
    for (Div* d = this; d; d = d->tree.parent)
        if (d->dIsClass("tbui::Canvas"))
            return static_cast<Canvas*>(d);
    return nullptr;
}

Instance* Div::dGetInstance()
{
    Canvas* canvas = dGetCanvas();
    return canvas ? canvas->instance : nullptr;
}

unsigned long Div::dSetOpt(unsigned long bits) { return options |= bits; }
unsigned long Div::dRemoveOpt(unsigned long bits) { return options &= ~bits; }

void Div::dEnable(bool enable)
{
    if (enable)
        dRemoveOpt(DIV_DISABLED);
    else
        dSetOpt(DIV_DISABLED);
}

Div* Div::dEnableChild(bool enable, const std::string& names)
{
    for (const std::string& item : splitAtCommas(names)) {
        // "@all" ends the list: names after it are not read, as every child has been handled.
        if (item == "@all") {
            for (Div* c : tree.children)
                if (c)
                    c->dEnable(enable);
            break;
        }
        if (Div* c = dGetChildByName(item))
            c->dEnable(enable);
    }
    return this;
}

// Setting the target as well stops the next Iterate from easing the opacity back to an older
// target.
int Div::dSetOp(double v)
{
    opacity = targetOpacity = v;
    return 0;
}

std::string& Div::setFormatText(const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    std::string t = formatCut(fmt, args);
    va_end(args);
    return setText(t);
}

std::string& Div::chText(const std::string& n) const
{
    Div* c = dGetChildByName(n);
    // A missing child yields a reference to the one shared empty string, so callers must not write
    // through the result.
    return c ? c->getText() : __empty;
}

// The default stands for a missing child only. Text that is not a number, such as "abc", gives 0.
int Div::chTexti(const std::string& n, int def) const
{
    Div* c = dGetChildByName(n);
    return c ? std::atoi(c->getText().c_str()) : def;
}

double Div::chTextf(const std::string& n, double def) const
{
    Div* c = dGetChildByName(n);
    return c ? std::atof(c->getText().c_str()) : def;
}

bool Div::setChildText(const std::string& n, const std::string& t)
{
    return setDivText(n, t) != nullptr;
}

Div* Div::setDivText(const std::string& n, const std::string& t)
{
    Div* c = dGetChildByName(n);
    if (c)
        c->setText(t);
    return c;
}

// The first callback under a name stays: try_emplace ignores a later one with the same name.
void Div::setCB(std::string cbName, std::function<void()> cb)
{
    callbacks.try_emplace(std::move(cbName), std::move(cb));
}

void Div::callCB(std::string cbName)
{
    // An empty function is skipped: the call would throw on the GL thread.
    auto it = callbacks.find(cbName);
    if (it != callbacks.end() && it->second)
        it->second();
}

// Runs the target's OnMsg before returning, with the parent as target when none is given. False
// means either that there was no target or that the handler returned false. The numbers are
// narrowed to 32 bits.
bool Div::SendMsg(unsigned long msg, Div* target, unsigned long n1, void* p1, unsigned long n2, void* p2)
{
    if (!target)
        target = tree.parent;
    if (!target)
        return false;
    e_msg m;
    m.msg = static_cast<uint32_t>(msg);
    m.from = this;
    m.to = target;
    m.p1 = p1;
    m.n1 = static_cast<uint32_t>(n1);
    m.p2 = p2;
    m.n2 = static_cast<uint32_t>(n2);
    return target->OnMsg(&m);
}

bool Div::SendStrMsg(unsigned long msg, Div* target, const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    std::string t = formatCut(fmt, args);
    va_end(args);
    // Passing a std::string selects the other overload, so the formatted text is not read as a
    // format again.
    return SendStrMsg(msg, target, std::move(t));
}

bool Div::SendStrMsg(unsigned long msg, Div* target, std::string t)
{
    if (!target)
        target = tree.parent;
    if (!target)
        return false;
    e_msg m;
    m.msg = static_cast<uint32_t>(msg);
    m.from = this;
    m.to = target;
    m.str = std::move(t);
    return target->OnMsg(&m);
}

// Gives false when the element is not below a canvas with an instance, so it has no effect before
// the element is attached.
bool Div::Queue(unsigned long msg, Div* target, const std::string& t, void* p1, unsigned long n1, void* p2,
                unsigned long n2)
{
    Instance* inst = dGetInstance();
    return inst && inst->Queue(this, target, msg, t, p1, n1, p2, n2);
}

// Attaches first, then stores the request, applies the style and calls OnCreate last, so an
// override finds all of it set. Position and size are in pixels and take effect at the next
// geometry pass.
Div* Div::Create(std::string divName, Div* parentDiv, int x, int y, int cx, int cy, const char* resId,
                 unsigned long opt, std::string style)
{
    if (parentDiv && !parentDiv->dAddChild(this, true))
        return nullptr;
    name = std::move(divName);
    if (resId)
        legacyResId = resId;
    reqPos[0] = float(x);
    reqPos[1] = float(y);
    reqSize[0] = float(cx);
    reqSize[1] = float(cy);
    posUnit = sizeUnit = 0;
    options = opt;
    legacyImgSet = rmimgset(legacyResId.c_str());
    // A part image dictates the size: the requested cx and cy are replaced by its width and
    // height.
    if (legacyImgSet && legacyImgSet->IsPart()) {
        reqSize[0] = float(legacyImgSet->GetWidth());
        reqSize[1] = float(legacyImgSet->GetHeight());
        sizeUnit = 0;
    }
    if (!style.empty())
        uiSetStyle(std::move(style));
    if (resInst()) {
        OnUpdateStyle();
        for (int i = 0; i < dGetChildrenCount(); ++i)
            if (Div* c = dGetChild(i))
                c->UpdateStyle();
    }
    // Must follow dAddChild, which has just set the opacity to 1.
    if (dHasOpt(DIV_CREATE_HIDDEN))
        opacity = targetOpacity = 0;
    OnCreate();
    return this;
}

Div* Div::wCreate(Div* parentDiv, int x, int y, int cx, int cy)
{
    Div* d = new Div;
    if (!d->Create({}, parentDiv, x, y, cx, cy, nullptr, 0, {})) {
        delete d;
        return nullptr;
    }
    return d;
}

// The element must come from new, and neither it nor its children may be used afterwards.
bool Div::dDestroy()
{
    delete this;
    return true;
}

bool Div::dHasFocus()
{
    Canvas* canvas = dGetCanvas();
    return canvas && canvas->focus == this;
}

bool Div::dSetFocus()
{
    Canvas* canvas = dGetCanvas();
    if (!canvas || canvas->focus == this)
        return false;
    Div* previous = canvas->focus;
    // The present holder is asked first and can refuse by returning false, which leaves the focus
    // where it was.
    if (previous && !previous->OnKillFocus(this))
        return false;
    if (OnSetFocus(previous))
        canvas->focus = this;
    return true;
}

bool Div::dKillFocus()
{
    Canvas* canvas = dGetCanvas();
    if (!canvas)
        return false;
    // Acts on whichever element of the canvas has the focus, not only on this one, and ignores its
    // answer, so a refusal cannot keep the focus.
    if (canvas->focus)
        canvas->focus->OnKillFocus(nullptr);
    canvas->focus = nullptr;
    return true;
}

} // namespace tbui
