/*
 * Finds Art-Net nodes by broadcast and exchanges DMX packets with them at a set pace. The clock
 * thread sends a poll, and a node's reply comes back through the listener to netInst_CB, which
 * adds the sender to devices and takes its id and direction from an entry in refs with the same
 * address. The same clock walks devices, sending each node's packet or reading a waiting one into
 * it. The clock thread and the reply handler share devices, so both work under its lock. Create on
 * the instance sets up the listener, and StartClock sets the polls and updates going.
 */
#include "tbxMM/tbxArtNet.h"
#include "KitFail.h"
#include "plat/thread.h"
#include "tbx_64/appmsg.h"

#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <new>
#include <strings.h>

namespace {

using tbxmm_internal::kFail;
constexpr char kArtNetId[8] = {'A', 'r', 't', '-', 'N', 'e', 't', 0};

// Stops at the first zero or after srcRoom bytes, so a fixed-width packet field with no terminator
// can be read. The result is cut to fit and closed with a zero: a room of 16 takes 15 characters.
// room must be at least 1, or room - 1 wraps round.
void copyText(char* dst, size_t room, const void* src, size_t srcRoom)
{
    size_t n = strnlen(static_cast<const char*>(src), srcRoom);
    n = n < room - 1 ? n : room - 1;
    std::memcpy(dst, src, n);
    dst[n] = 0;
}

} // namespace

CtbxArtNet_Device::CtbxArtNet_Device()
    : instance(nullptr), ip{}, port(kArtNetPort), mac{}, shortName{}, longName{}, socket(nullptr),
      packet(new etbxArtDmx{}), receive(0)
{
    settype("CtbxArtNet_Device");
}

CtbxArtNet_Device::~CtbxArtNet_Device()
{
    delete socket;
    delete packet;
}

// Writes the packet's fixed header and replaces any earlier socket, so a second call is allowed.
// The opcode goes low byte first, the version and length high byte first: 2 * 256 + 0 gives 512
// bytes of channel data.
int CtbxArtNet_Device::Create(CtbxArtNet_Instance* inst, char* nodeIp)
{
    if (!inst || !nodeIp)
        return kFail;
    instance = inst;
    copyText(ip, sizeof ip, nodeIp, std::strlen(nodeIp));
    std::memcpy(packet->id, kArtNetId, sizeof kArtNetId);
    packet->opLow = 0x00;
    packet->opHigh = 0x50;
    packet->protHigh = 0;
    packet->protLow = 14;
    packet->lengthHigh = 2;
    packet->lengthLow = 0;
    delete socket;
    socket = new CstxNetSocket;
    return socket->Create();
}

// Fails for a node that never went through Create, such as one made by AddRef, since it has no
// socket. On a receiving node, failure may only mean that no datagram is waiting.
int CtbxArtNet_Device::dmxUpdate()
{
    if (!instance || !ip[0] || !socket)
        return kFail;
    if (!receive)
        return socket->SendTo(packet, sizeof *packet, ip, port) == static_cast<int>(sizeof *packet) ? 0 : kFail;
    // The clock thread sends to every other node under the list's mutex:
    // a node that waited here for its sender would stop them all.
    if (!socket->WaitReadable(0))
        return kFail;
    // Read into a local first, so a datagram of the wrong size leaves the last whole packet
    // untouched.
    etbxArtDmx in;
    if (socket->ReceiveUDP(&in, sizeof in, nullptr) != static_cast<int>(sizeof in))
        return kFail;
    *packet = in;
    return 0;
}

CtbxArtNet_DeviceList::CtbxArtNet_DeviceList() : instance(nullptr)
{
    settype("CtbxArtNet_DeviceList");
}

CtbxArtNet_DeviceList::~CtbxArtNet_DeviceList()
{
    for (auto* d : nodes)
        delete d;
}

int CtbxArtNet_DeviceList::Create(CtbxArtNet_Instance* inst)
{
    instance = inst;
    return 0;
}

CtbxArtNet_Device* CtbxArtNet_DeviceList::Get(int i) const
{
    return i >= 0 && static_cast<size_t>(i) < nodes.size() ? nodes[static_cast<size_t>(i)] : nullptr;
}

// The flag lets the message out once, as every reply from an unlisted node would otherwise log it
// again.
bool CtbxArtNet_DeviceList::full()
{
    if (nodes.size() < static_cast<size_t>(kArtNetMaxNodes))
        return false;
    if (!fullLogged)
        log(3, "NODE LIST FULL (%d nodes) : further nodes are ignored", kArtNetMaxNodes);
    fullLogged = true;
    return true;
}

// An id already listed returns its node unchanged, even when nodeIp differs. A new node gets only
// an id and an address, with no socket opened. The list owns it.
CtbxArtNet_Device* CtbxArtNet_DeviceList::AddRef(char* id, char* nodeIp)
{
    if (!id || !nodeIp)
        return nullptr;
    if (CtbxArtNet_Device* d = GetByID(id))
        return d;
    if (full())
        return nullptr;
    auto* d = new CtbxArtNet_Device;
    d->setid("%s", id);
    copyText(d->ip, sizeof d->ip, nodeIp, std::strlen(nodeIp));
    nodes.push_back(d);
    return d;
}

// Unlike AddRef, this opens the node's socket through Create, so the list needs its instance set
// first. A node joins the list only after that succeeds.
CtbxArtNet_Device* CtbxArtNet_DeviceList::AddByIP(char* nodeIp)
{
    if (!nodeIp)
        return nullptr;
    if (CtbxArtNet_Device* d = GetByIP(nodeIp))
        return d;
    if (!instance || full())
        return nullptr;
    auto* d = new CtbxArtNet_Device;
    if (d->Create(instance, nodeIp) != 0) {
        delete d;
        return nullptr;
    }
    nodes.push_back(d);
    return d;
}

CtbxArtNet_Device* CtbxArtNet_DeviceList::GetByID(char* id)
{
    for (auto* d : nodes)
        if (id && ::strcasecmp(d->id, id) == 0)
            return d;
    return nullptr;
}

CtbxArtNet_Device* CtbxArtNet_DeviceList::GetByIP(char* nodeIp)
{
    for (auto* d : nodes)
        if (nodeIp && ::strcasecmp(d->ip, nodeIp) == 0)
            return d;
    return nullptr;
}

CtbxArtNet_Instance::CtbxArtNet_Instance() : port(kArtNetPort), pollMs(1000), dmxMs(25), clockState(0)
{
    settype("CtbxArtNet_Instance");
    netInst.owner = this;
    devices.Create(this);
}

CtbxArtNet_Instance::~CtbxArtNet_Instance()
{
    // The clock thread works on the members about to be destroyed, so it is joined first.
    StopClock();
    listener.Destroy();
}

int CtbxArtNet_Instance::Create(char* host, int listenPort)
{
    log(1, "Create(%s)", host ? host : "");
    copyText(netInst.host, sizeof netInst.host, host ? host : "", host ? std::strlen(host) : 0);
    netInst.callback = _netInst_CB;
    netInst.owner = this;
    if (netInst.Init() != 0) {
        log(3, "Create(%s) : NO HOST ADDRESS", netInst.host);
        return kFail;
    }
    devices.Create(this);
    log(0, "Create(%s) / Host IP = %s (%s)", netInst.host, netInst.address, netInst.hostName);
    port = listenPort;
    if (listener.Create(&netInst, listenPort, 1, -1, 0) != 0) {
        log(3, "Create(%s) : CANNOT LISTEN ON PORT %d", netInst.host, listenPort);
        return kFail;
    }
    log(2, "Create(%s)", netInst.host);
    return 0;
}

// Static entry point for the network layer; the owner pointer stored in netInst leads back to the
// object.
int CtbxArtNet_Instance::_netInst_CB(CstxNetInstance* inst, uint32_t msg, uint32_t p1, uint32_t p2, uint32_t length,
                                     uint32_t p4, void* q1, void* datagram, void* q3, void* sender)
{
    auto* self = inst ? static_cast<CtbxArtNet_Instance*>(inst->owner) : nullptr;
    return self ? self->netInst_CB(msg, p1, p2, length, p4, q1, datagram, q3, sender) : 0;
}

int CtbxArtNet_Instance::netInst_CB(uint32_t msg, uint32_t, uint32_t, uint32_t length, uint32_t, void*, void* datagram,
                                    void*, void* sender)
{
    // The fields below are read at fixed offsets, so short datagrams are turned away here.
    if (msg != kCstxNet_MSG_UDP_DATAGRAM || length < kArtPollReplyMinLength || !datagram || !sender)
        return 0;
    const auto* d = static_cast<const uint8_t*>(datagram);
    if (std::memcmp(d, kArtNetId, sizeof kArtNetId) != 0 || d[kArtPollReplyOpCode] != 0x00 ||
        d[kArtPollReplyOpCode + 1] != 0x21)
        return 0;
    in_addr a{htonl(static_cast<const CstxNetAddr*>(sender)->ip)};
    char from[32];
    if (!::inet_ntop(AF_INET, &a, from, sizeof from))
        return 0;
    // Held until the node is fully set up, so the clock thread can't use it half filled. refs is
    // locked inside this lock; taking the two in the opposite order elsewhere could deadlock.
    devices.Lock();
    // Nodes answer every poll, so a known address ends here and its stored names are not
    // refreshed.
    if (devices.GetByIP(from)) {
        devices.Unlock();
        return 0;
    }
    CtbxArtNet_Device* node = devices.AddByIP(from);
    if (!node) {
        devices.Unlock();
        return 0;
    }
    refs.Lock();
    if (CtbxArtNet_Device* ref = refs.GetByIP(from)) {
        node->setid("%s", ref->id);
        node->receive = ref->receive;
    }
    refs.Unlock();
    // Address reuse has to be set before Bind to let several sockets share one port, as receiving
    // nodes do.
    if (node->receive && (node->socket->SetReuseAddress() != 0 || node->socket->Bind(nullptr, node->port) != 0)) {
        devices.Unlock();
        return kFail;
    }
    std::memcpy(node->mac, d + kArtPollReplyMac, 6);
    copyText(node->shortName, sizeof node->shortName, d + kArtPollReplyShortName, 18);
    copyText(node->longName, sizeof node->longName, d + kArtPollReplyLongName, 64);
    log("     Device Added \"%s\" @ %s [%02X-%02X-%02X-%02X-%02X-%02X] USERID=[%s]", node->shortName, node->ip,
        node->mac[0], node->mac[1], node->mac[2], node->mac[3], node->mac[4], node->mac[5], node->id);
    devices.Unlock();
    return 0;
}

// A toPort of zero or less means the listening port. Replies are not awaited here; they arrive in
// netInst_CB.
int CtbxArtNet_Instance::anRequestPoll(int toPort)
{
    if (toPort <= 0)
        toPort = port;
    etbxArtPoll poll{};
    std::memcpy(poll.id, kArtNetId, sizeof kArtNetId);
    poll.opLow = 0x00;
    poll.opHigh = 0x20;
    poll.protHigh = 0;
    poll.protLow = 14;
    poll.talkToMe = 6;
    poll.priority = 0;
    char bcast[16];
    if (stxNet_GetBroadcastAddress(netInst.address, bcast) != 0)
        return kFail;
    // The system refuses broadcast sends from a socket that hasn't been switched to broadcast.
    CstxNetSocket s;
    if (s.Create() != 0 || s.SetBroadcast() != 0)
        return kFail;
    return s.SendTo(&poll, sizeof poll, bcast, toPort) == static_cast<int>(sizeof poll) ? 0 : kFail;
}

int CtbxArtNet_Instance::dmxUpdate()
{
    devices.Lock();
    // Results are ignored so that one failing node doesn't hold back the rest.
    for (auto* d : devices.nodes)
        d->dmxUpdate();
    devices.Unlock();
    return 0;
}

int CtbxArtNet_Instance::StartClock(int poll, int dmx)
{
    pollMs = poll;
    dmxMs = dmx;
    // The state goes 0 idle, 1 running, 2 asked to stop, 3 ended. It is set to 1 before the thread
    // starts, or the loop could see 0 and quit at once. A call while running only changes the
    // intervals.
    if (clockState.load() == 0) {
        clockState = 1;
        clock_ = std::thread(_ClockThread, this);
    }
    return 0;
}

int CtbxArtNet_Instance::StopClock()
{
    if (clockState.load() == 0)
        return kFail;
    int running = 1;
    // Only 1 becomes 2, so a clock that has already ended keeps its 3.
    clockState.compare_exchange_strong(running, 2);
    if (clock_.joinable())
        clock_.join();
    return 0;
}

void CtbxArtNet_Instance::_ClockThread(void* instance)
{
    static_cast<CtbxArtNet_Instance*>(instance)->ClockThread();
}

void CtbxArtNet_Instance::ClockThread()
{
    plat::setCurrentThreadName("artnet-clock");
    log(1, "ClockThread");
    // Both timers start from now, so the first poll goes out after pollMs has passed, not at once.
    double lastPoll = appGetTime(), lastDmx = lastPoll;
    while (clockState.load() == 1) {
        const double now = appGetTime();
        if ((now - lastPoll) * 1000 > pollMs.load()) {
            anRequestPoll(-1);
            lastPoll = now;
        }
        // Times are in seconds, hence the 1000. With dmxMs at 25 and a 2 ms sleep, an update comes
        // on the first pass later than 25 ms, and lost time is not made up.
        if ((now - lastDmx) * 1000 > dmxMs.load()) {
            dmxUpdate();
            lastDmx = now;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    log(2, "ClockThread");
    clockState = 3;
}
