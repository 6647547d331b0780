// Art-Net output: nodes discovered by ArtPoll on UDP, fed one ArtDmx
// packet (universe 0, 512 slots) each at a fixed period by a clock thread.
#pragma once
#include "tbx.h"
#include "tbx_64/CstMutex.h"
#include "tbx_64/CstxNet.h"
#include "tbxMM/tbxMM_api.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <thread>
#include <vector>

inline constexpr int kArtNetPort = 6454;
// Peers choose how many replies they send; the list stops growing here.
inline constexpr int kArtNetMaxNodes = 1024;

struct etbxArtDmx {
    char id[8];       // "Art-Net" and NUL
    uint8_t opLow;    // OpCode 0x5000, low byte first
    uint8_t opHigh;
    uint8_t protHigh; // 0
    uint8_t protLow;  // 14
    uint8_t sequence;
    uint8_t physical;
    uint8_t subUni;
    uint8_t net;
    uint8_t lengthHigh;  // 512, high byte first
    uint8_t lengthLow;
    uint8_t slots[512];
};
static_assert(sizeof(etbxArtDmx) == 530);
static_assert(offsetof(etbxArtDmx, slots) == 18);

struct etbxArtPoll {
    char id[8];
    uint8_t opLow;  // OpCode 0x2000
    uint8_t opHigh;
    uint8_t protHigh;
    uint8_t protLow;
    uint8_t talkToMe;  // 6
    uint8_t priority;
};
static_assert(sizeof(etbxArtPoll) == 14);

// Where an ArtPollReply keeps what the node list reads.
inline constexpr size_t kArtPollReplyOpCode = 8;
inline constexpr size_t kArtPollReplyShortName = 26;
inline constexpr size_t kArtPollReplyLongName = 44;
inline constexpr size_t kArtPollReplyMac = 201;
inline constexpr size_t kArtPollReplyMinLength = 207;

class CtbxArtNet_Instance;

class TBXMM_API CtbxArtNet_Device : public tbx {
public:
    CtbxArtNet_Device();
    ~CtbxArtNet_Device();
    CtbxArtNet_Device(const CtbxArtNet_Device&) = delete;
    CtbxArtNet_Device& operator=(const CtbxArtNet_Device&) = delete;

    int Create(CtbxArtNet_Instance* instance, char* ip);
    int IsReady() { return 1; }
    uint8_t* dmxGetBuffer() { return packet ? packet->slots : nullptr; }
    // Sends the packet, or (receive mode) takes one waiting packet without
    // blocking. 0 / 0x10000000.
    int dmxUpdate();

    CtbxArtNet_Instance* instance;
    char ip[32];
    int32_t port;
    uint8_t mac[6];
    char shortName[18];
    char longName[64];
    CstxNetSocket* socket;
    etbxArtDmx* packet;
    int32_t receive;
};

class TBXMM_API CtbxArtNet_DeviceList : public tbx {
public:
    CtbxArtNet_DeviceList();
    ~CtbxArtNet_DeviceList();
    CtbxArtNet_DeviceList(const CtbxArtNet_DeviceList&) = delete;
    CtbxArtNet_DeviceList& operator=(const CtbxArtNet_DeviceList&) = delete;

    int Create(CtbxArtNet_Instance* inst);
    CtbxArtNet_Device* AddRef(char* id, char* ip);
    // Null without instance, or when the list holds kArtNetMaxNodes nodes.
    CtbxArtNet_Device* AddByIP(char* ip);
    CtbxArtNet_Device* GetByID(char* id);
    CtbxArtNet_Device* GetByIP(char* ip);
    int GetCount() const { return static_cast<int>(nodes.size()); }
    CtbxArtNet_Device* Get(int i) const;
    void Lock() { mutex.Lock(); }
    void Unlock() { mutex.Unlock(); }

    CtbxArtNet_Instance* instance;
    std::vector<CtbxArtNet_Device*> nodes;  // owned; guarded by mutex
    CstMutex mutex;

private:
    bool full();
    bool fullLogged = false;
};

class TBXMM_API CtbxArtNet_Instance : public tbx {
public:
    CtbxArtNet_Instance();
    ~CtbxArtNet_Instance();
    CtbxArtNet_Instance(const CtbxArtNet_Instance&) = delete;
    CtbxArtNet_Instance& operator=(const CtbxArtNet_Instance&) = delete;

    // 0, or 0x10000000 when the host address is not usable or the port
    // cannot be listened on.
    int Create(char* host, int port);
    int netInst_CB(uint32_t msg, uint32_t p1, uint32_t p2, uint32_t length, uint32_t p4, void* q1, void* datagram,
                   void* q3, void* sender);
    static int _netInst_CB(CstxNetInstance* inst, uint32_t msg, uint32_t p1, uint32_t p2, uint32_t length, uint32_t p4,
                           void* q1, void* datagram, void* q3, void* sender);
    int anRequestPoll(int port);
    int dmxUpdate();
    int StartClock(int pollMs, int dmxMs);
    int StopClock();
    void ClockThread();
    static void _ClockThread(void* instance);

    CstxNetInstance netInst;
    CtbxArtNet_DeviceList devices;
    CtbxArtNet_DeviceList refs;
    CstxNetCSUDPListener listener;
    int32_t port;
    std::atomic<int32_t> pollMs;
    std::atomic<int32_t> dmxMs;
    std::atomic<int32_t> clockState;  // 0 never started, 1 running, 2 stop requested, 3 stopped

private:
    std::thread clock_;
};
