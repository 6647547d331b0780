/*
 * Builds OSC packets with osc::Writer, damages some of them and checks what CtbxOSC_Bundle makes
 * of the bytes. A second test has the oscsend command send a real datagram to a CtbxOSC_Instance
 * on loopback, so that command must be installed. There the data goes from the instance to onOsc,
 * which copies it into Received under the mutex and wakes the waiting test.
 */
#include "orx/net/Osc.h"
#include "tbx_64/CtbxOSC.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace osc = orx::net::osc;

namespace {

// Takes a plain function pointer, so the lambdas passed in can't capture anything. A packet beyond
// 512 bytes would show as a failed ok(); otherwise the buffer shrinks to the bytes used.
std::vector<uint8_t> packet(void (*build)(osc::Writer&))
{
    std::vector<uint8_t> buf(512);
    osc::Writer w(buf.data(), buf.size());
    build(w);
    EXPECT_TRUE(w.ok());
    buf.resize(w.size());
    return buf;
}

// Writes the size with its high byte first, as OSC has it, so 6 becomes 0,0,0,6. The packet is
// taken by value and the caller's stays intact; at + 3 must lie inside it.
std::vector<uint8_t> withSizeAt(std::vector<uint8_t> p, size_t at, uint32_t size)
{
    p[at] = static_cast<uint8_t>(size >> 24);
    p[at + 1] = static_cast<uint8_t>(size >> 16);
    p[at + 2] = static_cast<uint8_t>(size >> 8);
    p[at + 3] = static_cast<uint8_t>(size);
    return p;
}

} // namespace

TEST(OscBundle, ReadsMessagesAndNestedBundlesAndDropsBadParts)
{
    const auto single = packet([](osc::Writer& w) {
        w.openMessage("/tuio/2Dcur", "sifs");
        w.putString("set");
        w.putInt32(7);
        w.putFloat(0.25f);
        w.putString("x");
        w.closeMessage();
    });
    // The outer header takes 16 bytes: "#bundle" with its zero, then an 8-byte time tag. The inner
    // bundle sits between two messages so that the order of reading shows.
    const auto nested = packet([](osc::Writer& w) {
        w.openBundle(1);
        w.message("/a", 1);
        w.openBundle(1);
        w.message("/b", 2.5f);
        w.closeBundle();
        w.message("/c", 3);
        w.closeBundle();
    });
    // Bytes 16..19 hold the first element's size.
    const auto lying = withSizeAt(nested, 16, 4000);
    // Six bytes do fit in the packet, so the multiple of 4 is the only rule this size breaks.
    const auto oddSize = withSizeAt(nested, 16, 6);
    auto cut = single;
    // Removes the padding and terminator of the last string, leaving just its "x".
    cut.resize(cut.size() - 3);
    // A well-formed padded string, but no type tag string follows it.
    const std::vector<uint8_t> notOsc = {'h', 'e', 'l', 'l', 'o', 0, 0, 0};

    struct Case {
        const char* name;
        const std::vector<uint8_t>* bytes;
        std::vector<std::string> addrs;
        bool clean;
        int bundle;
    };
    // A wrong size also hides where the next element starts, so "/b" and "/c" are lost along with
    // "/a".
    const Case cases[] = {
        {"single message", &single, {"/tuio/2Dcur"}, true, 0},
        {"nested bundles in order", &nested, {"/a", "/b", "/c"}, true, 1},
        {"element size past the end", &lying, {}, false, 1},
        {"element size not a multiple of 4", &oddSize, {}, false, 1},
        {"message cut short", &cut, {}, false, 0},
        {"no type tags", &notOsc, {}, false, 0},
    };
    for (const Case& c : cases) {
        CtbxOSC_Bundle b;
        int bad = b.Read(c.bytes->data(), static_cast<int>(c.bytes->size()));
        EXPECT_EQ(bad == 0, c.clean) << c.name;
        EXPECT_EQ(b.IsBundle(), c.bundle) << c.name;
        std::vector<std::string> got;
        for (int i = 0; i < b.GetCount(); ++i)
            got.push_back(b.GetAddr(i));
        EXPECT_EQ(got, c.addrs) << c.name;
    }

    CtbxOSC_Bundle b;
    ASSERT_EQ(b.Read(single.data(), static_cast<int>(single.size())), 0);
    EXPECT_EQ(b.IsAddr(0, "/tuio/2Dcur"), 1);
    EXPECT_EQ(b.IsAddr(0, "/tuio/2Dcu"), 0);
    EXPECT_EQ(b.IsFmt(0, "sifs"), 1);
    EXPECT_EQ(b.IsFmt(0, "sif"), 0);
    EXPECT_STREQ(b.GetString(0, 0), "set");
    EXPECT_EQ(b.GetInt(0, 1), 7);
    EXPECT_FLOAT_EQ(b.GetFloat(0, 2), 0.25f);
    // Numbers convert both ways: the int 7 reads as 7.0, and the float 0.25 reads as int 0.
    EXPECT_FLOAT_EQ(b.GetFloat(0, 1), 7.0f);
    EXPECT_EQ(b.GetInt(0, 2), 0) << "0.25 truncates toward zero";
    EXPECT_STREQ(b.GetString(0, 1), "") << "an int is no string";
    // A missing argument or message also reads as 0, so a caller who must tell it from a real 0
    // has to check the format or count first.
    EXPECT_EQ(b.GetInt(0, 9), 0);
    EXPECT_EQ(b.GetInt(3, 0), 0);
    EXPECT_EQ(b.GetArgCount(0), 4);
    // A failed Read still clears the messages of the one before.
    EXPECT_EQ(b.Read(nullptr, 10), 1);
    EXPECT_EQ(b.GetCount(), 0);
}

namespace {

struct Received {
    std::mutex m;  // guards everything below
    std::condition_variable cv;
    int kind = 0;
    std::string addr, fmt, text, sender;
    int32_t i = 0;
    float f = 0;
    int count = 0;
};

// Runs while the test waits on the condition variable. Texts are copied into strings, so nothing
// points into the bundle after the return.
int onOsc(CtbxOSC_Instance*, CtbxOSC_Bundle* set, int kind, void* user)
{
    auto* r = static_cast<Received*>(user);
    std::lock_guard lk(r->m);
    r->kind = kind;
    r->addr = set->GetAddr(0);
    r->fmt = set->GetFmt(0);
    r->i = set->GetInt(0, 0);
    r->f = set->GetFloat(0, 1);
    r->text = set->GetString(0, 2);
    r->sender = set->senderAddr;
    // Raised under the same lock as the fields, so a waiter that sees it above 0 also sees them
    // filled.
    ++r->count;
    r->cv.notify_all();
    return 0;
}

} // namespace

TEST(OscInstance, ReadsWhatOscsendSendsOnLoopback)
{
    Received r;
    CtbxOSC_Instance inst;
    // Set before Create, so no datagram can arrive without a receiver in place.
    inst.callback = onOsc;
    inst.user = &r;
    // Port 0 lets the system pick a free one, which GetPort then reports.
    ASSERT_EQ(inst.Create(nullptr, 0, 1), 0);
    const int port = inst.GetPort();
    ASSERT_GT(port, 0);
    const std::string cmd = "oscsend 127.0.0.1 " + std::to_string(port) + " /cue/go ifs 12 2.5 hello";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    std::unique_lock lk(r.m);
    // The condition also covers a datagram that came before the wait began, whose notification
    // would otherwise be missed.
    ASSERT_TRUE(r.cv.wait_for(lk, std::chrono::seconds(20), [&] { return r.count > 0; }));
    EXPECT_EQ(r.kind, 1);
    EXPECT_EQ(r.addr, "/cue/go");
    EXPECT_EQ(r.fmt, "ifs");
    EXPECT_EQ(r.i, 12);
    EXPECT_FLOAT_EQ(r.f, 2.5f);
    EXPECT_EQ(r.text, "hello");
    EXPECT_EQ(r.sender, "127.0.0.1");
    // Destroy must not run with the mutex held: a callback still waiting for it could never
    // finish.
    lk.unlock();
    EXPECT_EQ(inst.Destroy(), 0);
    EXPECT_EQ(inst.Destroy(), 0x10000000);
}
