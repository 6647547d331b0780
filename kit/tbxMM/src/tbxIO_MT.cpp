/*
 * Turns touch reports from several sources into tracked points and callbacks. Producers call
 * AddPointEvent, which queues a copy of the event; glMaintain later drains the queue on its
 * caller's thread, where dispatch starts, moves or ends a point in a fixed table. CtbxMTArea joins
 * the two ends: window touch messages and a TUIO receiver feed its instance, and glIterate drains
 * it and ages the live points. Event codes are 1 for down, 2 for move and 3 for up, and a point
 * whose device is null is a free slot.
 */
#include "tbxMM/tbxIO_MT.h"
#include "KitFail.h"

#include "tbx_64/appmsg.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using tbxmm_internal::kFail;

template <class T> T* itemAt(const CstmLinearArray& a, int i)
{
    if (i < 0 || static_cast<size_t>(i) >= a.count)
        return nullptr;
    return *static_cast<T**>(a.laGetAddress(static_cast<size_t>(i)));
}

etbxIO_MT_DEVICE* findDevice(const CstmLinearArray& devices, const char* address)
{
    for (size_t i = 0; address && i < devices.count; ++i) {
        auto* d = *static_cast<etbxIO_MT_DEVICE**>(devices.laGetAddress(i));
        if (std::strcmp(d->address, address) == 0)
            return d;
    }
    return nullptr;
}

// Returns the known device or makes one. Each device has its own allocation and the array holds
// pointers, so growth of the array leaves the device pointers kept in points valid.
etbxIO_MT_DEVICE* addDevice(CstmLinearArray& devices, const char* address)
{
    if (etbxIO_MT_DEVICE* d = findDevice(devices, address ? address : ""))
        return d;
    auto* d = static_cast<etbxIO_MT_DEVICE*>(std::calloc(1, sizeof(etbxIO_MT_DEVICE)));
    auto* slot = static_cast<etbxIO_MT_DEVICE**>(devices.laAdd(1, 1));
    if (!d || !slot) {
        std::free(d);
        if (slot)
            devices.laDelete(devices.count - 1);
        return nullptr;
    }
    std::snprintf(d->address, sizeof d->address, "%s", address ? address : "");
    *slot = d;
    return d;
}

void freeDevices(CstmLinearArray& devices)
{
    for (size_t i = 0; i < devices.count; ++i)
        std::free(*static_cast<etbxIO_MT_DEVICE**>(devices.laGetAddress(i)));
    devices.laDeleteAll();
}

etbxIO_MT_POINT* firstFree(etbxIO_MT_POINT* points, int n)
{
    for (int i = 0; i < n; ++i)
        if (!points[i].device)
            return &points[i];
    return nullptr;
}

etbxIO_MT_POINT* findPoint(etbxIO_MT_POINT* points, int n, uint32_t id, const etbxIO_MT_DEVICE* d)
{
    for (int i = 0; d && i < n; ++i)
        if (points[i].device == d && points[i].sessionId == id)
            return &points[i];
    return nullptr;
}

} // namespace

// pointCount is derived from points, so points must be declared before it in the class. If the
// table cannot be allocated, the count is 0 and the point loops do nothing.
CtbxIO_MT_Instance::CtbxIO_MT_Instance()
    : tbx("CtbxIO_MT_Instance", nullptr), minDistance(-1), callback(nullptr), offsetX(0), offsetY(0), devices(8, 0),
      points(static_cast<etbxIO_MT_POINT*>(std::calloc(tbxMT_POINTS, sizeof(etbxIO_MT_POINT)))),
      pointCount(points ? tbxMT_POINTS : 0)
{
    queue.Create(1024);
}

CtbxIO_MT_Instance::~CtbxIO_MT_Instance()
{
    while (etbx_QUEUE_ITEM* it = queue.Get()) {
        std::free(it->p[0]);
        queue.FreeItem(it);
    }
    freeDevices(devices);
    std::free(points);
}

int CtbxIO_MT_Instance::AddPointEvent(int event, uint32_t sessionId, const char* deviceAddress, double x, double y)
{
    etbx_QUEUE_ITEM* it = queue.GetFreeItem();
    if (!it) {
        appmsg("[ERROR] AddPointEvent / pass1");
        return kFail;
    }
    it->msg = static_cast<uint32_t>(event);
    it->i[0] = static_cast<int32_t>(sessionId);
    it->d[0] = x;
    it->d[1] = y;
    // Stamped on arrival, so a point's startTime does not depend on how late the queue is drained.
    it->d[2] = appGetTime();
    // The address travels with the event; the draining thread frees it.
    char address[sizeof(etbxIO_MT_DEVICE::address)];
    // Cut to the size of the device's own field, so the text looked up later equals the text
    // addDevice stored.
    std::snprintf(address, sizeof address, "%s", deviceAddress ? deviceAddress : "");
    it->p[0] = strdup(address);
    queue.AddToStack(it);
    return 0;
}

int CtbxIO_MT_Instance::glMaintain()
{
    while (etbx_QUEUE_ITEM* it = queue.Get()) {
        const char* address = it->p[0] ? static_cast<const char*>(it->p[0]) : "";
        dispatch(static_cast<int>(it->msg), static_cast<uint32_t>(it->i[0]), it->d[0], it->d[1], it->d[2], address);
        std::free(it->p[0]);
        queue.FreeItem(it);
    }
    return 0;
}

void CtbxIO_MT_Instance::dispatch(int event, uint32_t id, double x, double y, double time, const char* address)
{
    const float px = static_cast<float>(offsetX + x), py = static_cast<float>(offsetY + y);
    if (event == 1) {
        // A down close to where a live point began is dropped; a negative minDistance turns this
        // off. With minDistance 20 and a point begun at (100, 100), a down at (110, 105) is about
        // 11.2 away and is ignored. Later events of that contact find no point and are ignored
        // too.
        if (minDistance >= 0 && GetPointByPos(offsetX + x, offsetY + y, minDistance))
            return;
        etbxIO_MT_DEVICE* d = AddNewDevice(address);
        etbxIO_MT_POINT* p = d ? AddPointByID(id, d) : nullptr;
        if (!p)
            return;
        // The slot may still hold values of an earlier contact. Clearing it also wipes the claim
        // AddPointByID made, so device and session are set again.
        std::memset(p, 0, sizeof *p);
        p->device = d;
        p->sessionId = id;
        p->x = p->startX = px;
        p->y = p->startY = py;
        p->startTime = time;
        if (callback)
            callback(this, 1, p);
        return;
    }
    if (event != 2 && event != 3)
        return;
    etbxIO_MT_DEVICE* d = GetDeviceByAddr(address);
    etbxIO_MT_POINT* p = d ? GetPointByID(id, d) : nullptr;
    if (!p)
        return;
    p->x = px;
    p->y = py;
    if (callback)
        callback(this, event, p);
    // The slot is freed after the callback, which can thus still read the device on an up. The
    // slot may be reused from here on, so the callback must not keep the pointer.
    if (event == 3) {
        p->device = nullptr;
        p->state = 0;
    }
}

etbxIO_MT_DEVICE* CtbxIO_MT_Instance::AddNewDevice(const char* address)
{
    return addDevice(devices, address);
}

etbxIO_MT_DEVICE* CtbxIO_MT_Instance::GetDevice(int i) const
{
    return itemAt<etbxIO_MT_DEVICE>(devices, i);
}

etbxIO_MT_DEVICE* CtbxIO_MT_Instance::GetDeviceByAddr(const char* address) const
{
    return findDevice(devices, address);
}

void CtbxIO_MT_Instance::InitPoints()
{
    pointMutex.Lock();
    if (points)
        std::memset(points, 0, sizeof(etbxIO_MT_POINT) * static_cast<size_t>(pointCount));
    pointMutex.Unlock();
}

etbxIO_MT_POINT* CtbxIO_MT_Instance::AddPointByID(uint32_t sessionId, etbxIO_MT_DEVICE* device)
{
    etbxIO_MT_POINT* p = firstFree(points, pointCount);
    if (p) {
        p->device = device;
        p->sessionId = sessionId;
    }
    return p;
}

etbxIO_MT_POINT* CtbxIO_MT_Instance::GetPointByID(uint32_t sessionId, etbxIO_MT_DEVICE* device)
{
    pointMutex.Lock();
    etbxIO_MT_POINT* p = findPoint(points, pointCount, sessionId, device);
    pointMutex.Unlock();
    return p;
}

// Measures to where a point began, not to where it is now. On equal distances the later slot wins;
// null means that none lies within maxDistance.
etbxIO_MT_POINT* CtbxIO_MT_Instance::GetPointByPos(double x, double y, double maxDistance)
{
    etbxIO_MT_POINT* best = nullptr;
    double bestDistance = 0;
    for (int i = 0; i < pointCount; ++i) {
        if (!points[i].device)
            continue;
        const double d = std::hypot(points[i].startX - x, points[i].startY - y);
        if (d <= maxDistance && (!best || d <= bestDistance)) {
            best = &points[i];
            bestDistance = d;
        }
    }
    return best;
}

CtbxMTArea::CtbxMTArea()
    : tbx("CtbxMTArea", nullptr), x(0), y(0), width(0), height(0), nextSerial(1), callback(nullptr), areaList(nullptr)
{
}

// TUIO positions run from 0 to 1 and are scaled to the area: 0.5 across a width of 1920 becomes
// 960. Events wait in the queue of mt until glIterate, so the callback can be set after the
// listener has started.
int CtbxMTArea::glCreate(int ax, int ay, int w, int h)
{
    x = ax, y = ay, width = w, height = h;
    tuio.target = &mt;
    tuio.scaleX = static_cast<float>(w);
    tuio.scaleY = static_cast<float>(h);
    tuio.offsetX = tuio.offsetY = 0;
    tuio.AddLocalListener(3333);
    mt.user[0] = this;
    mt.callback = &CtbxMTArea::_MT_InstCB;
    return 0;
}

// Takes over the touch handle in lParam: it is closed on success, on a failed read and on a null
// window. Other messages return before that, as their lParam is no such handle.
int CtbxMTArea::HandleWndTouch(const plat::Window* window, uint32_t message, uintptr_t wParam, uintptr_t lParam)
{
    const plat::TouchHandle handle = static_cast<plat::TouchHandle>(lParam);
    if (!window) {
        plat::closeTouchInputHandle(handle);
        return kFail;
    }
    if (message != plat::WM_TOUCH)
        return 0;
    const unsigned count = static_cast<unsigned>(wParam & 0xFFFF);
    plat::TouchInput inputs[plat::kTouchReportMax];
    if (count == 0 || count > plat::kTouchReportMax
        || !plat::getTouchInputInfo(handle, count, inputs, sizeof(plat::TouchInput))) {
        // A report that cannot be read is still the window's to free.
        plat::closeTouchInputHandle(handle);
        return kFail;
    }
    const plat::WindowRect r = window->rect();
    for (unsigned i = 0; i < count; ++i) {
        const plat::TouchInput& in = inputs[i];
        char address[64];
        std::snprintf(address, sizeof address, "wmt_%p", in.source);
        // Touch positions come in hundredths of a screen pixel. With in.x 50000, the window at 100
        // and the area at 50, px is 350.
        const double px = in.x / 100.0 - r.x - x, py = in.y / 100.0 - r.y - y;
        if (in.flags & plat::TOUCHEVENTF_DOWN)
            mt.AddPointEvent(1, in.id, address, px, py);
        if (in.flags & plat::TOUCHEVENTF_UP)
            mt.AddPointEvent(3, in.id, address, px, py);
        if (in.flags & plat::TOUCHEVENTF_MOVE)
            mt.AddPointEvent(2, in.id, address, px, py);
    }
    plat::closeTouchInputHandle(handle);
    return 0;
}

// Drains before it ages the points, so a new touch, set to 0 in MT_InstCB, leaves its first call
// with updateCounter 1. Returns the number of live points.
int CtbxMTArea::glIterate()
{
    mt.glMaintain();
    int n = 0;
    for (int i = 0; i < mt.pointCount; ++i)
        if (mt.points[i].device) {
            ++mt.points[i].updateCounter;
            ++n;
        }
    return n;
}

int CtbxMTArea::GetTouchCount() const
{
    int n = 0;
    for (int i = 0; i < mt.pointCount; ++i)
        n += mt.points[i].device != nullptr;
    return n;
}

// The serial is set before the user's callback, so that callback can already tell touches apart,
// even when a slot is reused.
int CtbxMTArea::MT_InstCB(CtbxIO_MT_Instance*, int event, etbxIO_MT_POINT* point)
{
    if (event == 1 && point) {
        point->serial = nextSerial++;
        point->updateCounter = 0;
    }
    if (callback)
        callback(this, event, point);
    return 0;
}

int CtbxMTArea::_MT_InstCB(CtbxIO_MT_Instance* inst, int event, etbxIO_MT_POINT* point)
{
    auto* area = inst ? static_cast<CtbxMTArea*>(inst->user[0]) : nullptr;
    return area ? area->MT_InstCB(inst, event, point) : kFail;
}
