/*
 * Reads input events from at most two Linux devices and keeps the latest state of each button and
 * axis in a table the caller passes in. Command 2 opens the devices into one static list, command
 * 4 drains them and lets apply write the records, and command 3 closes them. Iterating before a
 * start finds no devices and succeeds with nothing read. The commands share the list without a
 * lock, so calls have to come one at a time.
 */
#include "gci_evdev.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <glob.h>
#include <linux/input.h>
#include <string>
#include <sys/ioctl.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kFail = 0x10000000;
constexpr int kMaxDevices = 2;
constexpr int kRecordsPerDevice = 128;
// The distance between records in the caller's table. apply writes only the first 20 bytes of each
// and leaves the rest alone.
constexpr size_t kRecordBytes = 40;

struct Device {
    std::string path;
    // Closed by closeAll, not by a destructor, so moving a Device into the list leaves the
    // descriptor open.
    int fd = -1;
    // A read may end inside a record; the rest comes with the next read.
    std::vector<uint8_t> partial;
    int32_t absMin[64] = {};
    int32_t absMax[64] = {};
};

struct Module {
    std::vector<Device> devices;
};

Module& state()
{
    static Module m;
    return m;
}

std::vector<std::string> devicePaths()
{
    std::vector<std::string> paths;
    // A variable that is set, even to nothing, replaces the search under /dev/input.
    if (const char* env = std::getenv("ORX_GCI_EVDEV_DEVICES")) {
        std::string all = env;
        size_t start = 0;
        while (start <= all.size()) {
            size_t end = all.find(';', start);
            if (end == std::string::npos)
                end = all.size();
            // Empty entries are dropped: "a;;b" gives the two paths a and b.
            if (end > start)
                paths.push_back(all.substr(start, end - start));
            start = end + 1;
        }
    } else {
        // Without flags glob sorts its matches, so the same set of devices gets the same order at
        // each start.
        glob_t g{};
        if (::glob("/dev/input/by-id/*-event-joystick", 0, nullptr, &g) == 0)
            for (size_t i = 0; i < g.gl_pathc; ++i)
                paths.emplace_back(g.gl_pathv[i]);
        ::globfree(&g);
    }
    if (paths.size() > kMaxDevices)
        paths.resize(kMaxDevices);
    return paths;
}

void closeAll()
{
    for (Device& d : state().devices)
        if (d.fd >= 0)
            ::close(d.fd);
    state().devices.clear();
}

void apply(uint8_t* table, uint32_t count, int deviceIndex, const Device& d, const input_event& e)
{
    int slot = -1;
    if (e.type == EV_KEY && e.code >= 0x100 && e.code < 0x140)
        slot = e.code - 0x100;
    else if (e.type == EV_ABS && e.code < 0x40)
        slot = 64 + e.code;
    if (slot < 0)
        return;
    // Axis code 1 of the second device has slot 65, so record 128 + 65 = 193, at byte 7720 of the
    // table. Records past the caller's count are skipped.
    const uint32_t record = static_cast<uint32_t>(deviceIndex * kRecordsPerDevice + slot);
    if (record >= count)
        return;
    emcGCI_EVDEV_STATE s{};
    s.type = e.type;
    s.code = e.code;
    s.value = e.value;
    if (e.type == EV_ABS) {
        s.minimum = d.absMin[e.code];
        s.maximum = d.absMax[e.code];
    }
    s.device = static_cast<uint32_t>(deviceIndex + 1);
    std::memcpy(table + record * kRecordBytes, &s, sizeof s);
}

int start()
{
    // Closing first lets a repeated start drop the old descriptors instead of leaking them.
    closeAll();
    for (const std::string& p : devicePaths()) {
        Device d;
        d.path = p;
        // iterate reads until nothing is left; without O_NONBLOCK its last read would wait for the
        // next event.
        d.fd = ::open(p.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        // A path that does not open takes no place in the list: if the first fails, the second
        // becomes device 0 and owns records 0 to 127. start returns 0 even when none opens.
        if (d.fd < 0)
            continue;
        for (int code = 0; code < 64; ++code) {
            // The call fails on a FIFO or for an axis the device lacks, and the range then stays 0
            // to 0.
            input_absinfo info{};
            if (::ioctl(d.fd, EVIOCGABS(code), &info) == 0) {
                d.absMin[code] = info.minimum;
                d.absMax[code] = info.maximum;
            }
        }
        state().devices.push_back(std::move(d));
    }
    return 0;
}

int iterate(uint8_t* table, uint32_t count, void* iteration)
{
    if (!table)
        return kFail;
    int events = 0;
    for (size_t di = 0; di < state().devices.size(); ++di) {
        Device& d = state().devices[di];
        uint8_t buf[64 * sizeof(input_event)];
        for (;;) {
            ssize_t n = ::read(d.fd, buf, sizeof buf);
            // Covers both a drained device and a read error; either way the device stays in the
            // list and is tried again next time.
            if (n <= 0)
                break;
            d.partial.insert(d.partial.end(), buf, buf + n);
        }
        size_t used = 0;
        // With input_event at 24 bytes, 60 bytes yield two events and leave 12 in partial for the
        // next call.
        while (d.partial.size() - used >= sizeof(input_event)) {
            input_event e;
            std::memcpy(&e, d.partial.data() + used, sizeof e);
            used += sizeof e;
            apply(table, count, static_cast<int>(di), d, e);
            // Counts events that apply ignores as well, such as EV_SYN.
            ++events;
        }
        d.partial.erase(d.partial.begin(), d.partial.begin() + static_cast<std::ptrdiff_t>(used));
    }
    if (iteration) {
        // The interface's iteration record: time, text buffers, result.
        struct Iteration {
            double time;
            char (*text)[1024];
            int32_t result;
        };
        // The caller's record has to match this layout, and text, when given, needs a 1024-byte
        // buffer for each open device.
        auto* it = static_cast<Iteration*>(iteration);
        it->result = events;
        for (size_t di = 0; it->text && di < state().devices.size(); ++di)
            std::snprintf(it->text[di], 1024, "%s", state().devices[di].path.c_str());
    }
    return 0;
}

} // namespace

extern "C" __attribute__((visibility("default"))) int mcGCI_Func(uint32_t command, uint32_t a, uint32_t, void* p,
                                                                 void* q, void*)
{
    switch (command) {
    case 1: {
        if (!p)
            return kFail;
        // The block needs at least 72 bytes: 64 for the name and two 4-byte numbers.
        auto* info = static_cast<uint8_t*>(p);
        std::snprintf(reinterpret_cast<char*>(info), 64, "%s", "evdev game controllers");
        const uint32_t version = 1, devices = static_cast<uint32_t>(state().devices.size());
        std::memcpy(info + 64, &version, 4);
        std::memcpy(info + 68, &devices, 4);
        return 0;
    }
    case 2:
        return start();
    case 3:
        closeAll();
        return 0;
    case 4:
        return iterate(static_cast<uint8_t*>(p), a, q);
    default:
        return kFail;
    }
}
