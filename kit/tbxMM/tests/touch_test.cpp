/*
 * Feeds touches into the multi-touch tables from two sides, as window touch reports and as TUIO
 * bundles sent by a Python process, and checks the events that come out. Arriving input is queued
 * first; the area's glIterate or the instance's glMaintain turns the queue into events, so the
 * tests pump before they look. Events reach a test through a callback that appends to the vector
 * behind gEvents, which is pointed at a local vector at the start and set back to null at the end.
 */
#include "tbxMM/tbxIO_MT.h"

#include "tbx_64/appmsg.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Event {
    int event;
    uint32_t id;
    float x, y;
    int serial;
    std::string device;
};

// Global because the callbacks are plain functions that capture nothing. While it is null, record
// drops the event.
std::vector<Event>* gEvents = nullptr;

int record(CtbxMTArea*, int event, etbxIO_MT_POINT* p)
{
    if (gEvents)
        gEvents->push_back({event, p->sessionId, p->x, p->y, p->serial, p->device->address});
    return 0;
}

// An instance's callback has another first parameter than an area's. Passing null for the area is
// fine here because record does not read it.
int recordInstance(CtbxIO_MT_Instance*, int event, etbxIO_MT_POINT* p)
{
    return record(nullptr, event, p);
}

plat::TouchInput input(uint32_t id, uint32_t flags, double x, double y)
{
    plat::TouchInput in {};
    // Touch records carry hundredths of a pixel, so 110 goes in as 11000.
    in.x = static_cast<int32_t>(x * 100);
    in.y = static_cast<int32_t>(y * 100);
    // An arbitrary handle value; the first test expects it back in the device address as
    // wmt_0x1234.
    in.source = reinterpret_cast<void*>(0x1234);
    in.id = id;
    in.flags = flags;
    return in;
}

// One touch report through the window's handler, as the platform layer
// delivers it.
int report(CtbxMTArea& area, const plat::Window& w, std::vector<plat::TouchInput> inputs, unsigned count = 0)
{
    plat::TouchHandle h = plat::makeTouchInputHandle(inputs.data(), static_cast<unsigned>(inputs.size()));
    // A count of 0 stands for the true number of inputs. Any other value is passed on as it is,
    // which lets a test claim more records than the handle holds.
    return area.HandleWndTouch(&w, plat::WM_TOUCH, count ? count : inputs.size(), h);
}

// An area wired as glCreate wires it, without its TUIO port.
void wire(CtbxMTArea& area, int x, int y)
{
    area.x = x;
    area.y = y;
    // The static callback is handed the instance, not the area, so the instance carries the area's
    // address in its first user slot.
    area.mt.user[0] = &area;
    area.mt.callback = &CtbxMTArea::_MT_InstCB;
    area.callback = record;
}

} // namespace

TEST(Touch, ReportsBecomeNumberedTouches)
{
    std::vector<Event> events;
    gEvents = &events;
    CtbxMTArea area;
    wire(area, 10, 20);
    plat::Window none;  // no window: its rectangle is empty
    ASSERT_EQ(report(area, none, {input(5, plat::TOUCHEVENTF_DOWN, 110, 220), input(6, plat::TOUCHEVENTF_DOWN, 300, 400)}), 0);
    EXPECT_EQ(area.glIterate(), 2);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].serial, 1);
    EXPECT_EQ(events[1].serial, 2);
    // The area's origin is taken off: 110 - 10 = 100 and 220 - 20 = 200. The empty window
    // rectangle shifts nothing.
    EXPECT_EQ(events[0].x, 100);
    EXPECT_EQ(events[0].y, 200);
    EXPECT_EQ(events[0].device, "wmt_0x1234");
    for (int i = 0; i < 3; ++i)
        area.glIterate();
    // The glIterate that accepted the touch already counted one step, and the loop adds three.
    EXPECT_EQ(area.GetTouch(0)->updateCounter, 4);  // 0 when accepted, +1 per step

    ASSERT_EQ(report(area, none, {input(5, plat::TOUCHEVENTF_MOVE, 150, 260), input(9, plat::TOUCHEVENTF_MOVE, 1, 1)}), 0);
    area.glIterate();
    ASSERT_EQ(events.size(), 3u);  // the unknown touch 9 moved nothing
    EXPECT_EQ(events[2].event, 2);
    EXPECT_EQ(area.GetTouch(0)->x, 140);
    // The start stays where the touch went down, while x follows the move to 150 - 10 = 140.
    EXPECT_EQ(area.GetTouch(0)->startX, 100);
    ASSERT_EQ(report(area, none, {input(5, plat::TOUCHEVENTF_UP, 150, 260)}), 0);
    EXPECT_EQ(area.glIterate(), 1);
    EXPECT_EQ(events.back().event, 3);
    EXPECT_EQ(area.GetTouchCount(), 1);
    // With touch 5 gone, index 0 answers with touch 6: the index counts live touches, so it can
    // mean another touch after a release.
    EXPECT_EQ(area.GetTouch(0)->sessionId, 6u);
    gEvents = nullptr;
}

TEST(Touch, UnreadableReportsAreClosedOnEveryPath)
{
    CtbxMTArea area;
    wire(area, 0, 0);
    plat::Window none;
    // The count of open handles is compared after every outcome, since a handle left open by a
    // failed read would show up only there.
    const int before = plat::openTouchInputHandles();
    // Two records asked of a report of one: the read fails.
    EXPECT_EQ(report(area, none, {input(1, plat::TOUCHEVENTF_DOWN, 1, 1)}, 2), 0x10000000);
    EXPECT_EQ(plat::openTouchInputHandles(), before);
    plat::TouchInput in = input(1, plat::TOUCHEVENTF_DOWN, 1, 1);
    // Built by hand because report() always passes a window, and this case needs a null one.
    EXPECT_EQ(area.HandleWndTouch(nullptr, plat::WM_TOUCH, 1, plat::makeTouchInputHandle(&in, 1)), 0x10000000);
    EXPECT_EQ(plat::openTouchInputHandles(), before);
    EXPECT_EQ(report(area, none, {in}), 0);
    EXPECT_EQ(plat::openTouchInputHandles(), before);
    EXPECT_EQ(area.HandleWndTouch(&none, 0x0200, 0, 0), 0);
}

TEST(Touch, MinimumDistanceFullTableAndSlotOrder)
{
    struct Case {
        double minDistance;
        int touches;
    };
    // The two points lie 3 and 4 pixels apart, so their distance is sqrt(9 + 16) = 5. A minimum of
    // 10 swallows the second touch, 4.9 lets it through, and a negative minimum refuses nothing.
    for (const Case c : {Case {10, 1}, Case {-1, 2}, Case {4.9, 2}}) {
        CtbxIO_MT_Instance mt;
        mt.minDistance = c.minDistance;
        mt.AddPointEvent(1, 1, "d", 100, 100);
        mt.AddPointEvent(1, 2, "d", 103, 104);  // 5 pixels from the first
        mt.glMaintain();
        int n = 0;
        // A slot is in use exactly when its device is set.
        for (int i = 0; i < mt.pointCount; ++i)
            n += mt.points[i].device != nullptr;
        EXPECT_EQ(n, c.touches) << c.minDistance;
    }

    std::vector<Event> events;
    gEvents = &events;
    CtbxIO_MT_Instance mt;
    mt.callback = recordInstance;
    // 1025 touches for a table of 1024. The queue is emptied after ids 511 and 1023, so it never
    // overflows and id 1024 waits alone for the last glMaintain.
    for (uint32_t id = 0; id < 1025; ++id) {
        ASSERT_EQ(mt.AddPointEvent(1, id, "d", id, 0), 0);
        if (id % 512 == 511)
            mt.glMaintain();  // the queue holds 1024
    }
    mt.glMaintain();
    EXPECT_EQ(events.size(), 1024u);
    // The last touch was accepted into the queue but found no free slot, so it raised no event and
    // cannot be looked up.
    EXPECT_EQ(mt.GetPointByID(1024, mt.GetDeviceByAddr("d")), nullptr);
    gEvents = nullptr;

    // A full queue refuses and says so.
    std::string lines;
    // The lambda captures nothing, so the string travels as the sink's user pointer. The old sink
    // goes back before the lines are read.
    appmsgSink old = appmsgSetSink([](const char* l, void* u) { *static_cast<std::string*>(u) += l; }, &lines);
    CtbxIO_MT_Instance full;
    for (int i = 0; i < 1024; ++i)
        full.AddPointEvent(2, 1, "d", 0, 0);
    EXPECT_EQ(full.AddPointEvent(2, 1, "d", 0, 0), 0x10000000);
    appmsgSetSink(old);
    EXPECT_NE(lines.find("[ERROR] AddPointEvent / pass1"), std::string::npos);

    CtbxMTArea area;
    wire(area, 0, 0);
    // Slots 0 and 5 are filled by hand with a gap between them: touch 1 must be slot 5, and touch
    // 2 does not exist.
    area.mt.points[0].device = area.mt.AddNewDevice("x");
    area.mt.points[5].device = area.mt.GetDevice(0);
    EXPECT_EQ(area.GetTouch(1), &area.mt.points[5]);
    EXPECT_EQ(area(2), nullptr);
}

namespace {

bool pump(CtbxIO_MT_Instance& mt, const std::vector<Event>& events, size_t count)
{
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The bundles arrive over a socket in their own time, so this polls until enough events are in
    // or 20 seconds have passed. The vector grows through gEvents while glMaintain runs.
    while (events.size() < count && std::chrono::steady_clock::now() < until) {
        mt.glMaintain();
        std::this_thread::yield();
    }
    // One more pass, so that surplus events also land in the vector and fail the caller's exact
    // size check.
    mt.glMaintain();
    return events.size() >= count;
}

} // namespace

TEST(Tuio, CursorsFromRealSendersBecomeTouchEvents)
{
    std::vector<Event> events;
    gEvents = &events;
    CtbxIO_MT_Instance mt;
    mt.callback = recordInstance;
    CtbxIO_TUIO_Instance tuio;
    tuio.target = &mt;
    // Cursors run from 0 to 1 and are scaled to this rectangle: 0.25, 0.5 becomes 10 + 200 = 210
    // and 20 + 300 = 320.
    ASSERT_EQ(tuio.Create(10, 20, 800, 600), 0);
    // Port 0 leaves the choice to the system, so the sender has to ask the listener for the real
    // number.
    CtbxIO_TUIO_Listener* l = tuio.AddLocalListener(0);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(tuio.GetListenerCount(), 1);
    const int port = l->osc.GetPort();
    // The servers a and b send from sockets of their own and so count as two devices. The second
    // bundle has a set with too few values and the third has no alive list; neither may change
    // anything. The last alive list omits cursor 2, which ends it.
    const std::string script =
        "import liblo\n"
        "to = liblo.Address('127.0.0.1', " + std::to_string(port) + ")\n"
        "a, b = liblo.Server(), liblo.Server()\n"
        "def send(s, *msgs):\n"
        "    bun = liblo.Bundle()\n"
        "    for m in msgs: bun.add(liblo.Message('/tuio/2Dcur', *m))\n"
        "    s.send(to, bun)\n"
        "send(a, ('alive', 1, 2, 3), ('set', 1, 0.25, 0.5, 0.0, 0.0, 0.0), ('set', 2, 0.5, 0.5, 0.0, 0.0, 0.0),\n"
        "     ('set', 3, 0.75, 0.5, 0.0, 0.0, 0.0), ('fseq', 1))\n"
        "send(a, ('set', 2, 0.9, 0.9), ('fseq', 2))\n"
        "send(a, ('fseq', 3))\n"
        "send(b, ('alive', 7), ('set', 7, 0.5, 0.25, 0.0, 0.0, 0.0))\n"
        "send(a, ('alive', 1, 3), ('fseq', 4))\n";
    // The script sits between double quotes for the shell, so its Python strings must use single
    // quotes.
    const std::string cmd = std::string("/usr/bin/python3 -c \"") + script + "\"";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    ASSERT_TRUE(pump(mt, events, 9)) << events.size();
    struct Expect {
        int event;
        uint32_t id;
        float x, y;
    };
    // Each new cursor gives event 1 and then event 2 at the same place, so four cursors make
    // eight. The ninth is the end of cursor 2, still at 0.5 and not at the 0.9 of the short set.
    const std::vector<Expect> want {{1, 1, 210, 320}, {2, 1, 210, 320}, {1, 2, 410, 320}, {2, 2, 410, 320},
                                    {1, 3, 610, 320}, {2, 3, 610, 320}, {1, 7, 410, 170}, {2, 7, 410, 170},
                                    {3, 2, 410, 320}};
    ASSERT_EQ(events.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(events[i].event, want[i].event) << i;
        EXPECT_EQ(events[i].id, want[i].id) << i;
        EXPECT_FLOAT_EQ(events[i].x, want[i].x) << i;
        EXPECT_FLOAT_EQ(events[i].y, want[i].y) << i;
    }
    EXPECT_EQ(tuio.GetDeviceCount(), 2);
    // Event 6 is the first one from sender b.
    EXPECT_NE(events[6].device, events[0].device);
    EXPECT_EQ(mt.GetDeviceCount(), 2);

    CtbxIO_TUIO_Listener stranger;
    EXPECT_EQ(tuio.DestroyListener(&stranger), 0x10000000);
    EXPECT_EQ(tuio.DestroyListener(l), 0);
    EXPECT_EQ(tuio.GetListenerCount(), 0);
    gEvents = nullptr;
}

TEST(Tuio, AreaMapsCursorsToItsPixels)
{
    CtbxMTArea area;
    ASSERT_EQ(area.glCreate(5, 6, 640, 480), 0);
    EXPECT_EQ(area.tuio.target, &area.mt);
    EXPECT_EQ(area.tuio.scaleX, 640);
    EXPECT_EQ(area.tuio.scaleY, 480);
    EXPECT_EQ(area.mt.callback, &CtbxMTArea::_MT_InstCB);
    // The listeners go while area.mt, which they deliver to, still exists.
    area.tuio.DestroyAllListeners();
}
