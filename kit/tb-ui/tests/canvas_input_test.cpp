// Pointer input through the canvas on a clock of the test's own, without
// GL: one scene of elements, and a table of scripted steps, each with what
// the elements must have received by its end. Also the modal stack and the
// keyboard focus.
#include "tb-ui/core/Canvas.h"
#include "tb-ui/core/Div.h"
#include "tb-ui/core/Instance.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

using namespace tbui;

namespace {

// The canvas reads time through a plain function, so the value lives outside the scene. Each step
// sets it before acting, which makes hover delays independent of real time.
double inputNow = 0;
double inputClock() { return inputNow; }

std::string hexText(uint32_t v)
{
    char b[16];
    std::snprintf(b, sizeof b, "%x", v);
    return b;
}

std::string numText(float v)
{
    // "%g" drops trailing zeros, so 10.0 is written "10" and 20.5 stays "20.5", as the expected
    // lines spell them.
    char b[32];
    std::snprintf(b, sizeof b, "%g", double(v));
    return b;
}

// Writes each event it gets as "name type x,y" (and the wheel's direction)
// and answers as told.
class InputProbe : public Div {
public:
    // Must be set before the element gets an event or is destroyed, as both write through it
    // unchecked.
    std::vector<std::string>* log = nullptr;
    bool takesPress = false;
    bool takesWheel = false;

    // The deletion is logged too. This body runs before the base class destructor, so a parent's
    // line comes before those of children deleted with it, as in "dlg ~", "ok ~".
    ~InputProbe() override { log->push_back(name + " ~"); }
    bool OnMTEvent(e_mtevent* e) override
    {
        std::string line = name + " " + hexText(e->type) + " " + numText(e->x) + "," + numText(e->y);
        if (e->type == 0x1051)
            line += e->dir > 0 ? " +" : " -";
        log->push_back(line);
        // The wheel is answered before the press test because 0x1051 also ends in 1; otherwise an
        // element that takes presses would take the wheel as well.
        if (e->type == 0x1051)
            return takesWheel;
        // The last hex digit tells a press (1) from a release (2): 0x1011 and 0x1021 can be taken,
        // 0x1012 and a move, 0x1000, cannot.
        return takesPress && (e->type & 0xF) == 1;
    }
};

struct InputStep {
    // "press1".."press3", "release1".."release3", "move", "wheel", "other",
    // or "frame" (the instance's Iterate), "destroy" (the element named
    // `expect`'s first word is deleted; no event), "modal" and "closer"
    // (the dialogue becomes modal, without and with the close option).
    const char* what;
    double x, y;
    double t;  // the clock, in seconds
    // What ProcessMTEvent or makeModal returned; "frame" and "destroy" steps give false.
    bool result;
    // The complete log of the step, in order, including tooltip changes and deletions. An empty
    // list means that nothing may be logged.
    std::vector<std::string> expect;
};

struct InputScenario {
    const char* name;
    std::vector<InputStep> steps;
};

// One 200 × 100 canvas with a fixed set of probes that share a log. The steps' pointer positions
// are canvas coordinates, while the log shows them relative to the receiving element.
class InputScene {
public:
    InputScene()
    {
        canvas = ui.CreateCanvas();
        canvas->hoverClock = inputClock;
        add("btn", canvas, 10, 10, 40, 20)->takesPress = true;
        InputProbe* under = add("under", canvas, 100, 10, 60, 40);
        // "under" takes the wheel and "over", which partly covers it, does not, so a wheel event
        // can be seen passing from the front element to the one behind.
        under->takesPress = under->takesWheel = true;
        add("over", canvas, 120, 20, 60, 40)->takesPress = true;
        InputProbe* ghost = add("ghost", canvas, 60, 60, 20, 20);
        // It would take both presses and the wheel, so its silence in the log shows that it was
        // skipped and not that it declined.
        ghost->takesPress = ghost->takesWheel = true;
        ghost->dSetOp(0);
        add("plain", canvas, 10, 60, 40, 30)->setToolTipText("plain tip");
        dlg = add("dlg", canvas, 100, 50, 80, 40);
        add("ok", dlg, 0, 0, 20, 20)->takesPress = true;
        // dlg goes to the back: only a modal call brings it to the front.
        canvas->dMoveChildToFront(canvas->child("btn"));
        // Each call puts its element in front of the earlier ones, so the order from back to front
        // becomes dlg, btn, under, over, ghost, plain.
        for (const char* n : {"under", "over", "ghost", "plain"})
            canvas->dMoveChildToFront(canvas->child(n));
        // One frame runs before the first step, so events meet elements that have been through an
        // Iterate.
        ui.Iterate(0, 0, 200, 100);
    }

    InputProbe* add(const char* n, Div* parent, int x, int y, int w, int h)
    {
        auto* p = new InputProbe;
        // Set before Create so that the probe can log from the moment it joins the tree.
        p->log = &log;
        p->Create(n, parent, x, y, w, h, nullptr, 0, "");
        return p;
    }

    // Runs one step; what it returned.
    bool run(const InputStep& s)
    {
        inputNow = s.t;
        const std::string w = s.what;
        // Remembered so that the tooltip is logged when its target changes, not on every step
        // while it stays shown or hidden.
        const double tipBefore = canvas->tooltipTarget;
        bool r = false;
        if (w == "frame") {
            ui.Iterate(0, 0, 200, 100);
        } else if (w == "destroy") {
            // The victim's name is the first word of the expected line: "btn ~" gives "btn".
            const std::string victim = s.expect.at(0).substr(0, s.expect.at(0).find(' '));
            delete find(victim);
        } else if (w == "modal" || w == "closer") {
            // Position and size are left alone (no centring, size 0), so the coordinates in the
            // table stay valid while the dialogue is modal.
            r = canvas->makeModal(dlg, false, 0, 0, w == "modal" ? DIV_MODAL : DIV_MODAL | DIV_CLOSE_OUTSIDE);
        } else {
            static const std::pair<const char*, int> types[] = {
                {"move", 0x1000},     {"press1", 0x1011},   {"release1", 0x1012}, {"press2", 0x1021},
                {"release2", 0x1022}, {"press3", 0x1031},   {"release3", 0x1032}, {"wheel", 0x1051},
                {"other", 0x1041},
            };
            // A step name missing from the table would be sent as type 0, so the spelling in the
            // scenarios must match exactly.
            int type = 0;
            for (const auto& [n, t] : types)
                if (w == n)
                    type = t;
            // The wheel step passes a positive amount, which the probe logs as "+".
            r = canvas->ProcessMTEvent(type, s.x, s.y, w == "wheel" ? 120.0 : 0.0, 0);
        }
        if (canvas->tooltipTarget != tipBefore)
            log.push_back(canvas->tooltipTarget == 1 ? "tip " + canvas->tooltipText : "tip off");
        return r;
    }

    // Looks among the canvas's children first and then inside the dialogue, where "ok" lives.
    Div* find(const std::string& n)
    {
        if (Div* d = canvas->child(n))
            return d;
        return dlg->child(n);
    }

    std::vector<std::string> log;  // outlives the elements, which write to it as they go
    Instance ui;
    Canvas* canvas = nullptr;
    InputProbe* dlg = nullptr;
};

// Logged positions are the pointer minus the element's corner. For "btn" at 10,10 a press at 20,20
// reads 10,10, and a captured move to 150,80 reads 140,70 although it lies outside. "ok" sits at
// the dialogue's corner 100,50, so a release at 20,20 reads -80,-30. The tooltip needs more than
// half a second of rest: after a move at 10.0 it is still off at 10.5 and on at 10.51, and a move
// of half a pixel turns it off and starts the wait again.
const InputScenario kInputScenarios[] = {
    {"press, drag out, release elsewhere",
     {
         {"move", 20, 20, 0, false, {}},
         {"press1", 20, 20, 0, true, {"btn 1011 10,10"}},
         {"move", 150, 80, 0, false, {"btn 1000 140,70"}},
         {"move", 150, 80, 0, false, {"btn 1000 140,70"}},  // resting: every frame
         {"release1", 190, 90, 0, false, {"btn 1012 180,80"}},
         {"move", 20, 20, 0, false, {}},
     }},
    {"a press nobody takes leaves no capture",
     {
         {"press1", 20, 70, 0, false, {"plain 1011 10,10"}},
         {"move", 30, 70, 0, false, {}},
         {"release1", 30, 70, 0, false, {}},
         {"press1", 195, 95, 0, false, {}},
     }},
    {"overlapping acceptors: the front one only",
     {
         {"press1", 130, 30, 0, true, {"over 1011 10,10"}},
         {"release1", 130, 30, 0, false, {"over 1012 10,10"}},
     }},
    {"an invisible element gets nothing",
     {
         {"press1", 65, 65, 0, false, {}},
         {"wheel", 65, 65, 0, false, {}},
     }},
    {"a modal element swallows presses outside it",
     {
         {"modal", 0, 0, 0, true, {}},
         {"frame", 0, 0, 0, false, {}},
         {"press1", 20, 20, 0, false, {}},
         {"press1", 105, 55, 0, true, {"ok 1011 5,5"}},
         {"release1", 20, 20, 0, false, {"ok 1012 -80,-30"}},
         {"press1", 170, 80, 0, false, {"dlg 1011 70,30"}},
     }},
    {"an outside touch closes the modal element and reaches what is under it",
     {
         {"closer", 0, 0, 0, true, {}},
         {"frame", 0, 0, 0, false, {}},
         {"press1", 20, 20, 0, true, {"btn 1011 10,10"}},
         {"release1", 20, 20, 0, false, {"btn 1012 10,10"}},
         {"press1", 20, 20, 0, true, {"btn 1011 10,10"}},  // again before it is gone
         {"frame", 0, 0, 0, false, {"dlg ~", "ok ~"}},
         {"press1", 105, 55, 0, false, {}},
     }},
    {"the wheel passes through a modal element",
     {
         {"modal", 0, 0, 0, true, {}},
         {"frame", 0, 0, 0, false, {}},
         {"wheel", 130, 30, 0, true, {"over 1051 10,10 +", "under 1051 30,20 +"}},
         {"press1", 130, 30, 0, false, {}},
     }},
    {"a right press is ended by a left release",
     {
         {"press2", 20, 20, 0, true, {"btn 1021 10,10"}},
         {"move", 25, 20, 0, false, {"btn 1000 15,10"}},
         {"release1", 25, 20, 0, false, {"btn 1012 15,10"}},
         {"move", 30, 20, 0, false, {}},
         {"press3", 20, 20, 0, true, {"btn 1031 10,10"}},
         {"release3", 20, 20, 0, false, {"btn 1032 10,10"}},
     }},
    {"the tooltip after half a second, its fade on the slightest move",
     {
         {"move", 20, 70, 10.0, false, {}},
         {"move", 20, 70, 10.5, false, {}},
         {"move", 20, 70, 10.51, false, {"tip plain tip"}},
         {"move", 20, 70, 12.0, false, {}},
         {"move", 20.5, 70, 12.0, false, {"tip off"}},
         {"move", 20.5, 70, 12.6, false, {"tip plain tip"}},
         {"move", 20, 20, 13.0, false, {"tip off"}},
         {"move", 20, 20, 14.0, false, {}},  // no text there
     }},
    {"the capture holder destroyed mid-drag",
     {
         {"press1", 20, 20, 0, true, {"btn 1011 10,10"}},
         {"move", 60, 20, 0, false, {"btn 1000 50,10"}},
         {"destroy", 0, 0, 0, false, {"btn ~"}},
         {"move", 70, 20, 0, false, {}},
         {"release1", 70, 20, 0, false, {}},
         {"press1", 20, 20, 0, false, {}},
     }},
    {"other event types are ignored",
     {
         {"other", 20, 20, 0, false, {}},
         {"move", 20, 20, 0, false, {}},
     }},
};

} // namespace

TEST(CanvasInput, ScriptedScenes)
{
    for (const InputScenario& sc : kInputScenarios) {
        // A new scene for each scenario, so no capture, modal element or tooltip carries over from
        // the one before.
        InputScene scene;
        for (size_t i = 0; i < sc.steps.size(); ++i) {
            const InputStep& s = sc.steps[i];
            const bool r = scene.run(s);
            EXPECT_EQ(r, s.result) << sc.name << ", step " << i << " (" << s.what << ")";
            EXPECT_EQ(scene.log, s.expect) << sc.name << ", step " << i << " (" << s.what << ")";
            // Cleared after each step so that the next comparison sees that step's lines alone.
            scene.log.clear();
        }
    }
}

// The closing touch queues one deletion however often it comes before the
// next frame: a second one would free the element again.
TEST(CanvasInput, ClosingTouchesQueueOneDeletion)
{
    InputScene scene;
    scene.canvas->makeModal(scene.dlg, false, 0, 0, DIV_MODAL | DIV_CLOSE_OUTSIDE);
    scene.ui.Iterate(0, 0, 200, 100);
    // The point 195,5 lies outside the dialogue, which covers 100 to 180 by 50 to 90, and no frame
    // runs between the presses, so the queue is never emptied in between.
    for (int i = 0; i < 3; ++i)
        scene.canvas->ProcessMTEvent(0x1011, 195, 5, 0, 0);
    // The queue is read directly, so its lock is held. Being declared after the scene, the lock is
    // released before the scene is destroyed.
    std::lock_guard lock(scene.ui.queueLock);
    ASSERT_EQ(scene.ui.queue.size(), 1u);
    // The single message carries the dialogue as its first parameter; the next Iterate would act
    // on it.
    EXPECT_EQ(scene.ui.queue.front().msg, 100u);
    EXPECT_EQ(scene.ui.queue.front().p1, scene.dlg);
}

TEST(CanvasModal, CentringAndTheStack)
{
    Canvas canvas;
    Div* back = Div::wCreate(&canvas, 0, 0, 10, 10);
    Div* a = Div::wCreate(&canvas, 0, 0, 10, 10);
    Div* b = Div::wCreate(&canvas, 0, 0, 10, 10);
    canvas.setViewport(0, 0, 1000, 800);
    canvas.Iterate();

    EXPECT_FALSE(canvas.makeModal(nullptr, true, 1, 1, DIV_MODAL));
    EXPECT_TRUE(canvas.makeModal(back, true, 200, 100, DIV_MODAL));
    // Centred in the 1000 × 800 viewport: (1000 - 200) / 2 = 400 and (800 - 100) / 2 = 350.
    EXPECT_EQ(back->reqPos[0], 400.0f);
    EXPECT_EQ(back->reqPos[1], 350.0f);
    EXPECT_EQ(back->reqSize[0], 200.0f);
    EXPECT_EQ(back->reqSize[1], 100.0f);
    // Index 2 is the last of three children, and the last child is the front one.
    EXPECT_EQ(canvas.dGetChild(2), back) << "brought to the front";
    EXPECT_TRUE(back->dIsModal());

    // A size of 0 keeps the element's own and centres its corner; odd
    // sizes halve to whole pixels.
    EXPECT_TRUE(canvas.makeModal(a, true, 0, 7, DIV_CLOSE_OUTSIDE));
    // With width 0 nothing is subtracted, so x is 1000 / 2 = 500. The height of 7 halves to 3, so
    // y is 400 - 3 = 397.
    EXPECT_EQ(a->reqPos[0], 500.0f);
    EXPECT_EQ(a->reqPos[1], 397.0f);
    EXPECT_EQ(a->reqSize[0], 10.0f);
    EXPECT_EQ(a->dGetOpt(), static_cast<unsigned long>(DIV_CLOSE_OUTSIDE));
    EXPECT_TRUE(canvas.makeModal(b, false, 0, 0, DIV_MODAL));
    // Without centring the requested position stays where it was.
    EXPECT_EQ(b->reqPos[0], 0.0f);

    // An element need not be on top to be released; the others keep their order, and the last one
    // in the stack remains the current modal element.
    EXPECT_TRUE(canvas.releaseModal(a)) << "from the middle";
    EXPECT_EQ(canvas.modalStack, (std::vector<Div*>{back, b}));
    EXPECT_EQ(canvas.getModal(), b);
    // Releasing an element that is no longer in the stack, or null, returns false.
    EXPECT_FALSE(canvas.releaseModal(a));
    EXPECT_FALSE(canvas.releaseModal(nullptr));
    canvas.modalStack.clear();
    EXPECT_EQ(canvas.getModal(), nullptr);
    EXPECT_FALSE(canvas.releaseModal(b));
}

namespace {

// Answers true to keys and false to characters, so the test can see that the canvas hands back the
// element's own answer in both cases.
class KeyProbe : public Div {
public:
    std::vector<std::string> got;
    bool OnKeyEvent(e_keyevent* e) override
    {
        got.push_back("key " + std::to_string(e->key) + " " + std::to_string(e->ch) + " " + std::to_string(e->flags));
        return true;
    }
    bool OnCharEvent(e_charevent* e) override
    {
        got.push_back("char " + std::to_string(e->key) + " " + std::to_string(e->ch) + " " + std::to_string(e->flags));
        return false;
    }
};

} // namespace

TEST(CanvasInput, KeysAndCharactersGoToTheFocus)
{
    Canvas canvas;
    auto* k = new KeyProbe;
    k->Create("k", &canvas, 0, 0, 10, 10, nullptr, 0, "");
    // The probe would have answered true, so false shows that it was not asked. The final
    // comparison confirms it, as this event is absent from the list.
    EXPECT_FALSE(canvas.ProcessKeyEvent(65, 97, 1)) << "no focus";
    ASSERT_TRUE(k->dSetFocus());
    EXPECT_TRUE(canvas.ProcessKeyEvent(65, 97, 3));
    EXPECT_FALSE(canvas.ProcessCharEvent(97, 0, 4));
    EXPECT_EQ(k->got, (std::vector<std::string>{"key 65 97 3", "char 97 0 4"}));
}
