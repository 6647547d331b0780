// The element's style keys and its lookups into the resource tree.
#include "tb-ui/core/Canvas.h"
#include "tb-ui/core/Div.h"
#include "tb-ui/core/Instance.h"
#include "tb-ui/res/Color.h"
#include "tb-ui/res/Instance.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <type_traits>

namespace tbui {

namespace {

// Applies a style node of the resource tree to an element and gives the element typed lookups into
// that tree. Setting a new style path or calling UpdateStyle runs OnUpdateStyle on the element
// first and then walks down through its children. OnUpdateStyle reads the node's keys in a fixed
// order, where later keys may override what earlier ones set, and an absent key leaves its field
// as it was. The lookups all go through resInst, and without resources they return a default, an
// empty result or false.
std::vector<std::string> listOf(const res::Node* n)
{
    tb::util::StrPar p = n->splitValue(',');
    std::vector<std::string> out;
    for (int i = 0; i < p.count(); ++i)
        out.push_back(p.get(i, ""));
    return out;
}

// "left"/"center"/"right" and "top"/"vcenter"/"bottom" into two alignments.
void readAlign(const res::Node* n, int32_t& h, int32_t& v)
{
    // Items are applied in order, so the last one for an axis wins. Unknown words are skipped, and
    // an axis that is not named keeps the value the caller put in.
    for (const std::string& item : listOf(n)) {
        if (item == "left")
            h = 0;
        else if (item == "center")
            h = 1;
        else if (item == "right")
            h = 2;
        else if (item == "top")
            v = 0;
        else if (item == "vcenter")
            v = 1;
        else if (item == "bottom")
            v = 2;
    }
}

// A null node gives null, since dynamic_cast passes null through; keyColor relies on this for its
// last lookup.
res::Color* asColor(res::Node* n) { return dynamic_cast<res::Color*>(n); }

// The key's node, or the node its value names, or the one that names: two
// steps at most.
res::Color* keyColor(res::Node* key, res::Node* root)
{
    if (res::Color* c = asColor(key))
        return c;
    res::Node* first = root->findNode(key->valueText);
    if (!first)
        return nullptr;
    if (res::Color* c = asColor(first))
        return c;
    // Stopping here instead of looping means that two nodes naming each other cannot hang the
    // lookup.
    return asColor(root->findNode(first->valueText));
}

} // namespace

res::Instance* Div::resInst()
{
    Instance* ui = dGetInstance();
    return ui ? ui->resources : nullptr;
}

// Setting the path the element already has does no work. Without resources the path is still
// stored, and a later UpdateStyle picks it up.
std::string Div::uiSetStyle(std::string style)
{
    if (style != stylePath) {
        stylePath = std::move(style);
        if (resInst()) {
            OnUpdateStyle();
            for (int i = 0; i < dGetChildrenCount(); ++i)
                if (Div* c = dGetChild(i))
                    c->UpdateStyle();
        }
    }
    return stylePath;
}

// Returns false before touching any child when there are no resources. Otherwise each child
// repeats the same walk, so the whole subtree is restyled, parents before children.
bool Div::UpdateStyle()
{
    if (!resInst())
        return false;
    OnUpdateStyle();
    for (int i = 0; i < dGetChildrenCount(); ++i)
        if (Div* c = dGetChild(i))
            c->UpdateStyle();
    return true;
}

res::Node* Div::GetStyleNode()
{
    // An element without a style stops here, which makes OnUpdateStyle leave all its fields alone.
    if (stylePath.empty())
        return nullptr;
    return findNode(stylePath);
}

res::Node* Div::findNode(std::string path)
{
    res::Instance* r = resInst();
    res::Node* root = r ? r->getRoot() : nullptr;
    return root ? root->findNode(path) : nullptr;
}

void Div::OnUpdateStyle()
{
    res::Node* style = GetStyleNode();
    res::Instance* r = resInst();
    if (!style || !r)
        return;
    res::Node* root = r->getRoot();
    auto key = [style](const char* k) { return style->getByName(k); };
    // Images, fonts and the arrange script are looked up by full path rather than from the node: a
    // style "a.b" asks for "a.b.image".
    const std::string base = stylePath + ".";

    // A "%" anywhere makes the number a percentage; else whole pixels.
    auto unitValue = [](const res::Node* n, float& v, int& unit) {
        const std::string& t = n->valueText;
        // "50%" gives 50 with unit 2, while "12.7" has no percent sign and is cut to 12 with unit
        // 0.
        unit = t.find('%') != std::string::npos ? 2 : 0;
        v = unit ? float(std::atof(t.c_str())) : float(std::atoi(t.c_str()));
    };
    float v;
    int unit;
    if (res::Node* n = key("x"))
        unitValue(n, v, unit), dSetX(v, unit);
    if (res::Node* n = key("y"))
        unitValue(n, v, unit), dSetY(v, unit);
    if (res::Node* n = key("width"))
        unitValue(n, v, unit), dSetCX(v, unit);
    if (res::Node* n = key("height"))
        unitValue(n, v, unit), dSetCY(v, unit);
    if (res::Node* n = key("align")) {
        // Starts from left and top, so "right" alone gives 2 and 0. The fields are uint8_t, hence
        // the int32_t temporaries for readAlign.
        int32_t h = 0, vv = 0;
        readAlign(n, h, vv);
        hAlign = uint8_t(h);
        vAlign = uint8_t(vv);
    }
    if (res::Node* n = key("padding")) {
        std::vector<std::string> items = listOf(n);
        float left = items.empty() ? 0.0f : float(std::atof(items[0].c_str()));
        padding[0] = left;
        // Missing entries repeat the first one, not zero: "4,8" becomes 4, 8, 4, 4.
        for (size_t i = 1; i < 4; ++i)
            padding[i] = i < items.size() ? float(std::atof(items[i].c_str())) : left;
    }
    auto readColor = [&](const char* k, float* out) {
        // When the key is absent or leads to no colour, the old colour stays. The copy takes the
        // full size of rgba, so out must have room for that much.
        if (res::Node* n = key(k))
            if (res::Color* c = keyColor(n, root))
                std::memcpy(out, c->rgba, sizeof c->rgba);
    };
    readColor("color", textColor);
    readColor("bkcolor", bkColor);
    // Sizes are set in pixels, and a dimension that is not positive is skipped, so an image
    // without a size does not collapse the element.
    auto takeImageSize = [this] {
        if (styleImage.getWidth() > 0)
            dSetCX(float(styleImage.getWidth()), 0);
        if (styleImage.getHeight() > 0)
            dSetCY(float(styleImage.getHeight()), 0);
    };
    if (key("image"))
        styleImage = r->image(base + "image");
    // Comes after "image" and replaces it when both keys are present. It also overrides "width"
    // and "height" with the image's size and sets the same bit as the flag "int".
    if (key("image-make")) {
        styleImage = r->image(base + "image-make");
        takeImageSize();
        imageFlags = 16;
    }
    // Has to follow both image keys, since it measures whichever image is now in styleImage.
    if (key("use-image-size"))
        takeImageSize();
    if (res::Node* n = key("image-flags")) {
        static const std::pair<const char*, int32_t> names[] = {
            {"fill", 1}, {"scale", 2}, {"hflip", 4}, {"vflip", 8}, {"int", 16}};
        // Clearing first drops the 16 set by "image-make" unless "int" is listed too: "fill,hflip"
        // gives 1 | 4 = 5.
        imageFlags = 0;
        for (const std::string& item : listOf(n))
            for (const auto& [name, bit] : names)
                if (item == name)
                    imageFlags |= bit;
    }
    if (res::Node* n = key("image-align")) {
        // Unlike "align", an axis that is not named here is centred: "left" alone gives 0 and 1.
        imageAlign[0] = imageAlign[1] = 1;
        readAlign(n, imageAlign[0], imageAlign[1]);
    }
    if (res::Node* n = key("image-scale")) {
        char* end = nullptr;
        double s = std::strtod(n->valueText.c_str(), &end);
        // strtod leaves end at the start when it reads no number, so "abc" gives 1 rather than a
        // scale of 0.
        imageScale = end == n->valueText.c_str() ? 1.0f : float(s);
    }
    if (key("font-type"))
        styleFont = r->font(base + "font-type");
    if (res::Node* n = key("font-align")) {
        // Both axes start centred, and the two tables share no word, so each item can change only
        // one of them.
        fontAlign[0] = fontAlign[1] = 1;
        static const std::pair<const char*, int> horizontal[] = {
            {"left", 0}, {"center", 1}, {"right", 2}, {"justify", 3}, {"justify-ex", 4}};
        static const std::pair<const char*, int> vertical[] = {{"top", 0}, {"vcenter", 1}, {"bottom", 2}};
        for (const std::string& item : listOf(n)) {
            for (const auto& [name, a] : horizontal)
                if (item == name)
                    fontAlign[0] = a;
            for (const auto& [name, a] : vertical)
                if (item == name)
                    fontAlign[1] = a;
        }
    }
    // Fills two values, using def only for a missing item: "2" for "font-sc" gives 2 and 1. An
    // item that is present but not a number reads as 0.
    auto pair = [&](const char* k, auto* out, double def) {
        if (res::Node* n = key(k)) {
            std::vector<std::string> items = listOf(n);
            for (size_t i = 0; i < 2; ++i)
                out[i] = static_cast<std::remove_pointer_t<decltype(out)>>(
                    i < items.size() ? std::atof(items[i].c_str()) : def);
        }
    };
    pair("font-offset", fontOffset, 0);
    pair("font-sep", fontSpacing, 0);
    pair("font-sc", fontScale, 1.0);
    // Only the exact text "true" turns wrapping on; any other value turns it off.
    if (res::Node* n = key("font-wordwrap"))
        wordWrap = n->valueText == "true";
    // Written again at each style update, so a style with this key replaces text set on the
    // element in between.
    if (res::Node* n = key("text"))
        text = n->valueText;
    if (res::Node* n = key("tooltip"))
        tooltip = n->valueText;
    readColor("border-color", borderColor);
    if (res::Node* n = key("border-size"))
        borderSize = float(std::atof(n->valueText.c_str()));
    if (res::Node* n = key("border-radius"))
        borderRadius = float(std::atof(n->valueText.c_str()));
    if (key("!ui-arrange")) {
        std::string script;
        // Read into a local first, so a failed lookup keeps the previous script.
        if (r->getvalue(script, base + "!ui-arrange.commands"))
            arrangeScript = script;
    }
}

bool Div::getvalue(std::string& out, std::string key)
{
    res::Instance* r = resInst();
    return r && r->getvalue(out, std::move(key));
}

bool Div::getvalue(std::string& out, std::string key, int index)
{
    res::Instance* r = resInst();
    return r && r->getvalue(out, std::move(key), index);
}

std::string& Div::getvalue(const std::string& key)
{
    res::Instance* r = resInst();
    return r ? r->getvalue(key) : __empty;
}

// A missing node and a node with an empty value look the same here; the getvalue overloads that
// return bool report whether the lookup succeeded.
std::string Div::value(std::string key)
{
    res::Node* n = findNode(std::move(key));
    return n ? n->valueText : std::string();
}

std::string Div::value(std::string key, std::string def)
{
    res::Instance* r = resInst();
    return r ? r->value(key, std::move(def)) : def;
}

int Div::value1i(std::string key, int def)
{
    std::string t;
    if (!getvalue(t, std::move(key)))
        return def;
    // strtol sets errno on overflow but does not clear it on success, so an old ERANGE would
    // otherwise reject a good number.
    errno = 0;
    char* end = nullptr;
    long v = std::strtol(t.c_str(), &end, 10);
    // Trailing text is accepted: "12px" gives 12, while "px" gives def. The int limits matter
    // where long is wider, as 3000000000 fits a 64-bit long but not an int.
    if (end == t.c_str() || errno == ERANGE || v < INT_MIN || v > INT_MAX)
        return def;
    return static_cast<int>(v);
}

float Div::value1f(std::string key, float def)
{
    std::string t;
    if (!getvalue(t, std::move(key)))
        return def;
    errno = 0;
    char* end = nullptr;
    float v = std::strtof(t.c_str(), &end);
    // A number out of float's range, such as "1e50", gives def instead of infinity.
    if (end == t.c_str() || errno == ERANGE)
        return def;
    return v;
}

bool Div::valueiv(std::vector<int>& out, const std::string& key, int count, int def)
{
    res::Instance* r = resInst();
    return r && r->valueiv(out, key, count, def);
}

bool Div::valuefv(std::vector<float>& out, const std::string& key, int count, float def)
{
    res::Instance* r = resInst();
    return r && r->valuefv(out, key, count, def);
}

bool Div::valueiv(int* out, const std::string& key, int count, int def)
{
    res::Instance* r = resInst();
    return r && r->valueiv(out, key, count, def);
}

bool Div::valuefv(float* out, const std::string& key, int count, float def)
{
    res::Instance* r = resInst();
    return r && r->valuefv(out, key, count, def);
}

// The success flag is dropped, and without resources the vector is empty whatever count was asked
// for, so check its size before indexing.
std::vector<int> Div::valueiv(const std::string& key, int count, int def)
{
    std::vector<int> out;
    valueiv(out, key, count, def);
    return out;
}

std::vector<float> Div::valuefv(const std::string& key, int count, float def)
{
    std::vector<float> out;
    valuefv(out, key, count, def);
    return out;
}

tb::util::StrPar Div::getParVec(std::string key)
{
    res::Node* n = findNode(std::move(key));
    return n ? n->splitValue(',') : tb::util::StrPar();
}

// The fallback is one array shared by all elements, so treat the result as read-only.
float* Div::color(std::string key)
{
    static float none[4] = {0, 0, 0, 0};
    res::Instance* r = resInst();
    return r ? r->color(key) : none;
}

// Copies the four floats, so the result does not depend on the storage that color points into.
glm::vec4 Div::colorvec4(std::string key)
{
    float* c = color(std::move(key));
    return {c[0], c[1], c[2], c[3]};
}

tb::gl::Font* Div::font(std::string key)
{
    res::Instance* r = resInst();
    return r ? r->font(key) : nullptr;
}

res::Img Div::image(std::string key)
{
    res::Instance* r = resInst();
    return r ? r->image(key) : res::Img();
}

} // namespace tbui
