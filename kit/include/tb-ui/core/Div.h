// The toolkit's element: a rectangle in its parent's content area that owns
// its children, carries option bits, an opacity that doubles as visibility,
// a text, a name, a style and named callbacks. The canvas at the root runs
// the iterate, draw and touch passes over the tree every frame; everything
// here runs on the GL thread of the element's window.
#pragma once
#include "tb-ui/api.h"
#include "tb-ui/legacy/RMColor.h"
#include "tb-ui/res/Image.h"

#include "tbxMM/ImageCodec.h"  // SIZE

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec4.hpp>

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

namespace tb::gl {
class Font;
}

namespace tbui {

class Div;
class Canvas;
class Instance;
class RMCImg;
class RMImg;
class RMImgSet;
class RMFmtFont;
class RMColor;
namespace res {
class Instance;
class Node;
}

// Win32-shaped records of the geometry getters.
struct POINT {
    int32_t x;
    int32_t y;
};
struct RECT {
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
};

// Three legacy colours, all zero until set; only the floats are drawn with.
struct ColorSet {
    Color c[3] = {Color{0, 0, 0, 0, 0, 0, 0, 0}, Color{0, 0, 0, 0, 0, 0, 0, 0}, Color{0, 0, 0, 0, 0, 0, 0, 0}};
};

// Element message. `to` is filled for queued messages; a direct one names
// its target there too.
struct e_msg {
    uint32_t msg = 0;
    Div* from = nullptr;
    Div* to = nullptr;
    void* p1 = nullptr;
    uint32_t n1 = 0;
    void* p2 = nullptr;
    uint32_t n2 = 0;
    std::string str;
};

struct e_iterate {
    double time = 0;
    uint32_t depth = 0;
    int32_t x = 0, y = 0, width = 0, height = 0;
    glm::mat4 proj{1.0f}, view{1.0f}, mvp{1.0f};
};

struct e_draw {
    double time = 0;
    int32_t x = 0, y = 0, width = 0, height = 0;
    glm::mat4 proj{1.0f}, view{1.0f}, mvp{1.0f};
};

struct e_mtevent {
    uint32_t type = 0;  // 0x1000 move, 0x10n1/0x10n2 press/release of button n, 0x1051 wheel
    float x = 0, y = 0;
    float dir = 0;
    float cx = 0, cy = 0;
    float value = 0;
    int32_t id = 0;
    float vx = 0, vy = 0;
};

struct e_keyevent {
    int32_t key = 0;
    int32_t ch = 0;
    int32_t flags = 0;  // bit 0 Ctrl, bit 1 Shift, bit 2 Alt
};
using e_charevent = e_keyevent;

struct e_getdivpos {
    Div* div = nullptr;
    float x = 0, y = 0;
    int32_t depth = 0;
};

// Option bits.
enum : unsigned long {
    DIV_DISABLED = 0x1,
    DIV_CLIP = 0x4,
    DIV_FIXED = 0x8,
    DIV_FREE_SCROLL = 0x10,
    DIV_CREATE_HIDDEN = 0x20,
    DIV_MODAL = 0x8000,
    DIV_CLOSE_OUTSIDE = 0x10000,
    DIV_DECIMAL = 0x20000,
    DIV_PASSWORD = 0x40000,
    DIV_SELECT_ON_FOCUS = 0x80000,
};

// Failure code of the getters that take an output pointer.
inline constexpr int kDivNoOut = 0x10000000;

// The pieces of `text` between commas, empty ones kept; a final comma adds
// no empty piece.
TBUI_API std::vector<std::string> splitAtCommas(const std::string& text);

class TBUI_API Div {
public:
    Div();
    // A copy starts detached and without children: two elements listing
    // the same children could not both be destroyed.
    Div(const Div& other);
    Div& operator=(const Div& other);
    virtual ~Div();

    virtual const char* dGetClass() { return "tbui::Div"; }
    virtual const char* dGetBaseClass() { return "tbui::Div"; }
    virtual std::string& setText(const std::string& text);
    virtual std::string& getText() { return text; }
    virtual void OnCreate() {}
    virtual void OnDestroy() {}
    virtual bool OnMsg(e_msg*) { return false; }
    virtual void OnIterate(e_iterate*) {}
    virtual void OnPostIterate(e_iterate*) {}
    virtual void OnDraw(e_draw* d);
    virtual void OnPostDraw(e_draw*) {}
    virtual bool OnMTEvent(e_mtevent*) { return false; }
    virtual bool OnKeyEvent(e_keyevent*) { return false; }
    virtual bool OnCharEvent(e_charevent*) { return false; }
    virtual bool OnSetFocus(Div* /*previous*/) { return true; }
    virtual bool OnKillFocus(Div* /*next*/) { return true; }
    virtual void OnUpdateStyle();
    virtual const std::string& OnGetToolTipText(const glm::vec2&) { return tooltip; }

    // Tree and lookup.
    Div* dGetParent() const { return tree.parent; }
    int dGetChildrenCount() const { return static_cast<int>(tree.children.size()); }
    Div* dGetChild(int i) const;
    int dGetChildIndex(Div* c) const;
    Div* dAddChild(Div* c, bool resetOpacity = true);
    bool dDetachChild(Div* c);
    void dDestroyChildren();
    bool dMoveChildToFront(Div* c);
    bool dMoveToFront();
    std::string& dGetName() { return name; }
    void dSetName(const std::string& n) { name = n; }
    bool dIsName(const std::string& n) const { return name == n; }
    Div* dGetChildByName(const std::string& n) const;
    Div* child(const std::string& n) const { return dGetChildByName(n); }
    Div* operator[](const std::string& n) const { return dGetChildByName(n); }
    Div* dGetChildByNameInParent(const std::string& n) const;
    bool dIsClass(const std::string& c) { return c == dGetClass(); }
    bool dIsBaseClass(const std::string& c) { return c == dGetBaseClass(); }
    Div* setNextNode(const std::string& n);
    Div* setPrevNode(const std::string& n);
    Div* getNextNodeDiv() const;
    Div* getPrevNodeDiv() const;
    Canvas* dGetCanvas();
    Instance* dGetInstance();

    // Options, enable and modal state.
    unsigned long dGetOpt() const { return options; }
    unsigned long dSetOpt(unsigned long bits);
    unsigned long dRemoveOpt(unsigned long bits);
    bool dHasOpt(unsigned long bits) const { return (options & bits) != 0; }
    bool IsEnabled() const { return !dHasOpt(DIV_DISABLED); }
    bool IsDisabled() const { return dHasOpt(DIV_DISABLED); }
    void dEnable(bool enable);
    void dDisable() { dEnable(false); }
    Div* dEnableChild(bool enable, const std::string& names);
    bool dIsModal() const { return dHasOpt(DIV_MODAL); }
    bool dIsParentModal() const { return tree.parent && tree.parent->dIsModal(); }

    // Visibility.
    int dSetOp(double v);
    double dGetOp() const { return opacity; }
    int dShow() { return dSetOp(1.0); }
    int dHide() { return dSetOp(0.0); }
    bool dIsVisible() const { return opacity > 0; }

    // Text, tooltip and callbacks.
    std::string& setFormatText(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    std::string& chText(const std::string& n) const;
    int chTexti(const std::string& n, int def) const;
    double chTextf(const std::string& n, double def) const;
    bool setChildText(const std::string& n, const std::string& t);
    Div* setDivText(const std::string& n, const std::string& t);
    void setToolTipText(const std::string& t) { tooltip = t; }
    const std::string& getToolTipText(const glm::vec2& pos) { return OnGetToolTipText(pos); }
    void setCB(std::string cbName, std::function<void()> cb);
    void callCB(std::string cbName);
    int uiSetCurrentIndex(int i) { return stateIndex = i; }

    // Messages.
    bool SendMsg(unsigned long msg, Div* target, unsigned long n1 = 0, void* p1 = nullptr,
                 unsigned long n2 = 0, void* p2 = nullptr);
    bool SendStrMsg(unsigned long msg, Div* target, const char* fmt, ...)
        __attribute__((format(printf, 4, 5)));
    bool SendStrMsg(unsigned long msg, Div* target, std::string text);
    bool ReceiveMsg(e_msg* m) { return OnMsg(m); }
    // Posts through the UI instance's queue, delivered at its next Iterate;
    // false without an instance. Any thread, while the tree above this
    // element stays as it is (the instance is found through it).
    bool Queue(unsigned long msg, Div* target, const std::string& text, void* p1 = nullptr,
               unsigned long n1 = 0, void* p2 = nullptr, unsigned long n2 = 0);

    // Creation and destruction.
    Div* Create(std::string divName, Div* parentDiv, int x, int y, int cx, int cy, const char* resId,
                unsigned long opt, std::string style);
    static Div* wCreate(Div* parentDiv, int x, int y, int cx, int cy);
    void Destroy() { OnDestroy(); }
    bool dDestroy();

    // Focus (the canvas keeps it).
    bool dHasFocus();
    bool dSetFocus();
    bool dKillFocus();

    // Style: the keys below the style node, and lookups by full dot path
    // into the resource tree (the not-found result without resources).
    res::Instance* resInst();
    std::string uiSetStyle(std::string style);
    bool UpdateStyle();
    res::Node* GetStyleNode();
    res::Node* findNode(std::string path);
    bool getvalue(std::string& out, std::string key);
    bool getvalue(std::string& out, std::string key, int index);
    std::string& getvalue(const std::string& key);
    std::string value(std::string key);
    std::string value(std::string key, std::string def);
    int value1i(std::string key, int def);
    float value1f(std::string key, float def);
    bool valueiv(std::vector<int>& out, const std::string& key, int count, int def);
    bool valuefv(std::vector<float>& out, const std::string& key, int count, float def);
    bool valueiv(int* out, const std::string& key, int count, int def);
    bool valuefv(float* out, const std::string& key, int count, float def);
    std::vector<int> valueiv(const std::string& key, int count, int def);
    std::vector<float> valuefv(const std::string& key, int count, float def);
    tb::util::StrPar getParVec(std::string key);
    float* color(std::string key);
    glm::vec4 colorvec4(std::string key);
    tb::gl::Font* font(std::string key);
    res::Img image(std::string key);

    // Lookups into the legacy resource manager of the UI instance.
    const char* uiSetResID(const char* id);
    RMCImg* rmcimg(const char* id);
    RMImgSet* rmimgset(const char* id);
    RMFmtFont* rmfmtfont(const char* id);
    RMColor* rmcolor(const char* id);
    float* rmcolorf(const char* id);
    double* rmcolord(const char* id);
    CtbxGL_Font* rmglfont(const char* id);
    RMImg* rmimg(const char* setId, int imgId, int altId);
    int rmimgDraw(const char* setId, int imgId, double r, double g, double b, double a, int altId);
    int rmimgDrawRect(const char* setId, int imgId, double w, double h, double r, double g, double b, double a,
                      int altId);

    // Geometry setters (a unit is 0 pixels, 1 fraction, else percent).
    void dSetPos(float x, float y, int unit = 0);
    void dSetPos(int x, int y, int unit = 0) { dSetPos(float(x), float(y), unit); }
    void dSetX(float x, int unit = 0);
    void dSetX(int x, int unit = 0) { dSetX(float(x), unit); }
    void dSetY(float y, int unit = 0);
    void dSetY(int y, int unit = 0) { dSetY(float(y), unit); }
    void dSetSize(float cx, float cy, int unit = 0);
    void dSetSize(int cx, int cy, int unit = 0) { dSetSize(float(cx), float(cy), unit); }
    void dSetCX(float cx, int unit = 0);
    void dSetCX(int cx, int unit = 0) { dSetCX(float(cx), unit); }
    void dSetCY(float cy, int unit = 0);
    void dSetCY(int cy, int unit = 0) { dSetCY(float(cy), unit); }
    void dSetPosAndSize(int x, int y, int cx, int cy, int unit = 0);
    void setChildrenOffset(double x, double y);
    void setChildrenOffsetDelta(double dx, double dy);

    // Geometry getters: values of the last matrix update.
    float dGetRealPixX() const { return realPos[0]; }
    float dGetRealPixY() const { return realPos[1]; }
    float dGetRealPixCX() const { return realSize[0]; }
    float dGetRealPixCY() const { return realSize[1]; }
    float* dGetRealPos(float* out);
    float* dGetRealSize(float* out);
    float dGetCXf() const { return contentSize[0]; }
    float dGetCYf() const { return contentSize[1]; }
    int dGetCX() const { return static_cast<int>(contentSize[0]); }
    int dGetCY() const { return static_cast<int>(contentSize[1]); }
    float* dGetSize(float* out);
    glm::vec2 dGetSize() const { return {contentSize[0], contentSize[1]}; }
    int dGetSize(SIZE* out) const;
    int dGetX() const { return static_cast<int>(clientOrigin[0]); }
    int dGetY() const { return static_cast<int>(clientOrigin[1]); }
    int dGetPos(POINT* out) const;
    bool dGetClientRect(int* rc) const;
    bool dGetClientRect(float* rc) const;
    float* getMVP() { return &contentMVP[0][0]; }

    void dUpdateMat(const glm::mat4& parentMat, float* parentSize);
    bool dApplyToGL(bool frame);
    bool dApplyToGL_View();
    bool PushScissors(int x, int y, int w, int h);
    // The scissors of this div's own frame, as a clipping div draws its
    // children in.
    bool PushFrameScissors(const e_draw* d);
    void PopScissors();
    int Draw(e_draw* d);
    void drawBackground();
    void UIArrange();
    // Forgets the background program of the context current on this
    // thread; called before that context is destroyed.
    static void glReleaseBackground();
    int Iterate(e_iterate* it, const glm::mat4& parentMat);
    int MTEvent(e_mtevent* e) { return opacity <= 0 ? 0 : OnMTEvent(e); }
    float* DivToCanvas(float* out, double x, double y) const;
    float* DivToCanvas(float* out, float* in) const { return in ? DivToCanvas(out, in[0], in[1]) : nullptr; }
    float* CanvasToDiv(float* out, double x, double y) const;
    float* CanvasToDiv(float* out, float* in) const { return in ? CanvasToDiv(out, in[0], in[1]) : nullptr; }
    glm::vec2 CanvasToDiv(const glm::vec2& p) const;
    // The pointer in this element's content coordinates; (0, 0) without an
    // instance.
    glm::vec2 getCursorPos();
    float* CanvasToDiv_View(float* out, double x, double y) const;
    bool IsPtInside(float* p) const;
    bool GetChildBoundingBox(float* box, int* count, int all) const;
    bool GetChildBoundingBox(RECT* rc, int* count, int all) const;
    int GetByPos(std::vector<e_getdivpos>& list, double x, double y);
    bool d_GetByPos(std::vector<e_getdivpos>& list, double x, double y, int depth);

    // Fields (the subclasses and the canvas work on them directly).
    uint32_t depth = 0;
    unsigned long options = 0;
    int32_t stateIndex = 0;
    double opacity = 1.0;
    double targetOpacity = 1.0;
    std::string text;
    double childOffset[2] = {0, 0};
    double childOffsetTarget[2] = {0, 0};
    double scrollStartX = 0, scrollStartY = 0, scrollExtentX = 0, scrollExtentY = 0;
    double offsetEaseFactor = 10.0;
    double offsetEaseThreshold = 1.0;
    std::string name;
    std::string nextNodeName, prevNodeName;
    float reqSize[2] = {0, 0};
    float reqPos[2] = {0, 0};
    uint8_t sizeUnit = 0;  // low nibble cx, high nibble cy
    uint8_t posUnit = 0;   // low nibble x, high nibble y
    uint8_t hAlign = 0;    // 0 left, 1 centre, 2 right
    uint8_t vAlign = 0;    // 0 top, 1 centre, 2 bottom
    float padding[4] = {0, 0, 0, 0};  // left, top, right, bottom
    float borderSize = 0;
    float borderRadius = 0;
    glm::mat4 frameMat{0.0f};
    glm::mat4 frameMVP{0.0f};
    float realPos[2] = {0, 0};
    float realSize[2] = {0, 0};
    glm::mat4 contentMatNoView{0.0f};
    glm::mat4 contentMat{1.0f};
    float clientOrigin[2] = {0, 0};
    float contentSize[2] = {0, 0};
    glm::mat4 viewMat{1.0f};
    glm::mat4 contentMVP{0.0f};
    RMImgSet* legacyImgSet = nullptr;
    std::string legacyResId;
    ColorSet legacyColors;
    std::string stylePath;
    float textColor[4] = {0, 0, 0, 0};
    float bkColor[4] = {0, 0, 0, 0};
    float borderColor[4] = {0, 0, 0, 0};
    tb::gl::Font* styleFont = nullptr;
    int32_t fontAlign[2] = {1, 1};
    int32_t fontOffset[2] = {0, 0};
    bool wordWrap = false;
    float fontSpacing[2] = {0, 0};
    float fontScale[2] = {1, 1};
    res::Img styleImage;
    int32_t imageFlags = 0;
    int32_t imageAlign[2] = {1, 1};
    float imageScale = 1.0f;
    std::string tooltip;
    std::unordered_map<std::string, std::function<void()>> callbacks;
    std::string arrangeScript;

    static std::string __empty;

private:
    // Parent and children: a copy does not take them over.
    struct Links {
        Div* parent = nullptr;
        std::vector<Div*> children;
        Links() = default;
        Links(const Links&) {}
        Links& operator=(const Links&) { return *this; }
    };
    Links tree;

    Div* childByName(const std::string& n) const;
};

} // namespace tbui
