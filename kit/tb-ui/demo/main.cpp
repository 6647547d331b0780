// tbui_demo: every control of the toolkit in one window. Each user action
// prints one line to standard output; with --shot DIR the frame is kept as a
// PNG after each frame that handled input and once more at exit.
//
//   tbui_demo [--shot DIR] [--exit-after SECONDS]
//
// Escape or closing the window ends the program with code 0; a run bounded
// by --exit-after that reaches its bound ends with code 3, so that a script
// can tell a hang from a close. The resources are read from "resdata" next
// to the program.
#include "tb-ui/app/AppDiv.h"
#include "tb-ui/app/Window.h"
#include "tb-ui/app/WindowManager.h"
#include "tb-ui/controls/Button.h"
#include "tb-ui/controls/Container.h"
#include "tb-ui/controls/Edit.h"
#include "tb-ui/controls/Fader.h"
#include "tb-ui/controls/ProgBar.h"
#include "tb-ui/controls/ProgBarNum.h"
#include "tb-ui/controls/QuickMenu.h"
#include "tb-ui/controls/SEdit.h"
#include "tb-ui/controls/Static.h"
#include "tb-ui/core/Canvas.h"
#include "tb-ui/core/Instance.h"
#include "tb-ui/legacy/RM.h"
#include "tb-ui/pz/FView.h"
#include "tb-ui/pz/View.h"

#include "plat/messages.h"
#include "tbxMM/tbxGL_Helpers.h"

#include <GL/glew.h>
#include <png.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int kWidth = 1000, kHeight = 720;

// Event lines go out whole and at once: a driving script waits for them.
void say(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void say(const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    std::vfprintf(stdout, fmt, args);
    va_end(args);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// The libpng part of writePng: no C++ object lives across its long jump.
bool encodePng(FILE* f, const uint8_t* rgba, int w, int h)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, png_uint_32(w), png_uint_32(h), 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, 1);
    png_write_info(png, info);
    for (int row = h - 1; row >= 0; --row)
        png_write_row(png, rgba + size_t(row) * size_t(w) * 4);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

// A frame as GL reads it (bottom row first), written top row first.
bool writePng(const std::string& path, const std::vector<uint8_t>& rgba, int w, int h)
{
    if (w <= 0 || h <= 0 || rgba.size() < size_t(w) * size_t(h) * 4)
        return false;
    const std::string partial = path + ".part";
    FILE* f = std::fopen(partial.c_str(), "wb");
    if (!f)
        return false;
    const bool encoded = encodePng(f, rgba.data(), w, h);
    const bool ok = std::fclose(f) == 0 && encoded;
    // A reader polling the folder never sees a half-written picture.
    std::error_code ec;
    if (ok)
        fs::rename(partial, path, ec);
    if (!ok || ec) {
        fs::remove(partial, ec);
        return false;
    }
    return true;
}

struct Options {
    std::string shotDir;
    double exitAfter = 0;  // seconds; 0: unbounded
};

bool parse(int argc, char** argv, Options& o)
{
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--shot" && i + 1 < argc) {
            o.shotDir = argv[++i];
        } else if (a == "--exit-after" && i + 1 < argc) {
            char* end = nullptr;
            o.exitAfter = std::strtod(argv[++i], &end);
            if (!end || *end || !(o.exitAfter > 0) || !std::isfinite(o.exitAfter)) {
                std::fprintf(stderr, "tbui_demo: --exit-after takes a positive number of seconds\n");
                return false;
            }
        } else {
            std::fprintf(stderr, "usage: tbui_demo [--shot DIR] [--exit-after SECONDS]\n");
            return false;
        }
    }
    return true;
}

// The frames kept as pictures. The GL worker reads every frame back (the
// last one is the exit picture) and writes those that handled input and
// those after them that still change.
class Shots {
public:
    explicit Shots(std::string dir) : dir(std::move(dir)) {}

    bool enabled() const { return !dir.empty(); }

    // Window's thread: an input message is on its way to the worker.
    void inputQueued() { queued.fetch_add(1); }

    // Worker, at the start of a frame: the queue is taken here, so that
    // the frame knows whether it handled input.
    void frameStart(tbui::app::Window& w)
    {
        seenAtStart = queued.load();
        handled = w.ProcessGLMsgQueue() > 0;
    }

    // Worker, after the draw pass and before the swap.
    void frameEnd()
    {
        if (!enabled())
            return;
        GLint vp[4] = {};
        glGetIntegerv(GL_VIEWPORT, vp);
        std::vector<uint8_t> rgba(size_t(vp[2]) * size_t(vp[3]) * 4);
        glReadBuffer(GL_BACK);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, vp[2], vp[3], GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
        for (size_t i = 3; i < rgba.size(); i += 4)
            rgba[i] = 255;
        // Input queued after the queue was taken is handled next frame.
        const bool input = handled || carried;
        carried = queued.load() != seenAtStart;
        // What input starts may settle over later frames (a menu laid out,
        // an eased scroll): those are kept too while the picture changes.
        std::lock_guard lock(m);
        const bool changed = rgba != last;
        if (input)
            settling = kSettleFrames;
        else if (!changed)
            settling = 0;
        if (input || (settling > 0 && changed)) {
            if (!input)
                --settling;
            char name[32];
            std::snprintf(name, sizeof name, "shot-%05d.png", ++count);
            if (!writePng((fs::path(dir) / name).string(), rgba, vp[2], vp[3]))
                std::fprintf(stderr, "tbui_demo: cannot write %s\n", name);
        }
        last = std::move(rgba);
        lastW = vp[2];
        lastH = vp[3];
    }

    // Main thread, once the worker has ended.
    void writeExit()
    {
        if (!enabled())
            return;
        std::lock_guard lock(m);
        if (!writePng((fs::path(dir) / "exit.png").string(), last, lastW, lastH))
            std::fprintf(stderr, "tbui_demo: cannot write the exit picture\n");
    }

private:
    std::string dir;
    std::atomic<unsigned> queued{0};
    unsigned seenAtStart = 0;  // worker
    bool handled = false;      // worker
    bool carried = false;      // worker
    int count = 0;             // worker
    int settling = 0;          // worker
    static constexpr int kSettleFrames = 120;
    std::mutex m;              // guards what follows
    std::vector<uint8_t> last;
    int lastW = 0, lastH = 0;
};

bool isInputMessage(uint32_t msg)
{
    return (msg >= plat::WM_KEYDOWN && msg <= 0x109) || (msg >= 0x200 && msg <= 0x20E);
}

// The window's root: it holds every control and reports what they do.
class DemoRoot : public tbui::app::AppDiv {
public:
    void build();

    bool OnMsg(tbui::e_msg* m) override
    {
        // Enter in an edit.
        if (m->msg == 2000 && m->from && dynamic_cast<tbui::Edit*>(m->from))
            say("edit enter %s", m->from->getText().c_str());
        return true;
    }

    bool OnMTEvent(tbui::e_mtevent* e) override
    {
        if (e->type == 0x1021) {
            float at[2] = {e->x, e->y};
            if (tbui::QuickMenu* menu = tbui::QuickMenu::wCreate("menu", this, at, 140, "qm",
                                                                 "copy,Copy\npaste,Paste\n!separator\nclear,Clear\n"))
                menu->setSelectCB([](std::string item) { say("menu pick %s", item.c_str()); });
            return true;
        }
        return AppDiv::OnMTEvent(e);
    }

private:
    tbui::Button* check = nullptr;
    tbui::FixedProgBar* bar = nullptr;
    tbui::FixedProgBarNum* barNum = nullptr;
};

void plotCurve(const tbui::pz::e_drawinfo& info)
{
    if (!info.mvp)
        return;
    glUseProgram(0);
    glMatrixMode(GL_PROJECTION);
    glLoadMatrixf(info.mvp);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glColor4f(1.0f, 0.85f, 0.2f, 1.0f);
    glLineWidth(2.0f);
    glBegin(GL_LINE_STRIP);
    for (int i = -400; i <= 400; ++i) {
        const double x = i;
        glVertex2d(x, -80.0 * std::sin(x / 40.0));
    }
    glEnd();
    glLineWidth(1.0f);
}

void DemoRoot::build()
{
    using namespace tbui;
    Instance* ui = dGetInstance();
    // The legacy fonts and colour sets are read before the controls that
    // name them are made.
    if (RM* rm = ui ? ui->legacy : nullptr) {
        // The texture font's atlas is decoded by the default image decoder.
        tbxGL_Init();
        if (!rm->glFontList->Add("demo", "resdata/Fonts/legacy.txf"))
            std::fprintf(stderr, "tbui_demo: no legacy font\n");
        rm->Create("resdata/legacy.def");
    }

    Static* label = Static::wCreate("label", this, 20, 20, 320, 70, nullptr, "legacy,!align,6,4,left,top,!from,l,t",
                                    nullptr, nullptr);
    if (label) {
        label->uiSetStyle("label");
        label->setText("Label 100%");
    }
    Static::wCreateImage("picture", this, 360, 20, "picture");

    if (Button* b = Button::wCreate("button1", this, 480, 20, 120, 30, nullptr, nullptr, nullptr, nullptr)) {
        b->uiSetStyle("button");
        b->setText("Button 1");
        b->setClickCB([] { say("click button1"); });
    }
    check = Button::wCreate("button2", this, 620, 20, 120, 30, nullptr, nullptr, nullptr, nullptr);
    if (check) {
        check->uiSetStyle("button");
        check->setText("Check 2");
        check->Blink(true, 500);
        check->setClickCB([this] {
            check->setCheck(!check->isChecked());
            say("check button2 %d", check->isChecked() ? 1 : 0);
        });
    }

    Edit::wCreate("edit_int", this, 20, 110, 160, 28, Edit::Integer, "edit");
    Edit::wCreate("edit_dec", this, 200, 110, 160, 28, Edit::Decimal, "edit");
    if (Edit* pw = Edit::wCreate("edit_pw", this, 380, 110, 160, 28, Edit::Password, "edit"))
        pw->setText("secret");
    if (SEdit* s = SEdit::wCreate("sedit", this, 560, 110, 180, 28, nullptr, "legacy_amber,!align,4,0,left,!from,l,c",
                                  nullptr, "sedit_back,sedit_frame")) {
        // Nothing in the toolkit sets the text colours it writes with.
        std::string colours = "amber,amber,amber";
        s->getColorSetFromRes(s->textColors, colours, 0);
        s->SetText("%s", "simple edit");
    }

    auto* list = new Container;
    list->Create("list", this, 20, 160, 220, 160, nullptr, DIV_CLIP, "list");
    for (int i = 0; i < 10; ++i) {
        auto* row = new Static;
        row->Create("row" + std::to_string(i), list, 0, i * 40, 220, 40, nullptr, 0, i % 2 ? "row-b" : "row-a");
        row->setText("Row " + std::to_string(i + 1));
    }

    auto* drawn = new DContainer;
    drawn->Create("drawn", this, 260, 160, 220, 160, nullptr, 0, "");
    if (Canvas* inner = drawn->getInnerCanvas())
        for (int i = 0; i < 6; ++i) {
            auto* tile = new Div;
            tile->Create("tile" + std::to_string(i), inner, 10 + (i % 2) * 105, 10 + (i / 2) * 100, 95, 90, nullptr,
                         0, i % 3 == 1 ? "tile-b" : "tile-a");
        }

    auto* fview = new FViewEx;
    fview->Create("fview", this, 500, 160, 480, 220, nullptr, DIV_CLIP, "fview");

    bar = new FixedProgBar;
    bar->Create("bar", this, 260, 406, 0, 0, nullptr, 0, "bar");
    bar->setRange(0, 10);
    barNum = new FixedProgBarNum;
    barNum->Create("barnum", this, 400, 396, 200, 30, nullptr, 0, "barnum");
    barNum->setRange(0, 10)->setNumFormat("%.2f")->setUnits("");
    auto* fader = new Fader;
    fader->Create("fader", this, 20, 400, 216, 24, nullptr, 0, "fader");
    fader->setRange(0, 10)->setValue(0)->setChangeCB([this](double v) {
        say("fader %.2f", v);
        bar->setValue(v);
        barNum->setValue(v);
    });

    auto* view = new pz::View;
    view->Create("pz", this, 20, 450, 600, 250, nullptr, DIV_CLIP, "pz");
    if (pz::Canvas* c = view->getCanvas()) {
        // The curve stays off the rulers.
        c->dSetOpt(DIV_CLIP);
        c->setOffset(290, 115);
    }
    view->setDrawCB(plotCurve);
}

} // namespace

int main(int argc, char** argv)
{
    Options opt;
    if (!parse(argc, argv, opt))
        return 2;
    if (!opt.shotDir.empty()) {
        std::error_code ec;
        fs::create_directories(opt.shotDir, ec);
        opt.shotDir = fs::absolute(opt.shotDir).string();
        if (!fs::is_directory(opt.shotDir)) {
            std::fprintf(stderr, "tbui_demo: cannot make %s\n", opt.shotDir.c_str());
            return 2;
        }
    }
    // The window's worker reads "resdata" from the working folder.
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (!ec)
        fs::current_path(self.parent_path(), ec);
    if (ec || !fs::is_directory("resdata")) {
        std::fprintf(stderr, "tbui_demo: no resdata folder next to the program\n");
        return 2;
    }

    Shots shots(opt.shotDir);
    tbui::app::WindowManager wm;
    tbui::app::Window window;
    auto* root = new DemoRoot;
    root->setWindow(&window);
    window.root = root;
    bool attached = false;  // the canvas owns the root from then on

    const bool made = window.Create(
        nullptr, "tbui_demo", 0, 0, kWidth, kHeight, plat::WS_POPUP | plat::WS_VISIBLE, 0,
        [&shots](tbui::app::e_wndmsg& m) {
            if (isInputMessage(m.msg))
                shots.inputQueued();
            return false;
        },
        [&](const std::string& e) {
            if (e == "canvas.created") {
                root->Create("root", window.getCanvas(), 0, 0, 0, 0, nullptr, 0, "root");
                root->dSetSize(1.0f, 1.0f, 1);
                attached = true;
                root->build();
            } else if (e == "gl.cycle.start") {
                shots.frameStart(window);
            } else if (e == "gl.cycle.finish") {
                shots.frameEnd();
            }
        });
    if (!made) {
        std::fprintf(stderr, "tbui_demo: cannot open the window\n");
        if (!attached)
            delete root;
        return 1;
    }

    using Clock = std::chrono::steady_clock;
    const auto end = Clock::now() + std::chrono::duration<double>(opt.exitAfter);
    bool bounded = false;
    while (wm.iterate()) {
        if (opt.exitAfter > 0 && !bounded && Clock::now() >= end) {
            bounded = true;
            plat::postMessage(window.getHWnd(), plat::WM_CLOSE, 0, 0);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    window.Stop_GL();
    shots.writeExit();
    if (!attached)
        delete root;
    return bounded ? 3 : 0;
}
