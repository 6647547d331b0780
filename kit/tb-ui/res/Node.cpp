/*
 * Implements the tree node of the resource system: ownership of children, dotted path lookup,
 * reading of values, and the steps that turn parsed nodes into usable ones. Preprocess() replaces
 * plain nodes by typed ones chosen from their content, Process() and Load() then call the
 * OnProcess() and OnLoad() hooks from parent to child. Errors from anywhere in the tree are
 * gathered on its top node, found through the parent pointers. Those pointers and the instance
 * pointer must therefore be set whenever a node changes its place.
 */
#include "tb-ui/res/Node.h"
#include "tb-ui/res/Color.h"
#include "tb-ui/res/Image.h"
#include "tb-ui/res/Instance.h"

#include "res/Numbers.h"
#include "tbx_64/appmsg.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <typeinfo>

namespace tb::util {

// i counts from first: with the items a, b, c and first = 1, get(0) gives b, and get(2) looks at
// position 3 and gives def.
std::string StrPar::get(int i, const std::string& def) const
{
    long at = static_cast<long>(first) + i;
    return i >= 0 && at >= 0 && at < static_cast<long>(items.size()) ? items[static_cast<size_t>(at)] : def;
}

} // namespace tb::util

namespace tbui::res {

namespace {

// An empty text gives no parts and a trailing separator adds none, so the path "menu.item." finds
// the same node as "menu.item", while ".menu" starts with an empty name.
std::vector<std::string> split(const std::string& text, char sep)
{
    std::vector<std::string> parts;
    std::istringstream in(text);
    std::string part;
    while (std::getline(in, part, sep))
        parts.push_back(part);
    return parts;
}

using numbers::parseFloat;
using numbers::parseInt;

// What color() returns when the path leads to no Color.
float zeroColor[4] = {0, 0, 0, 0};

// `count` values of the node's comma list (as many as it has when below
// 1), `def` past its end; false without the node.
template <class V, class Read>
bool readList(Node* n, std::vector<V>& out, int count, V def, Read read)
{
    // Cleared before the node is tested, so a missing node leaves an empty list, not one filled
    // with defaults as in Instance.
    out.clear();
    if (!n)
        return false;
    std::vector<std::string> items = split(n->valueText, ',');
    if (count < 1)
        count = static_cast<int>(items.size());
    for (int i = 0; i < count; ++i)
        out.push_back(i < static_cast<int>(items.size()) ? read(items[static_cast<size_t>(i)].c_str()) : def);
    return true;
}

} // namespace

Node::Node(std::string name_) : name(std::move(name_)) {}

Node::Node(std::string name_, SrcLine* l) : line(l ? l->number : 0), name(std::move(name_)) {}

// A node owns its children. A child that moves to another parent must leave this list first, or it
// is deleted twice.
Node::~Node()
{
    for (Node* c : children)
        delete c;
}

// Takes ownership. The instance pointer goes to the child only and not to nodes already below it,
// so build the tree from the top down.
Node* Node::add(Node* child)
{
    if (!child)
        return nullptr;
    children.push_back(child);
    child->parent = this;
    child->instance = instance;
    return child;
}

// Sets only the upward link: the caller must also put this node into p's list of children, as
// Preprocess() does.
Node* Node::setParent(Node* p)
{
    parent = p;
    instance = p ? p->instance : nullptr;
    return p;
}

Node* Node::getRoot()
{
    Node* n = this;
    while (n->parent)
        n = n->parent;
    return n;
}

void Node::setFunc(std::string f, tb::util::StrPar& p)
{
    func = std::move(f);
    par.items = p.items;
    par.first = p.first;
}

std::string Node::getPar(int i, std::string def) const
{
    return par.get(i, def);
}

// def stands only for an index out of range; a parameter that is not a number reads as 0.
int Node::getIntPar(int i, int def) const
{
    return i >= 0 && i < par.count() ? std::atoi(par.get(i, "").c_str()) : def;
}

float Node::getFloatPar(int i, float def) const
{
    return i >= 0 && i < par.count() ? static_cast<float>(std::atof(par.get(i, "").c_str())) : def;
}

Node* Node::getFlag(const std::string& n)
{
    for (Node* c : children)
        if (c && c->isFlag(n))
            return c;
    return nullptr;
}

// Looks at direct children only; of several with the same name, the first wins.
Node* Node::getByName(const std::string& n)
{
    for (Node* c : children)
        if (c && c->name == n)
            return c;
    return nullptr;
}

Node* Node::findNode(const std::string& path)
{
    std::vector<std::string> parts = split(path, '.');
    return parts.empty() ? nullptr : findNode(parts, 0);
}

// For "menu.item.color" it finds menu among the children, then item in menu, then color in item.
// It does not go back: if the first menu has no item, a second menu is not tried.
Node* Node::findNode(std::vector<std::string>& parts, int from)
{
    if (from < 0 || from >= static_cast<int>(parts.size()))
        return nullptr;
    Node* n = getByName(parts[static_cast<size_t>(from)]);
    if (!n || from + 1 == static_cast<int>(parts.size()))
        return n;
    return n->findNode(parts, from + 1);
}

Node* Node::findNodeFromNode(const std::string& path, Node* start)
{
    return (start ? start : getRoot())->findNode(path);
}

Node* Node::findNodeFromRoot(const std::string& path)
{
    return getRoot()->findNode(path);
}

// This and the two getters below take the plain name of a direct child, not a dotted path. The
// list getters further down do accept paths.
std::string Node::value(const std::string& n, std::string def)
{
    Node* c = getByName(n);
    return c ? c->valueText : def;
}

int Node::value1i(const std::string& n, int def)
{
    Node* c = getByName(n);
    int v = def;
    return c && parseInt(c->valueText, v) ? v : def;
}

float Node::value1f(const std::string& n, float def)
{
    Node* c = getByName(n);
    float v = def;
    return c && parseFloat(c->valueText, v) ? v : def;
}

bool Node::valueiv(std::vector<int>& out, const std::string& path, int count, int def)
{
    return readList(findNode(path), out, count, def, [](const char* t) { return std::atoi(t); });
}

bool Node::valuefv(std::vector<float>& out, const std::string& path, int count, float def)
{
    return readList(findNode(path), out, count, def, [](const char* t) { return static_cast<float>(std::atof(t)); });
}

bool Node::valueiv(int* out, const std::string& path, int count, int def)
{
    // Reads into a temporary list first, so the caller's array is untouched when the result is
    // false. The array needs room for count values, or for the whole list when count is below 1.
    std::vector<int> v;
    if (!out || !valueiv(v, path, count, def))
        return false;
    std::copy(v.begin(), v.end(), out);
    return true;
}

bool Node::valuefv(float* out, const std::string& path, int count, float def)
{
    std::vector<float> v;
    if (!out || !valuefv(v, path, count, def))
        return false;
    std::copy(v.begin(), v.end(), out);
    return true;
}

tb::util::StrPar Node::splitValue(char sep) const
{
    tb::util::StrPar p;
    p.items = split(valueText, sep);
    return p;
}

tb::util::StrPar Node::splitNodeValue(const std::string& n, char sep)
{
    Node* c = getByName(n);
    return c ? c->splitValue(sep) : tb::util::StrPar{};
}

// The first lookup starts at this node, and each link after it at the root. With hops = 2, bg with
// the text "theme.main", itself holding "colors.dark", reaches the Color at colors.dark on the
// third test. The limit also ends links that point at each other.
template <class T>
T* Node::typed(const std::string& path, int hops)
{
    Node* n = findNode(path);
    for (int hop = 0; n; ++hop) {
        if (typeid(*n) == typeid(T))
            return static_cast<T*>(n);
        if (hop == hops)
            break;
        n = getRoot()->findNode(n->valueText);
    }
    return nullptr;
}

float* Node::color(const std::string& path)
{
    Color* c = typed<Color>(path, 2);
    return c ? c->getColor4fv() : zeroColor;
}

glm::vec4 Node::colorvec4(const std::string& path)
{
    float* c = color(path);
    return glm::vec4(c[0], c[1], c[2], c[3]);
}

tb::gl::Font* Node::font(const std::string& path)
{
    // The fonts belong to the instance, so a node outside an instance's tree gets null here, not
    // the default font.
    if (!instance)
        return nullptr;
    tb::gl::Font* def = instance->getGLFont(Instance::kDefaultFont, Instance::kDefaultFontSize);
    Font* f = typed<Font>(path, 2);
    if (f)
        if (tb::gl::Font* gl = instance->getGLFont(f->path, f->size))
            return gl;
    return def;
}

// The first match wins, so a node flagged both imgsrc and img becomes an ImgSrc. The new node has
// only its name; grabNode() fills in the rest. Null means the node stays as it is.
Node* Node::Choose()
{
    if (Color::isClass(this))
        return new Color(name);
    if (getFlag("imgsrc"))
        return new ImgSrc(name);
    if (getFlag("img"))
        return new ImgSection(name);
    if (getFlag("font"))
        return new Font(name);
    return nullptr;
}

// The children are adopted but also stay in from's list, so the caller must clear that list before
// deleting from.
bool Node::grabNode(Node* from)
{
    valueText = from->valueText;
    func = from->func;
    par = from->par;
    line = from->line;
    instance = from->instance;
    for (Node* c : from->children)
        if (c) {
            children.push_back(c);
            c->parent = this;
            c->instance = instance;
        }
    return true;
}

Node* Node::Preprocess(int depth)
{
    // The loop variable is a reference to the list's own pointer, so the typed node takes the old
    // one's position and the order of children is kept. Pointers to the replaced node are dead
    // afterwards.
    for (Node*& child : children) {
        if (!child)
            continue;
        if (Node* t = child->Choose()) {
            t->setParent(this);
            t->grabNode(child);
            child->children.clear();  // they belong to t now
            delete child;
            child = t;
        }
    }
    // Runs after the swaps, so the recursion goes into the typed nodes, which now hold the adopted
    // children.
    for (Node* child : children)
        if (child)
            child->Preprocess(depth + 1);
    return nullptr;
}

// A false from OnProcess() skips the children of this node. A child's failure is not passed up; it
// counts only through the error list.
bool Node::Process()
{
    if (!OnProcess())
        return false;
    for (Node* c : children)
        if (c)
            c->Process();
    return true;
}

// Unlike Process(), this stops at the first failure and passes it up. Only the node whose OnLoad()
// failed records a message here.
bool Node::Load()
{
    if (!OnLoad())
        return error_string("OnLoad()");
    for (Node* c : children)
        if (c && !c->Load())
            return false;
    return true;
}

// Compares the exact type; a type not listed here is reported as a plain Node.
const char* Node::className() const
{
    const std::type_info& t = typeid(*this);
    if (t == typeid(Color))
        return "class tbui::res::Color";
    if (t == typeid(Font))
        return "class tbui::res::Font";
    if (t == typeid(ImgSrc))
        return "class tbui::res::ImgSrc";
    if (t == typeid(ImgSection))
        return "class tbui::res::ImgSection";
    if (t == typeid(ImageBase))
        return "class tbui::res::ImageBase";
    return "class tbui::res::Node";
}

bool Node::error(const char* fmt, ...)
{
    // A longer message is cut to the buffer, never written past it.
    char text[1024];
    va_list ap;
    va_start(ap, fmt);
    // A negative result means the formatting failed and the buffer cannot be relied on, so the
    // message becomes empty.
    if (std::vsnprintf(text, sizeof text, fmt ? fmt : "", ap) < 0)
        text[0] = 0;
    va_end(ap);
    return error_string(text);
}

// The result is false in each case, so a caller can record and fail in one statement. A Font node
// named title whose OnLoad() fails gives "class tbui::res::Font / (title) : OnLoad()", with the
// node's source line as number.
bool Node::error_string(const std::string& message)
{
    SrcLine rec;
    rec.number = line;
    rec.text = std::string(className()) + " / (" + name + ") : " + message;
    getRoot()->errors.push_back(std::move(rec));
    return false;
}

bool Node::_r_getPath(std::vector<Node*>& out)
{
    for (Node* n = this; n; n = n->parent)
        out.push_back(n);
    return true;
}

std::string Node::getPath()
{
    std::vector<Node*> chain;
    _r_getPath(chain);
    std::string path;
    // chain ends with the top node, whose name is never part of a path.
    for (size_t i = chain.size() - 1; i-- > 0;) {
        // For item in menu under the top node, the chain is item, menu, top. i starts at 1: menu
        // comes first and gets no dot, then item gets one, giving "menu.item". The top node itself
        // has an empty path.
        if (i + 2 < chain.size())
            path += '.';
        path += chain[i]->name;
    }
    return path;
}

void Node::logtree(int depth)
{
    // A negative depth must not reach the cast, which would turn it into a huge length.
    std::string indent(static_cast<size_t>(depth < 0 ? 0 : depth) * 4, ' ');
    const char* parentName = parent ? parent->name.c_str() : "";
    if (!valueText.empty()) {
        appmsg("%p %sPar> (%s)=(%s) parent=(%s)", static_cast<void*>(this), indent.c_str(), name.c_str(),
               valueText.c_str(), parentName);
    } else if (!func.empty()) {
        std::string all;
        for (const std::string& p : par.items)
            all += p + "|";
        appmsg("%p %sFunc> %s=%s(%s) parent=(%s)", static_cast<void*>(this), indent.c_str(), name.c_str(),
               func.c_str(), all.c_str(), parentName);
    } else if (children.empty()) {
        appmsg("%p %sFlag %s parent=(%s)", static_cast<void*>(this), indent.c_str(), name.c_str(), parentName);
    } else {
        appmsg("%p %s%s parent=(%s)", static_cast<void*>(this), indent.c_str(), name.c_str(), parentName);
    }
    for (Node* c : children)
        if (c)
            c->logtree(depth + 1);
}

bool Node::generateReport(std::vector<e_repitem>& out, int depth)
{
    // Parents come before their children. The entries point at the nodes, so the report is valid
    // only as long as the tree is unchanged.
    out.push_back({this, depth, getPath()});
    for (Node* c : children)
        if (c)
            c->generateReport(out, depth + 1);
    return true;
}

// Compares the node's own content only; children and source line play no part.
bool Node::IsEqual(Node* other) const
{
    if (!other || name != other->name || valueText != other->valueText || func != other->func ||
        par.count() != other->par.count())
        return false;
    for (int i = 0; i < par.count(); ++i)
        if (par.get(i, "") != other->par.get(i, ""))
            return false;
    return true;
}

// Takes over content only: this node keeps its children, parent, instance and source line.
bool Node::Copy(Node* other)
{
    if (!other)
        return false;
    name = other->name;
    valueText = other->valueText;
    func = other->func;
    par.items = other->par.items;
    return true;
}

} // namespace tbui::res
