// OSC 1.0 reception: a UDP receiver whose thread hands every datagram, read
// into a bundle set, to a callback.
#pragma once
#include "tbx_64/CstxNet.h"
#include "tbx_64/tbx64_api.h"

#include <cstdint>
#include <memory>

class CtbxOSC_Instance;

// The messages of one datagram in packet order, nested bundles flattened,
// with the sender. Every getter takes the message index first and answers
// a harmless value (0, 0.0, "") when an index is out of range or the
// argument has another type.
class TBX64_API CtbxOSC_Bundle {
public:
    CtbxOSC_Bundle();
    ~CtbxOSC_Bundle();
    CtbxOSC_Bundle(const CtbxOSC_Bundle&) = delete;
    CtbxOSC_Bundle& operator=(const CtbxOSC_Bundle&) = delete;

    // Reads a packet (copied); returns the number of malformed or dropped
    // parts, 0 for a clean packet. Well-formed messages are kept either way.
    int Read(const void* data, int size);
    // 1 when the datagram was a bundle, 0 for a single message.
    int IsBundle() const;

    int GetCount() const;
    const char* GetAddr(int msg) const;
    // Type tags without the comma.
    const char* GetFmt(int msg) const;
    int GetArgCount(int msg) const;
    // 1 on an exact match, else 0.
    int IsAddr(int msg, const char* address) const;
    int IsFmt(int msg, const char* tags) const;
    // Type tag of an argument, 0 when there is none.
    char GetType(int msg, int arg) const;
    // Ints as they are; floats truncated toward zero.
    int32_t GetInt(int msg, int arg) const;
    // Floats as they are; ints converted.
    float GetFloat(int msg, int arg) const;
    const char* GetString(int msg, int arg) const;
    // Bytes of a blob argument (null when none); `size` gets its length.
    const void* GetBlob(int msg, int arg, int* size) const;

    char senderAddr[16] = {};  // dotted IPv4 text of the sender
    int senderPort = 0;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// kind 1: a single message; kind 2: a bundle (a bundle set of its
// messages). Called on the receiver's thread; `set` lives for the call.
using tbxOSC_CALLBACK = int (*)(CtbxOSC_Instance* receiver, CtbxOSC_Bundle* set, int kind, void* user);

class TBX64_API CtbxOSC_Instance {
public:
    CtbxOSC_Instance() = default;
    ~CtbxOSC_Instance() { Destroy(); }
    CtbxOSC_Instance(const CtbxOSC_Instance&) = delete;
    CtbxOSC_Instance& operator=(const CtbxOSC_Instance&) = delete;

    // Receives on `port` on every address (flag 1: reuse the address); the
    // address text, when given, is kept as the instance's host. 0 /
    // 0x10000000.
    int Create(const char* address, int port, int flag);
    int Destroy();
    int IsCreated() const { return created_; }
    int GetPort() { return listener_.GetPort(); }

    tbxOSC_CALLBACK callback = nullptr;
    void* user = nullptr;
    void* owner = nullptr;
    // Datagrams with malformed parts seen so far (their good messages are
    // still delivered).
    std::atomic<int> malformed{0};

private:
    static int netCallback(CstxNetInstance* inst, uint32_t msg, uint32_t, uint32_t, uint32_t length, uint32_t,
                           void*, void* data, void*, void* sender);

    CstxNetInstance net_;
    CstxNetCSUDPListener listener_;
    int created_ = 0;
};
