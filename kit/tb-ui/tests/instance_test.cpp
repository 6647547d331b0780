// The UI instance without GL: the element message queue and its deliveries,
// what a destroyed element leaves in it, the resource watcher's life and its
// reload at the next frame, the paths it is made with and the cursor.
#include "tb-ui/core/Canvas.h"
#include "tb-ui/core/Div.h"
#include "tb-ui/core/Instance.h"
#include "tb-ui/res/Instance.h"

#include "orx/test/TempFolder.h"
#include "orx/test/WaitUntil.h"
#include "tbx_64/appmsg.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

using namespace tbui;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Writes "name msg" for each message, and runs a reaction when told.
class MsgRecorder : public Div {
public:
    // Every recorder needs this set before it dies, because the destructor writes through it
    // without a check, and the vector must outlive the recorder.
    std::vector<std::string>* log = nullptr;
    std::function<void(e_msg*)> react;

    ~MsgRecorder() override { log->push_back(name + " ~"); }
    bool OnMsg(e_msg* m) override
    {
        // The text is added only when there is one: message 1 with an empty text gives "a 1",
        // message 2 with a text gives "b 2 to the sender".
        log->push_back(name + " " + std::to_string(m->msg) + (m->str.empty() ? "" : " " + m->str));
        // Runs after the message's own line is logged, so what a reaction logs comes behind it.
        if (react)
            react(m);
        return true;
    }
};

// Members are destroyed in reverse order: the instance takes its elements down while the log they
// write "~" lines into still exists.
struct QueueTree {
    std::vector<std::string> log;  // outlives the elements
    Instance ui;
    // Built from ui, so it has to stay declared after it.
    Canvas* canvas = ui.CreateCanvas();

    MsgRecorder* add(const char* n, Div* parent = nullptr)
    {
        auto* r = new MsgRecorder;
        r->log = &log;
        // The tree holds the recorder from here on. The tests end one through a queued deletion,
        // dDestroy or the end of the instance, not with a delete of their own.
        r->Create(n, parent ? parent : canvas, 0, 0, 10, 10, nullptr, 0, "");
        return r;
    }
    void frame() { ui.Iterate(0, 0, 100, 100); }
};

// The application log's lines while it lives.
struct AppmsgLog {
    std::mutex lock;
    std::vector<std::string> lines;
    appmsgSink old;
    AppmsgLog()
    {
        old = appmsgSetSink(
            [](const char* l, void* u) {
                // A lambda that captures nothing converts to the plain function pointer a sink is,
                // so the object comes back through the user pointer. The lock is there because the
                // watcher's thread may log too, and readers of lines take it as well.
                auto* self = static_cast<AppmsgLog*>(u);
                std::lock_guard g(self->lock);
                self->lines.push_back(l);
            },
            this);
    }
    ~AppmsgLog() { appmsgSetSink(old); }
};

// Linux lists one entry per thread of the process here. The tests compare with a count taken
// before the instance exists, so threads that already run do not matter.
size_t processThreads()
{
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/task"))
        ++n;
    return n;
}

void touchLater(const fs::path& p, int seconds)
{
    // Moves the time on from the file's present one, so that two writes within one tick of the
    // file clock still differ.
    fs::last_write_time(p, fs::last_write_time(p) + std::chrono::seconds(seconds));
}

} // namespace

TEST(InstanceQueue, OrderHandlersAndDeletions)
{
    QueueTree t;
    MsgRecorder* a = t.add("a");
    MsgRecorder* b = t.add("b");
    MsgRecorder* gone = t.add("gone");
    MsgRecorder* self = t.add("self");
    // Message 3 goes to a as well: without the test for 1 it would queue itself again at each
    // delivery.
    a->react = [&](e_msg* m) {
        if (m->msg == 1)
            t.ui.Queue(a, a, 3, "late");  // delivered in the same frame
    };

    // The arguments are sender, receiver, number, text and then an element the message is about.
    // With no receiver the sender gets it, and with neither the record is accepted but delivered
    // to nobody. Number 100 destroys the element it is about, or else the sender.
    EXPECT_TRUE(t.ui.Queue(b, a, 1, ""));
    EXPECT_TRUE(t.ui.Queue(b, nullptr, 2, "to the sender"));
    EXPECT_TRUE(t.ui.Queue(nullptr, nullptr, 9, "dropped"));
    EXPECT_TRUE(t.ui.Queue(a, nullptr, 100, "", gone));
    EXPECT_TRUE(t.ui.Queue(self, nullptr, 100, ""));
    EXPECT_TRUE(b->Queue(4, a, "through the element", nullptr, 7));
    EXPECT_TRUE(t.log.empty()) << "nothing before the frame";

    t.frame();
    // Deletions keep their place in the order: both fall after message 2 and before message 4.
    // Message 3, queued during the delivery of message 1, comes last.
    EXPECT_EQ(t.log, (std::vector<std::string>{"a 1", "b 2 to the sender", "gone ~", "self ~",
                                               "a 4 through the element", "a 3 late"}));
    EXPECT_EQ(t.canvas->dGetChildrenCount(), 2);

    // Not in any tree, so it has no way to an instance and its message is refused.
    Div loose;
    EXPECT_FALSE(loose.Queue(1, nullptr, "")) << "no instance";
    EXPECT_EQ(t.ui.GetCanvas(0), t.canvas);
    EXPECT_EQ(t.ui.GetCanvas(1), nullptr);
    EXPECT_EQ(t.ui.GetCanvas(-1), nullptr);
}

// Records naming an element that is destroyed before they are delivered
// would reach freed memory, or free it again.
TEST(InstanceQueue, ADestroyedElementLeavesTheQueue)
{
    QueueTree t;
    MsgRecorder* keep = t.add("keep");
    MsgRecorder* doomed = t.add("doomed");
    MsgRecorder* kid = t.add("kid", doomed);
    t.ui.Queue(keep, doomed, 1, "to it");
    t.ui.Queue(doomed, keep, 2, "from it");
    t.ui.Queue(keep, keep, 3, "about it", doomed);
    t.ui.Queue(kid, keep, 4, "from its child");
    t.ui.Queue(keep, nullptr, 100, "", doomed);
    t.ui.Queue(doomed, nullptr, 100, "");  // the same deletion again
    t.ui.Queue(keep, keep, 5, "unrelated");
    {
        // The queue is shared with whatever thread calls Queue, so even reading its size takes the
        // lock.
        std::lock_guard lock(t.ui.queueLock);
        // Seven calls leave six records, since message 100 for doomed was asked for twice, once by
        // subject and once by sender.
        EXPECT_EQ(t.ui.queue.size(), 6u) << "a deletion already queued is not queued again";
    }

    doomed->dDestroy();
    // The parent's line comes first: its own destructor body has run before the child is
    // destroyed.
    EXPECT_EQ(t.log, (std::vector<std::string>{"doomed ~", "kid ~"}));
    t.log.clear();
    t.frame();
    // Naming the dead element as receiver, sender or subject is each enough to lose the record,
    // and so is coming from its child.
    EXPECT_EQ(t.log, (std::vector<std::string>{"keep 5 unrelated"}));

    // A canvas that goes takes its records and its place in the list.
    Canvas* second = t.ui.CreateCanvas();
    t.ui.Queue(second, keep, 6, "from the canvas");
    // The receiver, keep, is still alive here; only the sender goes. Were the record left, the
    // next frame would log "keep 6 from the canvas".
    delete second;
    EXPECT_EQ(t.ui.GetCanvas(1), nullptr);
    t.log.clear();
    t.frame();
    EXPECT_TRUE(t.log.empty());
}

namespace {

// Draws a second canvas of its own, and destroys it with itself.
class CanvasHolder : public Div {
public:
    Canvas* inner = nullptr;
    // The inner canvas is also in the instance's list, so it can go by two ways, and deleting it
    // here must take it out of that list.
    ~CanvasHolder() override { delete inner; }
};

} // namespace

TEST(InstanceQueue, TheInstanceDestroysEachCanvasOnce)
{
    auto* ui = new Instance;
    auto* holder = new CanvasHolder;
    holder->Create("holder", ui->CreateCanvas(), 0, 0, 10, 10, nullptr, 0, "");
    holder->inner = ui->CreateCanvas();
    holder->inner->owner = holder;
    holder->inner->noDraw = 1;
    Div::wCreate(holder->inner, 0, 0, 5, 5);
    // Leaves a record that names the inner canvas in the queue while everything is torn down.
    ui->Queue(holder->inner, nullptr, 1, "");
    ASSERT_EQ(ui->GetCanvas(1), holder->inner);
    // Nothing is checked after this: the first canvas takes the holder and with it the second
    // canvas, and a second delete of that one would show as a crash or a sanitizer report.
    delete ui;
}

TEST(InstanceWatcher, ReloadsAtTheNextFrameAndStopsWithTheInstance)
{
    orx::test::TempFolder dir{"tbui_inst"};
    fs::create_directories(dir / "res");
    // The stream is a temporary, so the file is written and closed at the end of this statement,
    // before the instance reads it.
    std::ofstream(dir / "res" / "main.style") << "value: 1\n";
    const size_t before = processThreads();

    Instance* ui = CreateInstance((dir / "res").string(), "", "main.style", plat::Window());
    ASSERT_TRUE(orx::test::waitUntil([&] { return ui->flags.load() & Instance::FLAG_WATCHING; }, 5000ms));
    EXPECT_EQ(processThreads(), before + 1);
    std::vector<std::string> log;
    Canvas* canvas = ui->CreateCanvas();
    auto* r = new MsgRecorder;
    r->log = &log;
    r->Create("r", canvas, 0, 0, 5, 5, nullptr, 0, "");
    // What the handler sees is the tree of this frame.
    r->react = [&](e_msg*) { log.push_back("value " + std::to_string(r->value1i("value", 0))); };

    std::ofstream(dir / "res" / "main.style") << "value: 2\n";
    touchLater(dir / "res" / "main.style", 5);
    // The frame below must not start before the change has been noticed, or it would still deliver
    // with value 1.
    ASSERT_TRUE(orx::test::waitUntil([&] { return ui->flags.load() & Instance::FLAG_RES_CHANGE; }, 5000ms));
    ui->Queue(nullptr, r, 1, "");
    ui->Iterate(0, 0, 10, 10);
    // The message was queued before the frame, yet its handler reads 2: the reload comes before
    // the deliveries.
    EXPECT_EQ(log, (std::vector<std::string>{"r 1", "value 2"}));
    EXPECT_FALSE(ui->flags.load() & Instance::FLAG_RES_CHANGE);

    // The elements were styled from these resources: a second load keeps
    // them, and the one watcher.
    res::Instance* first = ui->resInst();
    {
        AppmsgLog app;
        EXPECT_TRUE(ui->glCreate((dir / "res").string(), "", "main.style", plat::Window()));
        // The instance's own lines (its scope's) reach the application log too.
        const std::string scope = "tbui::Instance : glCreate(" + (dir / "res").string() + ",,main.style)";
        std::lock_guard lock(app.lock);
        // Exactly three lines: the refused load must not start reading the resources again.
        ASSERT_EQ(app.lines.size(), 3u) << ::testing::PrintToString(app.lines);
        EXPECT_EQ(app.lines[0], "[BEGIN] " + scope);
        EXPECT_EQ(app.lines[1], "[ERROR] tbui::Instance : The resources are made already");
        // Finding at position 0 only means "starts with"; the time behind "dt=" differs from run
        // to run.
        EXPECT_EQ(app.lines[2].rfind("[END  ] " + scope + " (dt=", 0), 0u) << app.lines[2];
    }
    EXPECT_EQ(ui->resInst(), first);
    EXPECT_EQ(processThreads(), before + 1);

    ui->StopWatcher();
    EXPECT_FALSE(ui->flags.load() & Instance::FLAG_WATCHING);
    // A second stop, with no watcher left, must do no harm, and the delete after it meets the same
    // state.
    ui->StopWatcher();
    delete ui;
    // A watcher left running would read the freed resources for ever.
    EXPECT_TRUE(orx::test::waitUntil([&] { return processThreads() == before; }, 5000ms));

    // Destroyed while it watches.
    ui = CreateInstance((dir / "res").string(), "", "main.style", plat::Window());
    ASSERT_TRUE(orx::test::waitUntil([&] { return processThreads() == before + 1; }, 5000ms));
    delete ui;
    EXPECT_TRUE(orx::test::waitUntil([&] { return processThreads() == before; }, 5000ms));
}

TEST(InstanceWatcher, FailedLoadsAreReportedAndTheInstanceLives)
{
    orx::test::TempFolder dir{"tbui_inst"};
    fs::create_directories(dir / "res");
    std::ofstream(dir / "res" / "broken.style") << "x\nblk {\n  b: 1\n";
    struct Case {
        const char* source;
        std::vector<std::string> first;  // the first lines logged
    };
    const Case cases[] = {
        {"missing.style", {"[ERROR] Cannot load uiResources"}},
        {"broken.style",
         {"[ERROR] Cannot load uiResources",
          "[ERROR]  0 : Line    1 = \"class tbui::res::Node / (blk) : Closing bracket missing\""}},
    };
    // A copy, because the expected lines are extended for each case.
    for (Case c : cases) {
        // The instance's own scope line comes first; the folder it was made with ends in "/".
        c.first.insert(c.first.begin(),
                       "[BEGIN] tbui::Instance : glCreate(" + (dir / "res/").string() + ",," + c.source + ")");
        // Declared before the instance and so destroyed after it: lines written while the instance
        // is torn down still find a living log.
        AppmsgLog app;
        std::unique_ptr<Instance> ui(CreateInstance((dir / "res").string(), "", c.source, plat::Window()));
        ASSERT_TRUE(ui);
        EXPECT_TRUE(orx::test::waitUntil([&] { return ui->flags.load() & Instance::FLAG_WATCHING; }, 5000ms))
            << "the watcher runs all the same";
        // Declared after the instance, so it is released before the instance is destroyed. Held
        // longer, it would block a line logged during that teardown for ever.
        std::lock_guard lock(app.lock);
        ASSERT_GE(app.lines.size(), c.first.size()) << c.source;
        EXPECT_EQ(std::vector<std::string>(app.lines.begin(), app.lines.begin() + long(c.first.size())), c.first);
    }
}

TEST(InstanceWatcher, RelativePathsBecomeAbsolute)
{
    orx::test::TempFolder dir{"tbui_inst"};
    const fs::path cwd = fs::current_path();
    // Relative folders are resolved against the working folder, so the expected paths can be built
    // from this one. An empty folder means the working folder itself, and a slash already there is
    // not doubled.
    fs::current_path(dir.path());
    struct Case {
        const char* folder;
        std::string want;
    };
    const Case cases[] = {
        {"res", (dir.path() / "res").string() + "/"},
        {"res/", (dir.path() / "res").string() + "/"},
        {"", dir.path().string() + "/"},
    };
    for (const Case& c : cases) {
        std::unique_ptr<Instance> ui(CreateInstance(c.folder, "res.tbc", "main.style", plat::Window()));
        EXPECT_EQ(ui->resInst()->getFolder(), c.want) << c.folder;
    }
    // Back before the temporary folder goes, so that the process is not left in a removed one.
    fs::current_path(cwd);
}

namespace {

class FixedCursorInstance : public Instance {
public:
    glm::vec2 getCursorPos() override { return {35, 27}; }
};

} // namespace

TEST(InstanceCursor, ElementsSeeItInTheirContent)
{
    FixedCursorInstance ui;
    // The qualified call passes by the override and asks the base class, which has no window to
    // ask.
    EXPECT_EQ(static_cast<Instance&>(ui).Instance::getCursorPos(), glm::vec2(0, 0)) << "no window";
    Canvas* canvas = ui.CreateCanvas();
    Div* d = Div::wCreate(canvas, 20, 10, 50, 50);
    d->padding[0] = 5;
    ui.Iterate(0, 0, 100, 100);
    // Cursor less position less padding: 35 - 20 - 5 = 10 across and 27 - 10 - 0 = 17 down.
    EXPECT_EQ(d->getCursorPos(), glm::vec2(10, 17));
    Div loose;
    EXPECT_EQ(loose.getCursorPos(), glm::vec2(0, 0));
}
