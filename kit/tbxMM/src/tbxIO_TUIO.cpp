/*
 * Receives TUIO cursor messages over OSC and turns them into down, move and up events for a
 * CtbxIO_MT_Instance. Each listener owns one receiver, whose callback hands non-empty bundles to
 * handleBundle of the shared instance. There the sender is looked up as a device, "set" messages
 * create or move its points, and "alive" messages end the points they no longer list. Changes
 * reach target as copied values, so the two objects keep separate point tables. Set target, scale
 * and offset before adding a listener, since bundles may arrive from then on.
 */
#include "tbxMM/tbxIO_MT.h"
#include "KitFail.h"

#include "tbx_64/appmsg.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace {

using tbxmm_internal::kFail;

etbxIO_MT_DEVICE* findDevice(const CstmLinearArray& devices, const char* address)
{
    for (size_t i = 0; address && i < devices.count; ++i) {
        auto* d = *static_cast<etbxIO_MT_DEVICE**>(devices.laGetAddress(i));
        if (std::strcmp(d->address, address) == 0)
            return d;
    }
    return nullptr;
}

} // namespace

CtbxIO_TUIO_Listener::CtbxIO_TUIO_Listener() : tbx("CtbxIO_TUIO_Listener", nullptr), instance(nullptr) {}

CtbxIO_TUIO_Listener::~CtbxIO_TUIO_Listener()
{
    osc.Destroy();
}

// Can be called again to reopen: an earlier receiver is closed first, even when inst is null and
// the call then fails.
int CtbxIO_TUIO_Listener::Create(CtbxIO_TUIO_Instance* inst, const char* address, int port)
{
    log(1, "Create(%p,%s,%d)", static_cast<void*>(inst), address ? address : "", port);
    osc.Destroy();
    if (!inst)
        return kFail;
    instance = inst;
    // Owner and callback are in place before the receiver opens, because a bundle may arrive as
    // soon as it does.
    osc.owner = this;
    osc.callback = &CtbxIO_TUIO_Listener::CtbxIO_TUIO_Listener_OSC_CallBack;
    osc.user = inst;
    if (osc.Create(address, port, 1) != 0) {
        log(3, "Create(%p,%s,%d) / oscInst.CREATE", static_cast<void*>(inst), address ? address : "", port);
        osc.Destroy();
        instance = nullptr;
        return kFail;
    }
    log(2, "Create(%p,%s,%d)", static_cast<void*>(inst), address ? address : "", port);
    return 0;
}

int CtbxIO_TUIO_Listener::Destroy()
{
    if (!osc.IsCreated())
        return kFail;
    osc.Destroy();
    return 0;
}

// The receiver calls a plain function, so the listener is recovered from owner, which Create sets;
// the last argument is not used.
int CtbxIO_TUIO_Listener::CtbxIO_TUIO_Listener_OSC_CallBack(CtbxOSC_Instance* receiver, CtbxOSC_Bundle* set,
                                                             int kind, void*)
{
    auto* self = receiver ? static_cast<CtbxIO_TUIO_Listener*>(receiver->owner) : nullptr;
    return self ? self->oscCallBack(receiver, set, kind) : kFail;
}

// Bundles of kind 2 with at least one message go on to the instance; anything else is dropped and
// still answered with 0.
int CtbxIO_TUIO_Listener::oscCallBack(CtbxOSC_Instance*, CtbxOSC_Bundle* set, int kind)
{
    if (kind == 2 && set && set->GetCount() > 0 && instance)
        instance->handleBundle(set);
    return 0;
}

CtbxIO_TUIO_Instance::CtbxIO_TUIO_Instance()
    : tbx("CtbxIO_TUIO_Instance", nullptr), target(nullptr), offsetX(0), offsetY(0), scaleX(1), scaleY(1),
      devices(8, 0), points(static_cast<etbxIO_MT_POINT*>(std::calloc(tbxMT_POINTS, sizeof(etbxIO_MT_POINT)))),
      pointCount(points ? tbxMT_POINTS : 0), listeners(8, 0)
{
}

CtbxIO_TUIO_Instance::~CtbxIO_TUIO_Instance()
{
    // Receivers call into this object: they stop before it goes.
    DestroyAllListeners();
    for (size_t i = 0; i < devices.count; ++i)
        std::free(*static_cast<etbxIO_MT_DEVICE**>(devices.laGetAddress(i)));
    std::free(points);
}

int CtbxIO_TUIO_Instance::Create(float offX, float offY, float sclX, float sclY)
{
    offsetX = offX, offsetY = offY, scaleX = sclX, scaleY = sclY;
    return 0;
}

CtbxIO_TUIO_Listener* CtbxIO_TUIO_Instance::AddLocalListener(int port)
{
    return AddListener(nullptr, port);
}

// The instance owns the listener it returns, until DestroyListener or the destructor ends it. The
// receiver is already open when the list is extended, so deleting the listener after a failed
// laAdd also closes it.
CtbxIO_TUIO_Listener* CtbxIO_TUIO_Instance::AddListener(const char* address, int port)
{
    auto* l = new CtbxIO_TUIO_Listener;
    if (l->Create(this, address ? address : "", port) != 0) {
        delete l;
        return nullptr;
    }
    if (auto* slot = static_cast<CtbxIO_TUIO_Listener**>(listeners.laAdd(1, 1))) {
        *slot = l;
        return l;
    }
    delete l;
    return nullptr;
}

CtbxIO_TUIO_Listener* CtbxIO_TUIO_Instance::GetListener(int i) const
{
    if (i < 0 || static_cast<size_t>(i) >= listeners.count)
        return nullptr;
    return *static_cast<CtbxIO_TUIO_Listener**>(listeners.laGetAddress(static_cast<size_t>(i)));
}

int CtbxIO_TUIO_Instance::DestroyListener(CtbxIO_TUIO_Listener* l)
{
    for (int i = 0; l && i < GetListenerCount(); ++i)
        if (GetListener(i) == l) {
            listeners.laDelete(static_cast<size_t>(i));
            l->Destroy();
            delete l;
            return 0;
        }
    return kFail;
}

void CtbxIO_TUIO_Instance::DestroyAllListeners()
{
    for (int i = 0; i < GetListenerCount(); ++i) {
        GetListener(i)->Destroy();
        delete GetListener(i);
    }
    listeners.laDeleteAll();
}

// Takes no lock itself; handleBundle holds deviceMutex around the call. A slot is requested only
// once the device's memory exists, so a failure leaves no empty slot in the list.
etbxIO_MT_DEVICE* CtbxIO_TUIO_Instance::AddNewDevice(const char* address)
{
    if (etbxIO_MT_DEVICE* d = findDevice(devices, address ? address : ""))
        return d;
    auto* d = static_cast<etbxIO_MT_DEVICE*>(std::calloc(1, sizeof(etbxIO_MT_DEVICE)));
    auto* slot = d ? static_cast<etbxIO_MT_DEVICE**>(devices.laAdd(1, 1)) : nullptr;
    if (!slot) {
        std::free(d);
        return nullptr;
    }
    std::snprintf(d->address, sizeof d->address, "%s", address ? address : "");
    *slot = d;
    return d;
}

etbxIO_MT_DEVICE* CtbxIO_TUIO_Instance::GetDevice(int i) const
{
    if (i < 0 || static_cast<size_t>(i) >= devices.count)
        return nullptr;
    return *static_cast<etbxIO_MT_DEVICE**>(devices.laGetAddress(static_cast<size_t>(i)));
}

etbxIO_MT_DEVICE* CtbxIO_TUIO_Instance::GetDeviceByIPAddr(const char* address) const
{
    return findDevice(devices, address);
}

void CtbxIO_TUIO_Instance::InitPoints()
{
    pointMutex.Lock();
    if (points)
        std::memset(points, 0, sizeof(etbxIO_MT_POINT) * static_cast<size_t>(pointCount));
    pointMutex.Unlock();
}

// Expects the caller to hold pointMutex, as handleBundle does, so that finding a free slot and
// claiming it cannot be split by another thread. A full table gives null.
etbxIO_MT_POINT* CtbxIO_TUIO_Instance::AddPointByID(uint32_t sessionId, etbxIO_MT_DEVICE* device)
{
    for (int i = 0; i < pointCount; ++i)
        if (!points[i].device) {
            points[i].device = device;
            points[i].sessionId = sessionId;
            return &points[i];
        }
    return nullptr;
}

etbxIO_MT_POINT* CtbxIO_TUIO_Instance::GetPointByID(uint32_t sessionId, etbxIO_MT_DEVICE* device)
{
    for (int i = 0; device && i < pointCount; ++i)
        if (points[i].device == device && points[i].sessionId == sessionId)
            return &points[i];
    return nullptr;
}

// Reads p->device, so an up must be queued before the device is cleared. AddPointEvent copies the
// address and the numbers, so the point may change as soon as this returns.
void CtbxIO_TUIO_Instance::queueEvent(int event, const etbxIO_MT_POINT* p)
{
    if (target)
        target->AddPointEvent(event, p->sessionId, p->device->address, p->x, p->y);
}

void CtbxIO_TUIO_Instance::handleBundle(CtbxOSC_Bundle* set)
{
    // Senders on one host differ by their port: each is its own device.
    char address[64];
    std::snprintf(address, sizeof address, "%s:%d", set->senderAddr, set->senderPort);
    deviceMutex.Lock();
    etbxIO_MT_DEVICE* device = AddNewDevice(address);
    deviceMutex.Unlock();
    if (!device)
        return;
    for (int m = 0; m < set->GetCount(); ++m) {
        if (!set->IsAddr(m, "/tuio/2Dcur") || set->GetType(m, 0) != 's')
            continue;
        const char* command = set->GetString(m, 0);
        if (strcasecmp(command, "set") == 0) {
            // The format stands for the command, the session id, position, velocity and
            // acceleration, so arguments 1 to 6 read below exist with the expected types.
            if (!set->IsFmt(m, "sifffff"))
                continue;
            const uint32_t id = static_cast<uint32_t>(set->GetInt(m, 1));
            const float tx = set->GetFloat(m, 2), ty = set->GetFloat(m, 3);
            pointMutex.Lock();
            etbxIO_MT_POINT* p = GetPointByID(id, device);
            if (!p) {
                p = AddPointByID(id, device);
                if (!p) {
                    // This path skips the unlock at the end of the branch and must give the lock
                    // back itself.
                    pointMutex.Unlock();
                    continue;
                }
                std::memset(p, 0, sizeof *p);
                p->device = device;
                p->sessionId = id;
                // Starts at -1 because the increment below also runs for a new point, which brings
                // its first message to 0.
                p->updateCounter = -1;
                p->startTime = appGetTime();
                p->x = p->startX = scaleX * tx + offsetX;
                p->y = p->startY = scaleY * ty + offsetY;
                p->vx = set->GetFloat(m, 4);
                p->vy = set->GetFloat(m, 5);
                p->acceleration = set->GetFloat(m, 6);
                // A new contact queues a down here and a move below, both with the same position.
                queueEvent(1, p);
            }
            ++p->updateCounter;
            p->x = scaleX * tx + offsetX;
            p->y = scaleY * ty + offsetY;
            p->vx = set->GetFloat(m, 4);
            p->vy = set->GetFloat(m, 5);
            p->acceleration = set->GetFloat(m, 6);
            queueEvent(2, p);
            pointMutex.Unlock();
        } else if (strcasecmp(command, "alive") == 0) {
            int32_t alive[256];
            int n = 0;
            for (int a = 1; a < set->GetArgCount(m) && n < 256; ++a)
                if (set->GetType(m, a) == 'i')
                    alive[n++] = set->GetInt(m, a);
            pointMutex.Lock();
            // Session ids belong to their sender, so points of other devices are skipped. With 4,
            // 5 and 7 held and 4 and 7 listed, 5 gets an up; an empty list ends all points of this
            // device.
            for (int i = 0; i < pointCount; ++i) {
                etbxIO_MT_POINT& p = points[i];
                if (p.device != device)
                    continue;
                bool listed = false;
                for (int k = 0; k < n && !listed; ++k)
                    listed = static_cast<uint32_t>(alive[k]) == p.sessionId;
                if (!listed) {
                    queueEvent(3, &p);
                    p.device = nullptr;
                    p.state = 0;
                }
            }
            pointMutex.Unlock();
        }
    }
}
