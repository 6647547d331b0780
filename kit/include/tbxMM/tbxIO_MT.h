// Multi-touch input: a table of the current touch points of any number of
// devices, fed through a queue from any thread (window touch reports, TUIO
// senders) and drained on the thread that owns the touch state.
#pragma once
#include "plat/touch.h"
#include "plat/window.h"
#include "tbx.h"
#include "tbx_64/CstMutex.h"
#include "tbx_64/CstmLinearArray.h"
#include "tbx_64/CtbxOSC.h"
#include "tbx_64/Ctbx_MsgQueue.h"
#include "tbxMM/tbxMM_api.h"

#include <cstddef>
#include <cstdint>

// The address is stored in the record itself, and the two arrays together make 1024 bytes.
struct etbxIO_MT_DEVICE {
    char address[544];
    uint8_t reserved[480];
};

// One touch; shared with the UI toolkit byte for byte.
struct etbxIO_MT_POINT {
    etbxIO_MT_DEVICE* device;  // null: the slot is free
    // Lookups take this id together with the device, as two devices may use the same number at the
    // same time.
    uint32_t sessionId;
    float x, y;
    uint8_t reserved0[4];
    float vx, vy;
    uint8_t reserved1[4];
    float acceleration;
    int32_t updateCounter;
    uint8_t reserved2[4];
    // reserved2 brings the offset to 48, a multiple of 8, so the compiler adds no hidden padding
    // before the double.
    double startTime;
    int32_t serial;
    uint8_t reserved3[12];
    int32_t state;
    uint8_t reserved4[4];
    uint8_t reserved5[8];
    uint8_t reserved6[8];
    float startX, startY;
    uint8_t reserved7[160];
};
// The size counts on 8-byte pointers: the named fields end at 104, and reserved7 adds 160. A
// change of size stops the build instead of shifting the fields the UI toolkit reads.
static_assert(sizeof(etbxIO_MT_POINT) == 264, "a touch point is 264 bytes");
// Three anchors along the record. A field inserted or widened ahead of one moves it and fails
// here, even if the reserved tail was shortened to keep 264 bytes.
static_assert(offsetof(etbxIO_MT_POINT, startTime) == 48 && offsetof(etbxIO_MT_POINT, state) == 72
                  && offsetof(etbxIO_MT_POINT, startX) == 96,
              "the touch point's fields keep their places");

// At 264 bytes a point, a table of this length takes 270,336 bytes.
constexpr int tbxMT_POINTS = 1024;

// Declared ahead because the callback type below names the class before its definition.
class CtbxIO_MT_Instance;
using tbxMT_CALLBACK = int (*)(CtbxIO_MT_Instance* instance, int event, etbxIO_MT_POINT* point);

class TBXMM_API CtbxIO_MT_Instance : public tbx {
public:
    CtbxIO_MT_Instance();
    ~CtbxIO_MT_Instance() override;

    // Any thread. 0x10000000 (and a log line) when the queue is full.
    int AddPointEvent(int event, uint32_t sessionId, const char* deviceAddress, double x, double y);
    // On the thread that owns the touch state.
    int glMaintain();
    etbxIO_MT_DEVICE* AddNewDevice(const char* address);
    int GetDeviceCount() const { return static_cast<int>(devices.count); }
    etbxIO_MT_DEVICE* GetDevice(int i) const;
    etbxIO_MT_DEVICE* GetDeviceByAddr(const char* address) const;
    void InitPoints();
    etbxIO_MT_POINT* AddPointByID(uint32_t sessionId, etbxIO_MT_DEVICE* device);
    etbxIO_MT_POINT* GetPointByID(uint32_t sessionId, etbxIO_MT_DEVICE* device);
    etbxIO_MT_POINT* GetPointByPos(double x, double y, double maxDistance);

    double minDistance;  // -1: no limit
    tbxMT_CALLBACK callback;
    double offsetX, offsetY;
    CstmLinearArray devices;  // etbxIO_MT_DEVICE*, owned
    CstMutex userMutex;
    etbxIO_MT_POINT* points;
    int pointCount;
    CstMutex pointMutex;
    Ctbx_MsgQueue queue;
    CstMutex userMutex2;

private:
    void dispatch(int event, uint32_t id, double x, double y, double time, const char* address);
};

class CtbxIO_TUIO_Instance;

class TBXMM_API CtbxIO_TUIO_Listener : public tbx {
public:
    CtbxIO_TUIO_Listener();
    ~CtbxIO_TUIO_Listener() override;
    int Create(CtbxIO_TUIO_Instance* inst, const char* address, int port);
    int Destroy();
    // A static function has no object, so the context comes in through user; oscCallBack takes the
    // same arguments without it.
    static int CtbxIO_TUIO_Listener_OSC_CallBack(CtbxOSC_Instance* receiver, CtbxOSC_Bundle* set, int kind,
                                                  void* user);
    int oscCallBack(CtbxOSC_Instance* receiver, CtbxOSC_Bundle* set, int kind);

    CtbxOSC_Instance osc;
    // A plain back pointer. The instance owns its listeners, not the other way round, so a
    // listener must not free it.
    CtbxIO_TUIO_Instance* instance;
};

// Keeps devices and points of its own, apart from those of target. Bundles are handled on receiver
// threads, while the touch state of target belongs to another thread and is reached through its
// event queue.
class TBXMM_API CtbxIO_TUIO_Instance : public tbx {
public:
    CtbxIO_TUIO_Instance();
    ~CtbxIO_TUIO_Instance() override;

    int Create(float offX, float offY, float sclX, float sclY);
    CtbxIO_TUIO_Listener* AddLocalListener(int port);
    CtbxIO_TUIO_Listener* AddListener(const char* address, int port);
    int GetListenerCount() const { return static_cast<int>(listeners.count); }
    CtbxIO_TUIO_Listener* GetListener(int i) const;
    int DestroyListener(CtbxIO_TUIO_Listener* l);
    void DestroyAllListeners();
    etbxIO_MT_DEVICE* AddNewDevice(const char* address);
    int GetDeviceCount() const { return static_cast<int>(devices.count); }
    etbxIO_MT_DEVICE* GetDevice(int i) const;
    etbxIO_MT_DEVICE* GetDeviceByIPAddr(const char* address) const;
    void InitPoints();
    etbxIO_MT_POINT* AddPointByID(uint32_t sessionId, etbxIO_MT_DEVICE* device);
    etbxIO_MT_POINT* GetPointByID(uint32_t sessionId, etbxIO_MT_DEVICE* device);

    CtbxIO_MT_Instance* target;
    float offsetX, offsetY, scaleX, scaleY;
    CstmLinearArray devices;  // etbxIO_MT_DEVICE*, owned
    // Each listener has its own receiver, so several threads may be in handleBundle at once; the
    // device list and the point table each have a lock for that.
    CstMutex deviceMutex;
    etbxIO_MT_POINT* points;
    int pointCount;
    CstMutex pointMutex;
    CstmLinearArray listeners;  // CtbxIO_TUIO_Listener*, owned

    // On a receiver's thread.
    void handleBundle(CtbxOSC_Bundle* set);

private:
    void queueEvent(int event, const etbxIO_MT_POINT* p);
};

class CtbxMTIAreaList;
class CtbxMTArea;
using tbxMTArea_CALLBACK = int (*)(CtbxMTArea* area, int event, etbxIO_MT_POINT* point);

class TBXMM_API CtbxMTArea : public tbx {
public:
    CtbxMTArea();
    int glCreate(int x, int y, int width, int height);
    // The window's touch reports; the report's handle is closed on every path.
    int HandleWndTouch(const plat::Window* window, uint32_t message, uintptr_t wParam, uintptr_t lParam);
    int glIterate();
    int GetTouchCount() const;
    etbxIO_MT_POINT* GetTouch(int i) const
    {
        // i counts occupied slots, not slot numbers: the && lowers it only where a device is set.
        // With slots 0, 2 and 5 in use, GetTouch(1) drops i to 0 at slot 0, skips slot 1 and
        // returns slot 2. So an index may name another touch once an earlier slot is freed. No
        // lock is taken here, so call it on the thread that owns the touch state.
        for (int k = 0; k < mt.pointCount; ++k)
            if (mt.points[k].device && i-- == 0)
                return &mt.points[k];
        // Reached when i is negative or not below the number of occupied slots.
        return nullptr;
    }
    etbxIO_MT_POINT* operator()(int i) const { return GetTouch(i); }
    int MT_InstCB(CtbxIO_MT_Instance* inst, int event, etbxIO_MT_POINT* point);
    // Has the shape of tbxMT_CALLBACK, which carries no user pointer; the instance is the link it
    // is given to the area around it.
    static int _MT_InstCB(CtbxIO_MT_Instance* inst, int event, etbxIO_MT_POINT* point);
    int AttachAList(CtbxMTIAreaList* list)
    {
        // Only the pointer is stored, replacing any earlier one, so the list must stay alive as
        // long as the area uses it.
        areaList = list;
        return 0;
    }

    int32_t x, y, width, height;
    CtbxIO_MT_Instance mt;
    // Members are destroyed in reverse order, so tuio goes before mt. Keep this order: a tuio
    // whose target is mt must not outlive it.
    CtbxIO_TUIO_Instance tuio;
    int32_t nextSerial;
    tbxMTArea_CALLBACK callback;
    CtbxMTIAreaList* areaList;
};
