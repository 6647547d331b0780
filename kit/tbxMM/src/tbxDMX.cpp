/*
 * Builds a tree of DMX devices and their parameters from XML sections and writes scaled values
 * into a 512-slot frame. A list section creates devices, a device section creates parameters, and
 * a child that refuses its section is taken out again. Filling a frame runs through the same tree:
 * the device finds a parameter by id, and that parameter places its own bytes. Parents delete
 * their children, so a pointer from an add or lookup method must not outlive the tree.
 */
#include "tbxMM/tbxDMX.h"
#include "KitFail.h"

#include <strings.h>

namespace {

using tbxmm_internal::kFail;
constexpr int kSlots = 512;

// The tree owns its children: they go with their parent.
void deleteChildren(tbx* parent)
{
    // The loop relies on detach lowering the child count. Deleting without it would leave the
    // parent's array holding a dead pointer.
    while (parent->childcount() > 0) {
        tbx* c = parent->childarray()[parent->childcount() - 1];
        parent->detach(c);
        delete c;
    }
}

} // namespace

CtbxDMX_DevPar::CtbxDMX_DevPar() : bigEndian(0), pos(0), len(1), rangeMin(0), rangeMax(0), valueDefault(0)
{
    settype("CtbxDMX_DevPar");
}

int CtbxDMX_DevPar::CreateFromXMLSection(CtbxBXML_Section* s)
{
    if (!s)
        return kFail;
    bigEndian = 0;
    pos = rangeMin = rangeMax = valueDefault = 0;
    // A length of 0 makes InterpretDMXValue refuse, so a rejected section leaves a parameter that
    // writes nothing.
    len = 0;
    setid(nullptr);
    if (!s->IsType("DMX_DEVICEPAR"))
        return kFail;
    setid("%s", s->GetName());
    pos = s->GetKeyInt("POS", 0);
    len = s->GetKeyInt("LEN", 1);
    bigEndian = ::strcasecmp(s->GetKeyText("BIGENDIAN", "FALSE"), "TRUE") == 0 ? 1 : 0;
    valueDefault = s->GetKeyInt("DEFAULT", 0);
    int range[2] = {0, 0};
    // Without two numbers the range stays 0..0, and any input value is then written as 0.
    if (s->GetKeyIntArray("RANGE", range, 2) == 2) {
        rangeMin = range[0];
        rangeMax = range[1];
    }
    log("DevPar(%s) Created / pos=%d len=%d bigendian=%d valuedef=%d range=[%d..%d]", id, pos, len, bigEndian,
        valueDefault, rangeMin, rangeMax);
    return 0;
}

// Maps value 0..1 onto the range and stores it in len bytes. With range 0..65535, len 2 and value
// 0.5 the result is 32767 (0x7FFF), stored as 7F FF when bigEndian is set and FF 7F otherwise.
int CtbxDMX_DevPar::InterpretDMXValue(uint8_t* frame, int offset, double value)
{
    if (!frame || len < 1 || len > 4 || offset < 0 || pos < 0)
        return kFail;
    // The last slot written is offset + pos + len - 1, which may be 511.
    if (static_cast<int64_t>(pos) + len + offset > kSlots)
        return kFail;
    // The negated test also sends NaN to 0.
    value = !(value > 0) ? 0 : value > 1 ? 1 : value;
    // The span is taken in double so that extreme limits cannot overflow int. A reversed range
    // works too: 255..0 at 0.25 gives 255 - 63 = 192.
    const int64_t v = rangeMin + static_cast<int64_t>(value * (static_cast<double>(rangeMax) - rangeMin));
    uint8_t* at = frame + offset + pos;
    for (int i = 0; i < len; ++i) {
        const int shift = 8 * (bigEndian ? len - 1 - i : i);
        at[i] = static_cast<uint8_t>((static_cast<uint64_t>(v) >> shift) & 0xFF);
    }
    return 0;
}

CtbxDMX_Device::CtbxDMX_Device()
{
    settype("CtbxDMX_Device");
}

CtbxDMX_Device::~CtbxDMX_Device()
{
    deleteChildren(this);
}

CtbxDMX_DevPar* CtbxDMX_Device::AddPar()
{
    auto* p = new CtbxDMX_DevPar;
    attach(p);
    return p;
}

CtbxDMX_DevPar* CtbxDMX_Device::GetByID(char* parId)
{
    return parId ? static_cast<CtbxDMX_DevPar*>(findchildbytypeandid("CtbxDMX_DevPar", parId)) : nullptr;
}

int CtbxDMX_Device::CreateFromXMLSection(CtbxBXML_Section* s)
{
    if (!s || !s->IsType("DMX_DEVICE"))
        return kFail;
    setid("%s", s->GetName());
    log("Device (%s) created", id);
    for (int i = 0; i < s->GetChildCount(); ++i) {
        CtbxBXML_Section* c = s->GetChild(i);
        if (!c->IsType("DMX_DEVICEPAR"))
            continue;
        CtbxDMX_DevPar* p = AddPar();
        if (p->CreateFromXMLSection(c) != 0) {
            // Detach first, or the device's destructor would delete the parameter a second time.
            detach(p);
            delete p;
        }
    }
    return 0;
}

// Channels the device has no parameter for are skipped, so an RGB device simply ignores a.
int CtbxDMX_Device::FillDMX_RGBA(uint8_t* frame, int offset, double r, double g, double b, double a)
{
    if (!frame)
        return kFail;
    const struct {
        const char* name;
        double value;
    } channels[] = {{"R", r}, {"G", g}, {"B", b}, {"A", a}};
    for (const auto& c : channels)
        if (CtbxDMX_DevPar* p = GetByID(const_cast<char*>(c.name)))
            p->InterpretDMXValue(frame, offset, c.value);
    return 0;
}

CtbxDMX_DeviceList::CtbxDMX_DeviceList()
{
    settype("CtbxDMX_DeviceList");
}

CtbxDMX_DeviceList::~CtbxDMX_DeviceList()
{
    deleteChildren(this);
}

CtbxDMX_Device* CtbxDMX_DeviceList::AddDevice()
{
    auto* d = new CtbxDMX_Device;
    attach(d);
    return d;
}

CtbxDMX_Device* CtbxDMX_DeviceList::GetByID(char* devId)
{
    return devId ? static_cast<CtbxDMX_Device*>(findchildbytypeandid("CtbxDMX_Device", devId)) : nullptr;
}

int CtbxDMX_DeviceList::CreateFromXMLSection(CtbxBXML_Section* s)
{
    if (!s || !s->IsType("DMX_DEVICES"))
        return kFail;
    setid("%s", s->GetName());
    for (int i = 0; i < s->GetChildCount(); ++i) {
        CtbxBXML_Section* c = s->GetChild(i);
        if (!c->IsType("DMX_DEVICE"))
            continue;
        CtbxDMX_Device* d = AddDevice();
        if (d->CreateFromXMLSection(c) != 0) {
            detach(d);
            delete d;
        }
    }
    return 0;
}
