// The display list and the palette.
#include "tbxMM/tbxDisplayPalette.h"

#include "plat/display.h"
#include "plat/display_outputs.h"
#include "tbxMM/ImageCodec.h"
#include "tbxMM/stgDibSection.h"
#include "tbx_64/CstFile.h"
#include "tbx_64/stString.h"
#include "KitFail.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <strings.h>

namespace {
using tbxmm_internal::kFail;
constexpr int kTable = 32;

// Cuts the text to fit and always terminates it. room must be at least 1, since room - 1 would
// wrap around at 0.
void copyText(char* dst, size_t room, const std::string& s)
{
    size_t n = std::min(room - 1, s.size());
    std::memcpy(dst, s.data(), n);
    dst[n] = 0;
}
} // namespace

// The array stores pointers to separately allocated records, so a record keeps its address when
// the array grows.
CtbxDisplayID::CtbxDisplayID() : m_records(sizeof(void*), 0) {}

CtbxDisplayID::~CtbxDisplayID()
{
    Destroy();
}

// Appends one monitor to the table that user points to. Returning 0 tells the caller to stop,
// which happens when the table is full.
int CtbxDisplayID::monCB(HMONITOR, HDC, RECT* rect, intptr_t user)
{
    auto* self = reinterpret_cast<CtbxDisplayID*>(user);
    if (!self || !rect || self->m_monitorCount >= self->m_monitorCapacity)
        return 0;
    MONITORINFOEXA& m = self->m_monitors[self->m_monitorCount++];
    m.cbSize = sizeof(MONITORINFOEXA);
    m.rcMonitor = *rect;
    m.rcWork = *rect;
    return 1;
}

// Rebuilds the lists in three passes: monitors, adapters, then one record for each monitor whose
// device name matches an adapter. A failed allocation clears everything, so callers see either a
// finished list or an empty one.
int CtbxDisplayID::Retrieve()
{
    Destroy();
    m_monitors = static_cast<MONITORINFOEXA*>(std::calloc(kTable, sizeof(MONITORINFOEXA)));
    if (!m_monitors)
        return kFail;
    m_monitorCapacity = kTable;
    for (const plat::Monitor& mon : plat::monitors()) {
        // RECT holds edges, not sizes: a monitor at x = 1920 that is 1280 wide gets right = 3200.
        // The records turn this back into a width further down.
        RECT r{mon.x, mon.y, mon.x + mon.w, mon.y + mon.h};
        // The index is taken before monCB raises the count, so the flags and name land in the
        // entry it just filled.
        int at = m_monitorCount;
        if (!monCB(reinterpret_cast<HMONITOR>(mon.handle), nullptr, &r, reinterpret_cast<intptr_t>(this)))
            break;
        m_monitors[at].dwFlags = mon.primary ? MONITORINFOF_PRIMARY : 0;
        copyText(m_monitors[at].szDevice, sizeof m_monitors[at].szDevice, mon.name);
    }
    m_adapters = static_cast<DISPLAY_DEVICEA*>(std::calloc(kTable, sizeof(DISPLAY_DEVICEA)));
    if (!m_adapters) {
        Destroy();
        return kFail;
    }
    m_adapterCapacity = kTable;
    for (const plat::DisplayOutput& o : plat::displayOutputs()) {
        if (m_adapterCount >= m_adapterCapacity)
            break;
        DISPLAY_DEVICEA& a = m_adapters[m_adapterCount++];
        a.cb = sizeof a;
        copyText(a.DeviceName, sizeof a.DeviceName, o.name);
        copyText(a.DeviceString, sizeof a.DeviceString, o.description);
        a.StateFlags = o.connected ? DISPLAY_DEVICE_ATTACHED_TO_DESKTOP : 0;
    }
    for (int i = 0; i < m_monitorCount; ++i) {
        const MONITORINFOEXA& m = m_monitors[i];
        DISPLAY_DEVICEA* a = dispFindByName(m.szDevice);
        if (!a)
            continue;
        auto* rec = static_cast<eDISPLAY*>(std::calloc(1, sizeof(eDISPLAY)));
        void* slot = rec ? m_records.laAdd(1, 0) : nullptr;
        if (!slot) {
            // The record is not in the array yet, so Destroy would not reach it. It has to be
            // freed here.
            std::free(rec);
            Destroy();
            return kFail;
        }
        copyText(rec->device, sizeof rec->device, m.szDevice);
        copyText(rec->description, sizeof rec->description, a->DeviceString);
        rec->left = m.rcMonitor.left;
        rec->top = m.rcMonitor.top;
        rec->width = m.rcMonitor.right - m.rcMonitor.left;
        rec->height = m.rcMonitor.bottom - m.rcMonitor.top;
        rec->adapter = *a;
        rec->monitor = m;
        // The slot holds the pointer itself, so the record now belongs to the array and is freed
        // by Destroy.
        std::memcpy(slot, &rec, sizeof rec);
    }
    return 0;
}

void CtbxDisplayID::Destroy()
{
    // The records go before the array, because Get reads their addresses out of it.
    for (int i = 0; i < GetCount(); ++i)
        std::free(Get(i));
    m_records.laDeleteAll();
    std::free(m_monitors);
    std::free(m_adapters);
    m_monitors = nullptr;
    m_adapters = nullptr;
    m_monitorCount = m_monitorCapacity = m_adapterCount = m_adapterCapacity = 0;
}

CtbxDisplayID::eDISPLAY* CtbxDisplayID::Get(int i) const
{
    if (i < 0 || i >= GetCount())
        return nullptr;
    eDISPLAY* rec = nullptr;
    std::memcpy(&rec, m_records.laGetAddress(static_cast<size_t>(i)), sizeof rec);
    return rec;
}

// Compares names without regard to case. The result points into m_adapters and is valid until the
// next Retrieve or Destroy.
DISPLAY_DEVICEA* CtbxDisplayID::dispFindByName(const char* name) const
{
    if (!name)
        return nullptr;
    for (int i = 0; i < m_adapterCount; ++i)
        if (strcasecmp(m_adapters[i].DeviceName, name) == 0)
            return &m_adapters[i];
    return nullptr;
}

CtbxMM_Palette::~CtbxMM_Palette()
{
    Destroy();
}

void CtbxMM_Palette::Destroy()
{
    std::free(m_entries);
    m_entries = nullptr;
    m_count = 0;
}

// Turns the top row, y = 0, of an image into RGBA float entries, one for each pixel. The old
// palette is dropped first, so a failed load leaves an empty one.
int CtbxMM_Palette::CreateFromFile(const char* path)
{
    Destroy();
    CstgDibSectionEx img;
    if (!path || img.CstgDibSection::CreateFromFile(path, nullptr, 32) != 0)
        return kFail;
    // The entries are the image's own pixels: the row's padding up to the
    // rounded width holds no picture. The real width comes from the file.
    int width = img.m_width;
    {
        CstFile f;
        if (f.OpenReadOnly(path) == 0) {
            uint64_t size = f.GetSize();
            std::unique_ptr<unsigned char[]> buf(size && size < 0xFFFFFFFFull ? new unsigned char[size] : nullptr);
            char ext[32];
            stGetFileExtension(ext, path);
            SIZE s{0, 0};
            if (buf && f.Read(buf.get(), size) == size &&
                tbx_iProc_FF_GetImageSizeFromBuffer(buf.get(), static_cast<uint32_t>(size), &s, ext, nullptr))
                width = std::min(width, static_cast<int>(s.cx));
        }
    }
    const int bpp = img.BitsPerPixel();
    if (width <= 0 || (bpp != 24 && bpp != 32))
        return kFail;
    m_entries = static_cast<float*>(std::malloc(sizeof(float) * 4 * width));
    if (!m_entries)
        return kFail;
    for (int i = 0; i < width; ++i) {
        const unsigned char* p = img.PixelAt(i, 0);
        float* e = m_entries + i * 4;
        // The pixel bytes are stored blue first, so indices 2, 1, 0 give red, green, blue. A
        // 24-bit image has no fourth byte and gets alpha 1.
        e[0] = static_cast<float>(p[2] / 255.0);
        e[1] = static_cast<float>(p[1] / 255.0);
        e[2] = static_cast<float>(p[0] / 255.0);
        e[3] = bpp == 32 ? static_cast<float>(p[3] / 255.0) : 1.0f;
    }
    m_count = width;
    return 0;
}

const float* CtbxMM_Palette::Get(float x) const
{
    static const float kNone[4] = {0, 0, 0, 0};
    if (!m_entries || m_count <= 0)
        return kNone;
    // NaN goes to entry 0 like anything below the range.
    x = x >= 0 ? std::min(x, 1.0f) : 0.0f;
    int i = static_cast<int>(x * static_cast<float>(m_count - 1));
    // Above 2^24 entries the float form of m_count - 1 can round up, so the index is limited once
    // more.
    i = std::clamp(i, 0, m_count - 1);
    return m_entries + i * 4;
}
