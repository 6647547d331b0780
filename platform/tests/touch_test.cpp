// X Input touch events as touch reports, without a display (a server
// without a touch device cannot make them).
#include <gtest/gtest.h>

#include "../src/x11_touch.h"
#include "plat/window.h"

#include <string>
#include <vector>

namespace {

using namespace plat;

// Builds one touch event by hand with only the fields these tests need. The defaults describe
// touch point (10.5, 20.25) on window 7 from device 2, which a report gives as 1050,2025.
XIDeviceEvent touch(int evtype, int id, double x = 10.5, double y = 20.25, ::Window w = 7, int device = 2)
{
    XIDeviceEvent e{};
    e.type = GenericEvent;
    e.evtype = evtype;
    e.detail = id;
    e.event = w;
    e.sourceid = device;
    e.deviceid = 3; // the master the device hangs on: not the source
    e.root_x = x;
    e.root_y = y;
    e.event_x = -1; // window coordinates are not what reports carry
    e.event_y = -1;
    return e;
}
XIDeviceEvent begin(int id, double x = 10.5, double y = 20.25, ::Window w = 7, int device = 2)
{
    return touch(XI_TouchBegin, id, x, y, w, device);
}
XIDeviceEvent update(int id, double x = 10.5, double y = 20.25, ::Window w = 7, int device = 2)
{
    return touch(XI_TouchUpdate, id, x, y, w, device);
}
XIDeviceEvent end(int id, double x = 10.5, double y = 20.25, ::Window w = 7, int device = 2)
{
    return touch(XI_TouchEnd, id, x, y, w, device);
}

// "w7 d2: 1 down 1050,2025; 2 move ..." for one report.
std::string describe(const x11::TouchReport& r)
{
    // The report must hold at least one record, because the device is taken from the first. The
    // source is a device number carried in a pointer-sized field, so it is cast back to a number.
    std::string s = "w" + std::to_string(r.window) + " d"
                   + std::to_string(reinterpret_cast<uintptr_t>(r.records.front().source)) + ":";
    for (const TouchInput& in : r.records) {
        // The flags are compared as a whole, so a record with more than one of them set comes out
        // as "?".
        const char* what = in.flags == TOUCHEVENTF_DOWN ? "down" : in.flags == TOUCHEVENTF_MOVE ? "move"
                         : in.flags == TOUCHEVENTF_UP   ? "up"   : "?";
        s += " " + std::to_string(in.id) + " " + what + " " + std::to_string(in.x) + "," + std::to_string(in.y) + ";";
    }
    return s;
}

TEST(TouchGrouper, each_read_of_touch_events_becomes_one_report_per_window_and_device)
{
    struct Case {
        const char* what;
        // Each inner list is one read of the connection, and the grouper is emptied after it.
        std::vector<std::vector<XIDeviceEvent>> reads;
        std::vector<std::string> reports;
    };
    // Take the third case: the first steps of touches 1 and 2 share a report. The update of 1 is
    // its second step and opens another, which the update of 2 joins, and the end of 1 opens a
    // third. In the rounding case 0.126 becomes 12.6 and then 13, 1919.994 becomes 191999.4 and
    // then 191999, and -0.004 becomes 0.
    const std::vector<Case> cases = {
        {"a touch's life over three reads",
         {{begin(1)}, {update(1, 11, 21)}, {end(1, 12, 22)}},
         {"w7 d2: 1 down 1050,2025;", "w7 d2: 1 move 1100,2100;", "w7 d2: 1 up 1200,2200;"}},
        {"touches of one read share a report",
         {{begin(1), begin(2, 300, 400), update(3)}},
         {"w7 d2: 1 down 1050,2025; 2 down 30000,40000;"}},
        {"a touch's second step in one read opens the next report",
         {{begin(1), begin(2), update(1, 1, 1), update(2, 2, 2), end(1, 3, 3)}},
         {"w7 d2: 1 down 1050,2025; 2 down 1050,2025;", "w7 d2: 1 move 100,100; 2 move 200,200;",
          "w7 d2: 1 up 300,300;"}},
        {"windows and devices are reported apart; ids are the device's",
         {{begin(1), begin(1, 5, 5, 7, 4), begin(1, 6, 6, 8, 2), end(1, 7, 7, 7, 4)}},
         {"w7 d2: 1 down 1050,2025;", "w7 d4: 1 down 500,500;", "w8 d2: 1 down 600,600;", "w7 d4: 1 up 700,700;"}},
        {"root positions in hundredths of a pixel, rounded",
         {{begin(1, 0.126, 1919.994), begin(2, -0.004, 1079.5)}},
         {"w7 d2: 1 down 13,191999; 2 down 0,107950;"}},
        {"steps of a touch never begun or already ended are dropped",
         {{update(9), end(9)}, {begin(1)}, {end(1)}, {update(1), end(1)}},
         {"w7 d2: 1 down 1050,2025;", "w7 d2: 1 up 1050,2025;"}},
        {"a new touch may reuse the id of an ended one",
         {{begin(1), end(1), begin(1, 1, 1)}},
         {"w7 d2: 1 down 1050,2025;", "w7 d2: 1 up 1050,2025;", "w7 d2: 1 down 100,100;"}},
        {"other X Input events are not touches",
         {{touch(XI_Motion, 1), touch(XI_ButtonPress, 1)}},
         {}},
    };
    for (const Case& c : cases) {
        // A fresh grouper for each case keeps touches begun in one from being known in the next.
        // Within a case it lives across the reads, as the move and the end of a touch need its
        // begin.
        x11::TouchGrouper g;
        std::vector<std::string> got;
        for (const auto& read : c.reads) {
            for (const XIDeviceEvent& e : read)
                g.add(e);
            for (const x11::TouchReport& r : g.take())
                got.push_back(describe(r));
        }
        EXPECT_EQ(got, c.reports) << c.what;
    }
}

TEST(TouchGrouper, more_touches_at_once_than_a_report_holds_come_as_several_reports)
{
    x11::TouchGrouper g;
    // The ids run from 0 to kTouchReportMax, one more than fits. The first report is filled and
    // the last id stands alone in the second.
    for (unsigned id = 0; id < kTouchReportMax + 1; ++id)
        ASSERT_TRUE(g.add(begin(static_cast<int>(id))));
    const std::vector<x11::TouchReport> reports = g.take();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].records.size(), kTouchReportMax);
    ASSERT_EQ(reports[1].records.size(), 1u);
    EXPECT_EQ(reports[1].records[0].id, kTouchReportMax);
    // Taking the reports removes them, so a second call with no new events gives nothing.
    EXPECT_TRUE(g.take().empty());
}

TEST(TouchReports, a_report_no_procedure_reads_is_freed)
{
    const TouchInput in{100, 200, nullptr, 1, TOUCHEVENTF_DOWN, 0, 0, 0, 0, 0};
    struct Case {
        const char* what;
        // A plain function pointer is enough because the lambdas below capture nothing.
        intptr_t (*deliver)(TouchHandle);
    };
    // The handle travels in lParam and the number of touches in wParam. Neither way of delivery
    // reaches a procedure that would close the handle, so the library has to do it.
    const Case cases[] = {
        {"left to defWindowProc", [](TouchHandle h) { return defWindowProc(plat::Window(), WM_TOUCH, 1, static_cast<int64_t>(h)); }},
        {"for a window that is gone",
         [](TouchHandle h) { return dispatchMessage(Msg{0x7FFFFFF0, WM_TOUCH, 1, static_cast<int64_t>(h)}); }},
    };
    for (const Case& c : cases) {
        // The count is compared with the one before, so handles left open elsewhere do not disturb
        // the check.
        const int before = openTouchInputHandles();
        const TouchHandle h = makeTouchInputHandle(&in, 1);
        ASSERT_NE(h, 0u) << c.what;
        EXPECT_EQ(c.deliver(h), 0) << c.what;
        EXPECT_EQ(openTouchInputHandles(), before) << c.what;
    }
}

} // namespace
