/*
 * Builds a popup menu on a canvas, from text lines or single calls, and reports the clicked entry
 * to the div that opened it. A click runs the entry's own callback first and then hands message 20
 * to the menu, which calls the select callback, sends the entry's name to the opener and queues
 * message 100 with itself as payload. The iterate pass stacks the entries, fits the height and
 * shifts the menu back from the right and bottom edges. The opener is a bare pointer, so it is
 * looked up in the canvas tree before it is messaged.
 */
#include "tb-ui/controls/QuickMenu.h"

#include "core/Util.h"
#include "tb-ui/core/Canvas.h"
#include "tb-ui/core/Instance.h"
#include "tb-ui/res/Node.h"

#include <GL/glew.h>
#include <glm/gtc/type_ptr.hpp>

#include <algorithm>
#include <cmath>

namespace tbui {

namespace {

// Only compares the address of wanted and never reads through it, so it can be asked about a div
// that may already be deleted.
bool inTree(Div* root, const Div* wanted)
{
    if (root == wanted)
        return true;
    for (int i = 0; i < root->dGetChildrenCount(); ++i)
        if (Div* c = root->dGetChild(i); c && inTree(c, wanted))
            return true;
    return false;
}

} // namespace

QuickMenu* QuickMenu::wCreate(const std::string& n, Div* from, float* pos, float width, const std::string& style,
                              const std::string& menuText)
{
    if (!from)
        return nullptr;
    Canvas* canvas = from->dGetCanvas();
    if (!canvas)
        return nullptr;
    // The point is in the opener's content space, the cursor standing in when no pos is given;
    // contentMat then carries it to where the menu is placed.
    const glm::vec2 p = pos ? glm::vec2(pos[0], pos[1]) : from->getCursorPos();
    const glm::vec4 at = from->contentMat * glm::vec4(p.x, p.y, 0.0f, 1.0f);
    const int w = static_cast<int>(width);
    auto* menu = new QuickMenu;
    menu->Create(n, canvas, static_cast<int>(at.x), static_cast<int>(at.y), w, 0, nullptr, 0, style);
    menu->opener = from;
    if (!menuText.empty())
        menu->fillFromString(menuText);
    if (Div* parent = menu->dGetParent())
        parent->dMoveChildToFront(menu);
    menu->dSetOpt(DIV_CLOSE_OUTSIDE);
    if (w > 0)
        menu->dSetCX(w, 0);
    canvas->makeModal(menu, false, 0, 0, 0);
    return menu;
}

void QuickMenu::fillFromString(const std::string& menuText)
{
    std::vector<std::string> lines;
    splitLines(lines, menuText);
    for (const std::string& line : lines) {
        std::vector<std::string> fields;
        // Fields are not trimmed; an empty one between commas is kept.
        size_t start = 0;
        // "copy,,a.png" gives "copy", "" and "a.png". Even an empty line yields one field, so
        // fields[0] below exists.
        for (;;) {
            size_t comma = line.find(',', start);
            fields.push_back(line.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
            if (comma == std::string::npos)
                break;
            start = comma + 1;
        }
        if (fields[0] == "!separator")
            addSeparator();
        else
            addItem(fields[0], fields.size() > 1 ? fields[1] : "", fields.size() > 2 ? fields[2] : "", {});
    }
}

Div* QuickMenu::addEntry(const std::string& n, const char* kind, const std::string& t)
{
    auto* item = new QM_Item;
    item->Create(n, this, 0, 0, 0, 0, nullptr, 0, stylePath + kind);
    if (!t.empty())
        item->setText(t);
    return item;
}

void QuickMenu::addItem(std::string n, std::string t, std::string icon, std::function<void()> cb)
{
    // The cast holds because addEntry creates a QM_Item for every kind of entry.
    auto* item = static_cast<QM_Item*>(addEntry(n, ".item", t));
    item->setIcon(std::move(icon));
    if (cb)
        item->setCB("qm", std::move(cb));
}

void QuickMenu::addMessage(std::string t, std::string) { addEntry("__message__", ".message", t); }

void QuickMenu::addSeparator() { addEntry("__separator__", ".separator", {}); }

QuickMenu* QuickMenu::setSelectCB(std::function<void(std::string)> cb)
{
    selectCB = std::move(cb);
    return this;
}

void QuickMenu::OnIterate(e_iterate* it)
{
    float y = 0;
    for (int i = 0; i < dGetChildrenCount(); ++i) {
        Div* c = dGetChild(i);
        if (!c)
            continue;
        // Heights are cut to whole pixels as they add up: entries 20.7 and 18 high put the third
        // at y 38.
        c->dSetY(y, 0);
        y += std::trunc(c->dGetCYf());
    }
    RECT box{0, 0, 0, 0};
    GetChildBoundingBox(&box, nullptr, 1);
    // Children 60 high with padding 4 and 4 and a border of 1 give 60 + 8 + 2 = 70; an empty menu
    // still gets at least 20.
    const int height = static_cast<int>(float(box.bottom - box.top) + padding[1] + padding[3] + 2 * borderSize);
    dSetCY(std::max(20, height), 0);

    if (!dGetCanvas() || !it)
        return;
    float x = dGetRealPixX(), top = dGetRealPixY();
    // A menu that crosses an edge is moved back to leave 25 pixels: 200 wide at x 700 on a surface
    // of 800 lands at 575.
    const int w = dGetCX(), h = dGetCY();
    if (x + float(w) > float(it->width))
        x = float(it->width - w - 25);
    if (top + float(h) > float(it->height))
        top = float(it->height - h - 25);
    dSetPos(x, top, 0);
}

void QuickMenu::OnDraw(e_draw*)
{
    drawBackground();
    UIArrange();
    glMatrixMode(GL_MODELVIEW);
    glLoadMatrixf(glm::value_ptr(contentMat));
}

Div* QuickMenu::liveOpener()
{
    Canvas* canvas = dGetCanvas();
    if (opener && !(canvas && inTree(canvas, opener)))
        opener = nullptr;
    return opener;
}

bool QuickMenu::OnMsg(e_msg* m)
{
    if (m->msg != 20)
        return true;
    const std::string picked = m->from ? m->from->dGetName() : std::string();
    if (opener) {
        if (selectCB)
            selectCB(picked);
        // The tree is searched only now because the select callback may have destroyed the opener.
        if (Div* to = liveOpener())
            SendStrMsg(20, to, picked);
    }
    // The menu must outlive this call: the clicked entry, a child of the menu, is still inside its
    // own handler further up the stack.
    if (Instance* ui = dGetInstance())
        ui->Queue(this, nullptr, 100, std::string(), this, 0, nullptr, 0);
    return true;
}

bool QuickMenu::OnMTEvent(e_mtevent* e) { return IsEnabled() && e->type == 0x1051; }

void QM_Item::OnDraw(e_draw* d)
{
    const bool plain = !dIsName("__message__") && !dIsName("__separator__");
    const glm::vec2 p = getCursorPos();
    const bool hover = plain && p.x >= 0 && p.x < float(dGetCX()) && p.y >= 0 && p.y < float(dGetCY());
    if (!hover) {
        Static::OnDraw(d);
        return;
    }
    // Static draws with bkColor and textColor, so the hover colours are lent to those members for
    // one draw and the style's own are put back.
    float bk[4], fg[4];
    std::copy_n(bkColor, 4, bk);
    std::copy_n(textColor, 4, fg);
    std::copy_n(hoverBkColor, 4, bkColor);
    std::copy_n(hoverTextColor, 4, textColor);
    Static::OnDraw(d);
    std::copy_n(bk, 4, bkColor);
    std::copy_n(fg, 4, textColor);
}

bool QM_Item::OnMTEvent(e_mtevent* e)
{
    if (IsDisabled())
        return false;
    if (e->type == 0x1011) {
        // The callback runs before the menu hears of the click, and the menu reads the entry's
        // name through m.from.
        callCB("qm");
        if (Div* parent = dGetParent()) {
            e_msg m;
            m.msg = 20;
            m.from = this;
            m.to = parent;
            parent->OnMsg(&m);
        }
        return false;
    }
    return e->type == 0x1051;
}

void QM_Item::OnUpdateStyle()
{
    Static::OnUpdateStyle();
    res::Node* style = GetStyleNode();
    if (!resInst() || !style)
        return;
    if (style->getByName("1")) {
        const glm::vec4 bk = style->colorvec4("1.bkcolor"), fg = style->colorvec4("1.color");
        std::copy_n(&bk[0], 4, hoverBkColor);
        std::copy_n(&fg[0], 4, hoverTextColor);
    }
}

} // namespace tbui
