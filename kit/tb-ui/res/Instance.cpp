/*
 * Loads a tree of resource nodes from a source text and answers lookups in it by dotted key. The
 * constructor opens the archive and makes the root; Load() reads the source, and buildTree()
 * parses, retypes, processes and loads the nodes. After that the value, colour, font and image
 * getters go through findNode() and fall back to a default when the key leads nowhere. File bytes
 * come through loadResource(), which chooses between the archive and the folder, and loaded fonts
 * are cached by path and size.
 */
#include "tb-ui/res/Instance.h"
#include "tb-ui/res/Color.h"
#include "tb-ui/res/SrcFile.h"

#include "core/Util.h"
#include "Png.h"
#include "res/Numbers.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <sstream>
#include <typeinfo>

namespace tbui::res {

namespace {

std::string emptyValue;  // what getvalue(key) refers to when there is no node

// An empty text gives no items and a trailing comma adds none, but an empty item in between
// counts: "1,,2" gives three, "1,2," gives two.
std::vector<std::string> splitItems(const std::string& text)
{
    std::vector<std::string> items;
    std::istringstream in(text);
    std::string item;
    while (std::getline(in, item, ','))
        items.push_back(item);
    return items;
}

// The PNG decoder of the GL utility library, compiled in: every colour type
// and depth to 8-bit RGBA rows, top row first. 0 on success.
int decodePng(std::vector<uint8_t>& out, unsigned& w, unsigned& h, const std::vector<uint8_t>& in)
{
    // Any result other than 0 makes decodeImage() fail.
    if (in.empty())
        return 48;
    tb::gl::PngImage img;
    tb::gl::readPng(img, out, in.data(), in.size());
    w = img.width;
    h = img.height;
    return img.error;
}

} // namespace

Instance::Instance(std::string folder_, std::string archivePath) : folder(std::move(folder_))
{
    // File names are appended directly to the folder, so it must end in a slash: "res" becomes
    // "res/", and "a.txt" is then read from "res/a.txt".
    if (!folder.empty() && folder.back() != '/')
        folder += '/';
    root = new Node("root");
    // Must come before nodes are added, because Node::add() copies the instance pointer from the
    // parent.
    root->setInstance(this);
    archive.OpenFromFile(archivePath);
    if (!usingComp())
        populateFolderFiles();
}

Instance::~Instance()
{
    // Each node deletes its children, so this frees the whole tree. Node pointers and Img objects
    // taken from it must not be used afterwards.
    delete root;
    // The list does not own its fonts; nothing else holds them.
    for (tb::gl::Font* f : fonts.fonts)
        delete f;
}

// With reportStages the progress goes to loadState and failures are recorded as errors on the
// node; without it a failure only returns false here.
bool Instance::buildTree(Node* into, std::vector<uint8_t>& text, bool reportStages)
{
    SrcFile src;
    if (!src.Process(into, text))
        return reportStages ? into->error_string("instance: Cannot process source file") : false;
    if (reportStages)
        loadState = 3;
    // Must run before the processing and loading steps: it swaps plain nodes for typed ones and
    // deletes the old, so node pointers taken earlier would dangle.
    into->Preprocess(0);
    if (reportStages)
        loadState = 4;
    if (into->OnProcess())
        for (Node* c : into->children)
            c->Process();
    // The results of the children's Process() are not looked at above. A failure counts here only
    // if it was recorded, and error_string() puts its records on the top node of the tree.
    if (!into->errors.empty())
        return reportStages ? into->error_string("instance: Cannot process") : false;
    if (reportStages)
        loadState = 5;
    if (!into->OnLoad()) {
        into->error_string("OnLoad()");
        return reportStages ? into->error_string("instance: Cannot load") : false;
    }
    for (Node* c : into->children)
        if (!c->Load())
            return reportStages ? into->error_string("instance: Cannot load") : false;
    return true;
}

// loadState climbs from 1 (started) through 2 (read), 3 (parsed), 4 (retyped) and 5 (processed) to
// 100 (done). After a failure it stays at the last stage reached.
bool Instance::Load(std::string source, bool fromFolder)
{
    loadState = 1;
    sourceName = source;
    if (!usingComp()) {
        sourcePath = std::filesystem::path(folder + source);
        std::error_code ec;
        if (!std::filesystem::exists(sourcePath, ec))
            return false;
        std::lock_guard lock(watchMutex);
        sourceTime = std::filesystem::last_write_time(sourcePath, ec);
    }
    std::vector<uint8_t> text;
    loadResource(nullptr, text, sourceName, fromFolder);
    // Ends the last line even when the source itself does not.
    text.push_back('\n');
    loadState = 2;
    if (!buildTree(root, text, true))
        return false;
    loadState = 100;
    return true;
}

Node* Instance::findNode(const std::string& key)
{
    return root ? root->findNode(key) : nullptr;
}

bool Instance::getvalue(std::string& out, std::string key)
{
    Node* n = findNode(key);
    if (!n)
        return false;
    out = n->valueText;
    return true;
}

// With the text "10,20,30", index 1 gives "20"; index 3 returns false and leaves out as it was.
bool Instance::getvalue(std::string& out, std::string key, int index)
{
    Node* n = findNode(key);
    if (!n || index < 0)
        return false;
    tb::util::StrPar p = n->splitValue(',');
    if (index >= static_cast<int>(p.items.size()))
        return false;
    out = p.items[static_cast<size_t>(index)];
    return true;
}

std::string& Instance::getvalue(const std::string& key)
{
    Node* n = findNode(key);
    return n ? n->valueText : emptyValue;
}

std::string Instance::value(const std::string& key)
{
    Node* n = findNode(key);
    return n ? n->valueText : std::string();
}

std::string Instance::value(const std::string& key, std::string def)
{
    Node* n = findNode(key);
    return n ? n->valueText : def;
}

// Text after the number is ignored, so "12px" gives 12; "abc" or a number beyond the int range
// gives def.
int Instance::value1i(std::string key, int def)
{
    Node* n = findNode(key);
    int v = def;
    return n && numbers::parseInt(n->valueText, v) ? v : def;
}

float Instance::value1f(std::string key, float def)
{
    Node* n = findNode(key);
    float v = def;
    return n && numbers::parseFloat(n->valueText, v) ? v : def;
}

namespace {

template <class V, class Read>
bool fillList(Node* n, std::vector<V>& out, int count, V def, Read read)
{
    // With count 4 and def 0, "1,2" gives 1,2,0,0. Without the node, out still holds count
    // defaults although the result is false.
    out.clear();
    if (count > 0)
        out.assign(static_cast<size_t>(count), def);
    if (!n)
        return false;
    std::vector<std::string> items = splitItems(n->valueText);
    size_t items_n = items.size();
    if (items_n > out.size())
        out.resize(items_n, def);
    size_t k = count > 0 ? static_cast<size_t>(count) : items_n;
    for (size_t i = 0; i < k; ++i)
        out[i] = i < items_n ? read(items[i].c_str()) : def;
    return true;
}

// The caller's array: `count` values, or as many as the node has.
template <class V, class Read>
bool fillArray(Node* n, V* out, int count, V def, Read read)
{
    if (!n || !out)
        return false;
    // With count below 1 the text decides how many values are written, so out needs room for each
    // item of the node.
    std::vector<std::string> items = splitItems(n->valueText);
    int k = count >= 1 ? count : static_cast<int>(items.size());
    for (int i = 0; i < k; ++i)
        out[i] = i < static_cast<int>(items.size()) ? read(items[static_cast<size_t>(i)].c_str()) : def;
    return true;
}

// Text that is not a number reads as 0, not as the caller's default, which stands only for items
// past the end of the list.
int readInt(const char* s)
{
    return static_cast<int>(std::strtol(s, nullptr, 10));
}

float readFloat(const char* s)
{
    return std::strtof(s, nullptr);
}

} // namespace

bool Instance::valueiv(std::vector<int>& out, const std::string& key, int count, int def)
{
    return fillList(findNode(key), out, count, def, readInt);
}

bool Instance::valuefv(std::vector<float>& out, const std::string& key, int count, float def)
{
    return fillList(findNode(key), out, count, def, readFloat);
}

bool Instance::valueiv(int* out, const std::string& key, int count, int def)
{
    return fillArray(findNode(key), out, count, def, readInt);
}

bool Instance::valuefv(float* out, const std::string& key, int count, float def)
{
    return fillArray(findNode(key), out, count, def, readFloat);
}

// Finds a node of exactly type T, derived types excluded. If the key's node is of another type,
// its text is tried once as a key: "panel.bg" with the text "colors.dark" gives the Color node at
// colors.dark.
template <class T>
T* Instance::typed(const std::string& key)
{
    Node* n = findNode(key);
    if (!n)
        return nullptr;
    if (typeid(*n) == typeid(T))
        return static_cast<T*>(n);
    Node* m = findNode(n->valueText);
    return m && typeid(*m) == typeid(T) ? static_cast<T*>(m) : nullptr;
}

float* Instance::color(const std::string& key)
{
    Color* c = typed<Color>(key);
    return c ? c->getColor4fv() : defaultColor;
}

glm::vec4 Instance::colorvec4(const std::string& key)
{
    float* c = color(key);
    return glm::vec4(c[0], c[1], c[2], c[3]);
}

tb::gl::Font* Instance::font(const std::string& key)
{
    // The default is fetched first on each call, and is the result when the key names no font or
    // its file cannot be loaded. The result is null when the default cannot be loaded either.
    tb::gl::Font* def = getGLFont(kDefaultFont, kDefaultFontSize);
    if (Font* f = typed<Font>(key))
        if (tb::gl::Font* gl = getGLFont(f->path, f->size))
            return gl;
    return def;
}

tb::gl::Font* Instance::getGLFont(const std::string& path, int size)
{
    if (tb::gl::Font* f = fonts.find(path, size))
        return f;
    // A failed read is not remembered, so the next request for that font reads again.
    return loadFont(path, size);
}

tb::gl::Font* Instance::loadFont(const std::string& path, int size)
{
    std::vector<uint8_t> bytes;
    if (!loadResource(nullptr, bytes, path, false))
        return nullptr;
    return fonts.add(bytes, path, size);
}

bool Instance::typedImage(Node* n) const
{
    return n && (typeid(*n) == typeid(ImgSrc) || typeid(*n) == typeid(ImgSection));
}

// Follows at most one link, like typed(), but accepts either image type. The cast to ImageBase
// relies on typedImage() having checked the exact type.
Img Instance::image(const std::string& key)
{
    if (key.empty())
        return Img();
    Node* n = findNode(key);
    if (!n)
        return Img();
    if (!typedImage(n))
        n = findNode(n->valueText);
    return typedImage(n) ? Img(static_cast<ImageBase*>(n)) : Img();
}

void Instance::drawImg(std::string key, float* mvp, float x, float y, float w, float h, float* color, int flags,
                       int version, int alignX, int alignY, float scale)
{
    Img img = image(key);
    if (img.isValid())
        img.draw(mvp, x, y, w, h, color, flags, version, alignX, alignY, scale, 0.0f, 0.0f, true);
}

size_t Instance::loadResource(Node* user, std::vector<uint8_t>& out, const std::string& name, bool fromFolder)
{
    if (usingComp() && !fromFolder)
        return archive.ReadEntry(out, name);
    // Notes which node uses which file, each pair once, so repeated loads do not lengthen the
    // list. Reads from the archive return above and are not noted.
    if (user) {
        std::pair<std::string, std::string> use(user->getPath(), name);
        bool known = false;
        for (const auto& u : resUsers)
            known = known || u == use;
        if (!known)
            resUsers.push_back(std::move(use));
    }
    return readWholeFile(out, std::filesystem::path(folder + name));
}

size_t Instance::loadResourceFromCompilation(std::vector<uint8_t>& out, const std::string& name)
{
    return usingComp() ? archive.ReadEntry(out, name) : 0;
}

size_t Instance::loadResourceFromExternal(std::vector<uint8_t>& out, const std::string& path)
{
    return readWholeFile(out, std::filesystem::path(path));
}

bool Instance::decodeImage(std::vector<uint8_t>& out, unsigned& width, unsigned& height, unsigned& bitsPerPixel,
                           std::vector<uint8_t>& in, std::string ext)
{
    // The match is exact: "PNG" or ".png" is refused.
    if (ext != "png")
        return false;
    unsigned w = 0, h = 0;
    if (decodePng(out, w, h, in) != 0)
        return false;
    width = w;
    height = h;
    // The decoder gives four channels of 8 bits whatever the file held. Width, height and depth
    // are set only on success.
    bitsPerPixel = 32;
    return true;
}

} // namespace tbui::res
