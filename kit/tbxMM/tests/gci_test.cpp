#include "../modules/gci_evdev/gci_evdev.h"
#include "orx/test/TempFolder.h"
#include "tbxMM/mcGameControl.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <linux/input.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The kernel lists each file mapped into the process with its path, so a loaded library appears
// here and disappears once it is unmapped.
bool mapped(const char* path)
{
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.find(path) != std::string::npos)
            return true;
    return false;
}

emcGCI_EVDEV_STATE stateOf(CmcGameControlInterface& gci, int record)
{
    emcGCI_EVDEV_STATE s;
    // A record's state is a plain byte array; copying it out avoids alignment and aliasing trouble
    // that a pointer cast could bring.
    std::memcpy(&s, gci.Get(record)->current, sizeof s);
    return s;
}

input_event ev(uint16_t type, uint16_t code, int32_t value)
{
    // Zero initialisation also clears the time stamp, which the tests do not set.
    input_event e{};
    e.type = type;
    e.code = code;
    e.value = value;
    return e;
}

} // namespace

TEST(GameControl, EvdevModuleFedThroughAFifoFillsTheRecords)
{
    orx::test::TempFolder dir("gci");
    const std::string fifo = (dir / "pad.events").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ::setenv("ORX_GCI_EVDEV_DEVICES", fifo.c_str(), 1);

    // The device list is put into the environment before the module is loaded, so it is in place
    // whenever the module reads it.
    CmcGameControlInterface gci;
    ASSERT_EQ(gci.Create(GCI_EVDEV_MODULE), 0);
    EXPECT_STREQ(reinterpret_cast<char*>(gci.info), "evdev game controllers");
    ASSERT_EQ(gci.Start(), 0);
    // A non-blocking open for writing fails on a FIFO without a reader, so this has to follow
    // Start, and its success shows that the module opened the other end.
    const int w = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(w, 0) << "the module holds the reading end";

    const input_event first[] = {ev(EV_KEY, BTN_SOUTH, 1), ev(EV_ABS, ABS_X, -123), ev(EV_SYN, 0, 0)};
    ASSERT_EQ(::write(w, first, sizeof first), static_cast<ssize_t>(sizeof first));
    // Half a record: it waits for its other half.
    const input_event late = ev(EV_KEY, BTN_EAST, 1);
    // Ten bytes are less than one input_event, so the module must keep them until the rest comes.
    ASSERT_EQ(::write(w, &late, 10), 10);
    ASSERT_EQ(gci.Iterate(), 0);
    // The key, the axis and the sync event make 3; the half record is not counted.
    EXPECT_EQ(gci.iteration.result, 3);
    EXPECT_STREQ(gci.iteration.text[0], fifo.c_str());

    // Keys sit at their code minus 0x100, axes at 64 plus their code. BTN_SOUTH, 0x130, is record
    // 48 and ABS_X, 0, is record 64. BTN_EAST must still be all zero, as its event is incomplete.
    const struct {
        int record;
        uint16_t type, code;
        int32_t value;
    } rows[] = {
        {BTN_SOUTH - 0x100, EV_KEY, BTN_SOUTH, 1},
        {64 + ABS_X, EV_ABS, ABS_X, -123},
        {BTN_EAST - 0x100, 0, 0, 0},
    };
    for (const auto& r : rows) {
        const emcGCI_EVDEV_STATE s = stateOf(gci, r.record);
        EXPECT_EQ(s.type, r.type) << r.record;
        EXPECT_EQ(s.code, r.code) << r.record;
        EXPECT_EQ(s.value, r.value) << r.record;
        EXPECT_EQ(s.device, r.type ? 1u : 0u) << r.record;
    }

    ASSERT_EQ(::write(w, reinterpret_cast<const char*>(&late) + 10, sizeof late - 10),
              static_cast<ssize_t>(sizeof late - 10));
    const input_event release = ev(EV_KEY, BTN_SOUTH, 0);
    ASSERT_EQ(::write(w, &release, sizeof release), static_cast<ssize_t>(sizeof release));
    ASSERT_EQ(gci.Iterate(), 0);
    // The completed BTN_EAST press and the BTN_SOUTH release make 2.
    EXPECT_EQ(gci.iteration.result, 2);
    EXPECT_EQ(stateOf(gci, BTN_EAST - 0x100).value, 1) << "the split record arrived whole";
    EXPECT_EQ(stateOf(gci, BTN_SOUTH - 0x100).value, 0);
    emcGCI_EVDEV_STATE before;
    std::memcpy(&before, gci.Get(BTN_SOUTH - 0x100)->previous, sizeof before);
    EXPECT_EQ(before.value, 1) << "the previous state is the first iteration's";
    ::close(w);
    EXPECT_EQ(gci.Finish(), 0);
    gci.Destroy();
    ::unsetenv("ORX_GCI_EVDEV_DEVICES");
}

// Failed creations come first and must leave the interface empty. Then the accepting double, whose
// counters show which commands reached it, is used to check the two record states, Disable and
// replacement.
TEST(GameControl, RefusalsDisableAndPreviousState)
{
    CmcGameControlInterface gci;
    EXPECT_EQ(gci.Create("/nonexistent/gci.so"), 0x10000000);
    EXPECT_EQ(gci.Create(nullptr), 0x10000000);
    EXPECT_EQ(gci.Create(GCI_DOUBLE_NOENTRY), 0x10000000);
    EXPECT_FALSE(mapped(GCI_DOUBLE_NOENTRY)) << "a module without entry is unloaded";
    // This double answers command 1 with 1 instead of 0, which Create takes as a refusal.
    EXPECT_EQ(gci.Create(GCI_DOUBLE_REFUSE), 0x10000000);
    EXPECT_FALSE(mapped(GCI_DOUBLE_REFUSE));
    EXPECT_EQ(gci.Start(), 0x10000000);
    EXPECT_EQ(gci.Iterate(), 0x10000000);
    EXPECT_EQ(gci.fullPath[0], 0);

    ASSERT_EQ(gci.Create(GCI_DOUBLE_ACCEPT), 0);
    ASSERT_EQ(gci.Start(), 0);
    ASSERT_EQ(gci.Iterate(), 0);
    ASSERT_EQ(gci.Iterate(), 0);
    // The double writes its count of command 4 into each record's first byte, so after two
    // iterations the current state holds 2 and the previous one 1.
    EXPECT_EQ(gci.Get(5)->current[0], 2);
    EXPECT_EQ(gci.Get(5)->previous[0], 1);
    EXPECT_EQ(gci.Get(256), nullptr);
    EXPECT_EQ(gci.Get(-1), nullptr);

    gci.Disable();
    EXPECT_EQ(gci.IsEnabled(), 0);
    // Iterating while disabled counts as success, and afterwards each record's current state reads
    // as zero.
    EXPECT_EQ(gci.Iterate(), 0);
    for (int i = 0; i < gci.GetCount(); ++i)
        for (uint8_t b : gci.Get(i)->current)
            ASSERT_EQ(b, 0) << i;
    // Func still gets through to the module here: command 7 with 4 returns the count of command 4,
    // which stayed at 2 from the iterations before Disable.
    EXPECT_EQ(gci.Func(7, 4, 0, nullptr, nullptr, nullptr), 2) << "a disabled interface does not call the module";
    gci.Enable();

    // Creating again unloads the module loaded before.
    ASSERT_TRUE(mapped(GCI_DOUBLE_ACCEPT));
    ASSERT_EQ(gci.Create(GCI_EVDEV_MODULE), 0);
    EXPECT_FALSE(mapped(GCI_DOUBLE_ACCEPT));
    gci.Destroy();
    // With no module loaded, Func returns the failure code itself.
    EXPECT_EQ(gci.Func(1, 0, 0, nullptr, nullptr, nullptr), 0x10000000);
}
