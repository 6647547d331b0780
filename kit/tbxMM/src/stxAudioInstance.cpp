/*
 * Loads audio plug-ins from a folder, opens sound files through them and runs the worker that
 * fills streaming buffers. Create loads the device plug-ins, then the file format plug-ins, then
 * starts the worker; Destroy stops the worker before it unloads them. OpenAudioFile picks a format
 * manager by extension, lets its plug-in open the path and wraps the handle in a CstxAudioFile.
 * Block requests travel from afstAddQueue through a fixed-size queue to streamStep, which runs in
 * the worker's callback. The queue, the list of attached files and loading_ are guarded by
 * queueMutex.
 */
#include "tbxMM/stxAudio.h"
#include "KitFail.h"
#include "tbx_64/CstFile.h"
#include "tbx_64/appmsg.h"
#include "tbx_64/stMemory.h"
#include "tbx_64/stString.h"

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <strings.h>
#include <thread>

namespace {

using tbxmm_internal::kFail;

// snprintf cuts a source that is too long and still ends the copy with a zero; a null source gives
// an empty string. room includes the zero, so a 32-byte field keeps at most 31 bytes.
void copyName(char* dst, size_t room, const char* src)
{
    std::snprintf(dst, room, "%s", src ? src : "");
}

// The open record's path is UTF-16; paths of this system are UTF-8.
void toWide(char16_t* dst, size_t room, const char* src)
{
    size_t n = 0;
    // Stopping at n + 2 < room leaves space for a surrogate pair and the closing zero, so a long
    // path is cut short instead of running past dst.
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(src); *p && n + 2 < room;) {
        uint32_t c = *p++;
        // The lead byte tells how many continuation bytes follow, and the mask keeps its payload
        // bits. For 0xC3 0xA9, more is 1, 0xC3 & 0x1F is 3, and (3 << 6) | 0x29 gives 0xE9.
        int more = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
        c &= more == 3 ? 0x07 : more == 2 ? 0x0F : more == 1 ? 0x1F : 0x7F;
        // A byte that is not a continuation ends the character early. The closing zero is such a
        // byte, so a truncated last character cannot carry p past the end of the string.
        for (; more > 0 && (*p & 0xC0) == 0x80; --more)
            c = (c << 6) | (*p++ & 0x3F);
        // Values above 0xFFFF need two units. For 0x1F600 the remainder is 0xF600, which splits
        // into 0xD800 + 0x3D = 0xD83D and 0xDC00 + 0x200 = 0xDE00.
        if (c >= 0x10000) {
            c -= 0x10000;
            dst[n++] = static_cast<char16_t>(0xD800 + (c >> 10));
            dst[n++] = static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        } else {
            dst[n++] = static_cast<char16_t>(c);
        }
    }
    dst[n] = 0;
}

} // namespace

// Takes ownership of mod: from here on Release or the destructor deletes it. The path is copied,
// so p need not outlive the call.
CstxAudioPlugInBase::CstxAudioPlugInBase(CstxAudioInstance* inst, CstDynamicModule* mod, stxAudioPlugInEntry e,
                                         const char* p)
    : instance(inst), module(mod), entry(e), path{}, fileName{}, name{}
{
    settype("CstxAudioPlugInBase");
    copyName(path, sizeof path, p);
    stGetFileNameFromPath(fileName, path);
}

CstxAudioPlugInBase::~CstxAudioPlugInBase()
{
    delete module;
}

// Plug-in operations share one entry point, where msg selects the operation and gives the other
// arguments their meaning. Callers take 0 as success. A null entry, as Release leaves it, yields
// kFail instead of a jump into an unloaded module.
int CstxAudioPlugInBase::CallFunc(uint32_t msg, uint32_t a, uint32_t b, uint32_t c, uint32_t d, void* p1, void* p2,
                                  void* p3, void* p4)
{
    return entry ? entry(msg, a, b, c, d, p1, p2, p3, p4) : kFail;
}

// A handshake: the plug-in gets two fixed constants and has to put the expected answer into the
// first integer. loadPlugIns runs it ahead of the other messages, so a module with a matching
// export but another protocol is turned away early.
int CstxAudioPlugInBase::Validate()
{
    int32_t answer[8] = {};
    if (CallFunc(kstxAP_IDENTITY, kstxAudioIdentityA, kstxAudioIdentityB, 0, 0, answer, nullptr, nullptr, nullptr) != 0)
        return kFail;
    return static_cast<uint32_t>(answer[0]) == kstxAudioIdentityAnswer ? 0 : kFail;
}

int CstxAudioPlugInBase::RetrieveName()
{
    char text[kstxAudioNameSize] = {};
    if (CallFunc(kstxAP_NAME, 0, 0, 0, 0, text, nullptr, nullptr, nullptr) != 0)
        return kFail;
    // The plug-in fills this buffer, so the last byte is forced to zero before the text is read as
    // a string.
    text[sizeof text - 1] = 0;
    copyName(name, sizeof name, text);
    return 0;
}

// The pointers are cleared together with the module, so the later delete of this object frees
// nothing twice and further calls through CallFunc return kFail.
int CstxAudioPlugInBase::Release()
{
    delete module;
    module = nullptr;
    instance = nullptr;
    entry = nullptr;
    path[0] = fileName[0] = name[0] = 0;
    return 0;
}

CstxAudioPlugIn::CstxAudioPlugIn(CstxAudioInstance* inst, CstDynamicModule* mod, stxAudioPlugInEntry e, const char* p)
    : CstxAudioPlugInBase(inst, mod, e, p), handle(nullptr), created(0)
{
    settype("CstxAudioPlugIn");
}

CstxAudioPlugIn::~CstxAudioPlugIn()
{
    // Runs ahead of the base destructor, which unloads the module; the DESTROY message still needs
    // the module's code. After Release this does nothing, since created is 0 by then.
    Destroy();
}

// created is set only when both the handle and its window are in place, and the other methods test
// it before they use the handle. A second call without Destroy in between returns kFail.
int CstxAudioPlugIn::Create()
{
    if (created || CallFunc(kstxAP_CREATE, 0, 0, 0, 0, &handle, nullptr, nullptr, nullptr) != 0)
        return kFail;
    if (CallFunc(kstxAP_SET_WINDOW, 0, 0, 0, 0, handle, instance ? instance->window : nullptr, nullptr, nullptr) != 0) {
        // The handle exists already but created is still 0, so Destroy would skip it; it has to be
        // given back here.
        CallFunc(kstxAP_DESTROY, 0, 0, 0, 0, handle, nullptr, nullptr, nullptr);
        handle = nullptr;
        return kFail;
    }
    created = 1;
    return 0;
}

int CstxAudioPlugIn::Destroy()
{
    if (!created)
        return kFail;
    // The device objects were listed from this handle, so they go before it does.
    ReleaseDevices();
    int r = CallFunc(kstxAP_DESTROY, 0, 0, 0, 0, handle, nullptr, nullptr, nullptr);
    // Cleared even if the plug-in reports an error, so the same handle is not destroyed a second
    // time.
    created = 0;
    handle = nullptr;
    return r == 0 ? 0 : kFail;
}

int CstxAudioPlugIn::Release()
{
    // Destroy comes first because the base Release clears entry, after which the plug-in can no
    // longer be told to destroy its handle.
    Destroy();
    return CstxAudioPlugInBase::Release();
}

void CstxAudioPlugIn::ReleaseDevices()
{
    for (auto* d : devices)
        delete d;
    devices.clear();
}

// Rebuilds the device list from scratch. The old CstxAudioDevice objects are deleted even if the
// new listing fails, so pointers obtained from GetDevice or FindDeviceByName before this call must
// not be used afterwards.
int CstxAudioPlugIn::RetrieveDevices()
{
    if (!created)
        return kFail;
    log(1, "RetrieveDevices()");
    ReleaseDevices();
    std::unique_ptr<estxAUDIO_DEVICE_LISTITEM[]> list(new (std::nothrow) estxAUDIO_DEVICE_LISTITEM[kstxAudioMaxDevices]());
    if (!list)
        return kFail;
    // count goes in as the capacity of the list and comes back as the number of devices. It is
    // clamped below, because the loop would otherwise trust the plug-in's number and could read
    // past the array.
    int32_t count = kstxAudioMaxDevices;
    if (CallFunc(kstxAP_LIST_DEVICES, 0, 0, 0, 0, handle, &count, list.get(), nullptr) != 0)
        return kFail;
    count = std::clamp(count, 0, kstxAudioMaxDevices);
    for (int i = 0; i < count; ++i) {
        auto* d = new CstxAudioDevice(this, i);
        list[i].name[255] = list[i].id[255] = 0;
        copyName(d->deviceName, sizeof d->deviceName, list[i].name);
        copyName(d->deviceId, sizeof d->deviceId, list[i].id);
        d->setid("%s", d->deviceName);
        devices.push_back(d);
    }
    log(2, "RetrieveDevices() - (%d Devices)", count);
    return 0;
}

CstxAudioDevice* CstxAudioPlugIn::GetDevice(int i) const
{
    return i >= 0 && static_cast<size_t>(i) < devices.size() ? devices[static_cast<size_t>(i)] : nullptr;
}

CstxAudioDevice* CstxAudioPlugIn::FindDeviceByName(char* deviceName) const
{
    for (auto* d : devices)
        if (deviceName && std::strcmp(d->deviceName, deviceName) == 0)
            return d;
    return nullptr;
}

CstxAudioFileFormatManager::CstxAudioFileFormatManager(CstxAudioFileFormatPlugIn* p, const char* n, const char* desc,
                                                       int count, const estxAUDIO_FORMAT_EXT* e)
    : plugIn(p), name{}, description{}, entries(nullptr), extCount(0)
{
    settype("CstxAudioFileFormatManager");
    copyName(name, sizeof name, n);
    copyName(description, sizeof description, desc);
    // The count comes from the plug-in's record, so it is held to 0..256 before it sizes the
    // allocation and the copy.
    count = std::clamp(count, 0, 256);
    if (count > 0 && e) {
        entries = new (std::nothrow) estxAUDIO_FORMAT_EXT[static_cast<size_t>(count)];
        // extCount stays 0 unless the copy was made, so after a failed allocation FindExt finds
        // nothing and does not touch the null array.
        if (entries) {
            std::memcpy(entries, e, sizeof *e * static_cast<size_t>(count));
            extCount = count;
        }
    }
}

CstxAudioFileFormatManager::~CstxAudioFileFormatManager()
{
    delete[] entries;
}

estxAUDIO_FORMAT_EXT* CstxAudioFileFormatManager::FindExt(const char* ext) const
{
    // An entry with no zero within its 16 bytes is skipped, since comparing it would read on past
    // the field. Case is ignored, so "WAV" matches "wav"; a null ext matches nothing.
    for (int i = 0; ext && i < extCount; ++i)
        if (strnlen(entries[i].ext, 16) < 16 && ::strcasecmp(entries[i].ext, ext) == 0)
            return &entries[i];
    return nullptr;
}

CstxAudioFileFormatPlugIn::CstxAudioFileFormatPlugIn(CstxAudioInstance* inst, CstDynamicModule* mod,
                                                     stxAudioPlugInEntry e, const char* p)
    : CstxAudioPlugInBase(inst, mod, e, p)
{
    settype("CstxAudioFileFormatPlugIn");
}

CstxAudioFileFormatPlugIn::~CstxAudioFileFormatPlugIn()
{
    ReleaseFormatManagers();
}

// Adds one manager for each format the plug-in lists, up to kstxAudioMaxFormats. Each manager
// copies its strings and extensions, so the temporary list can go at the end of the call.
int CstxAudioFileFormatPlugIn::RetreiveFormatManagers()
{
    std::unique_ptr<estxAUDIO_FORMAT[]> list(new (std::nothrow) estxAUDIO_FORMAT[kstxAudioMaxFormats]());
    if (!list)
        return kFail;
    int32_t count = kstxAudioMaxFormats;
    if (CallFunc(kstxAPF_LIST_FORMATS, 0, 0, 0, 0, &count, list.get(), nullptr, nullptr) != 0)
        return kFail;
    count = std::clamp(count, 0, kstxAudioMaxFormats);
    for (int i = 0; i < count; ++i) {
        list[i].name[31] = 0;
        list[i].description[255] = 0;
        AddFormatManager(new CstxAudioFileFormatManager(this, list[i].name, list[i].description, list[i].extCount,
                                                        list[i].ext));
    }
    return 0;
}

CstxAudioFileFormatManager* CstxAudioFileFormatPlugIn::AddFormatManager(CstxAudioFileFormatManager* m)
{
    if (m)
        managers.push_back(m);
    return m;
}

CstxAudioFileFormatManager* CstxAudioFileFormatPlugIn::GetFormatManager(int i) const
{
    return i >= 0 && static_cast<size_t>(i) < managers.size() ? managers[static_cast<size_t>(i)] : nullptr;
}

// The first manager that knows the extension wins, in the order the plug-in listed them. entry
// then points into that manager's own array and lives as long as the manager; without a match it
// is left untouched.
CstxAudioFileFormatManager* CstxAudioFileFormatPlugIn::GetFormatManagerByExt(char* ext, estxAUDIO_FORMAT_EXT** entry) const
{
    for (auto* m : managers)
        if (estxAUDIO_FORMAT_EXT* e = m->FindExt(ext)) {
            if (entry)
                *entry = e;
            return m;
        }
    return nullptr;
}

void CstxAudioFileFormatPlugIn::ReleaseFormatManagers()
{
    for (auto* m : managers)
        delete m;
    managers.clear();
}

int CstxAudioFileFormatPlugIn::Release()
{
    // The managers hold only memory of this program and their destructor sends no message, so they
    // can be deleted after the module has been unloaded.
    int r = CstxAudioPlugInBase::Release();
    ReleaseFormatManagers();
    return r;
}

CstxAudioInstance::CstxAudioInstance()
    : plugInPath{}, window(nullptr), queue(nullptr), queueCount(0), queueCapacity(0), userCallBack(nullptr)
{
    settype("CstxAudioInstance");
    worker.owner = this;
}

CstxAudioInstance::~CstxAudioInstance()
{
    Destroy();
}

// Loads one kind of plug-in per call; formats selects the file extension, the exported entry name
// and the class. A module that fails at some stage is logged with its PASS number and skipped, so
// one bad file does not keep the others from loading.
void CstxAudioInstance::loadPlugIns(bool formats)
{
    const char* rule = formats ? "LoadFileFormatPlugIns() ---------------------------"
                               : "LoadPlugIns() -------------------------------------";
    log(1, "%s", rule);
    int count = 0;
    char** paths = stosFindFilesByExtension(plugInPath, formats ? "APF;" : "AP;", &count);
    for (int i = 0; i < count; ++i) {
        const char* file = paths[i];
        auto* mod = new CstDynamicModule;
        if (mod->Load(file) != 0) {
            appmsg("ERROR> CANNOT LOAD %s", file);
            delete mod;
            continue;
        }
        auto entry = reinterpret_cast<stxAudioPlugInEntry>(
            mod->GetFunc(formats ? kstxAudioFormatEntryName : kstxAudioDeviceEntryName));
        if (!entry) {
            appmsg("ERROR> CANNOT LOAD %s PASS1", file);
            delete mod;
            continue;
        }
        // Ownership of mod changes here. Until the object exists a failure must delete mod by
        // hand; afterwards deleting p does it, and deleting both would free the module twice.
        CstxAudioPlugInBase* p = formats ? static_cast<CstxAudioPlugInBase*>(new (std::nothrow)
                                                                                 CstxAudioFileFormatPlugIn(this, mod, entry, file))
                                         : new (std::nothrow) CstxAudioPlugIn(this, mod, entry, file);
        if (!p) {
            appmsg("ERROR> CANNOT LOAD %s PASS2", file);
            delete mod;
            continue;
        }
        // The conditional chain runs the steps in order and stops at the first failure: identity,
        // then name, then the device handle or the format list. A plug-in refused at PASS3 is
        // therefore never asked for its name.
        const char* failed = p->Validate() != 0       ? "PASS3"
                             : p->RetrieveName() != 0 ? "PASS4"
                             : (formats ? static_cast<CstxAudioFileFormatPlugIn*>(p)->RetreiveFormatManagers()
                                        : static_cast<CstxAudioPlugIn*>(p)->Create()) != 0
                                 ? "PASS5"
                                 : nullptr;
        if (failed) {
            appmsg("ERROR> CANNOT LOAD %s %s", file, failed);
            delete p;  // frees the module
            continue;
        }
        appmsg("OK> LOAD %s", file);
        if (formats)
            formatPlugIns.push_back(static_cast<CstxAudioFileFormatPlugIn*>(p));
        else
            plugIns.push_back(static_cast<CstxAudioPlugIn*>(p));
    }
    // file points into this list, so it can be released only after the loop. The plug-in objects
    // keep their own copies of the path.
    std::free(paths);
    log(2, "%s", rule);
}

int CstxAudioInstance::Create(void* win, const char* folderFormat, ...)
{
    va_list ap;
    va_start(ap, folderFormat);
    // A null format or a formatting error leaves an empty folder path; otherwise an overlong path
    // is cut to the size of plugInPath.
    if (!folderFormat || std::vsnprintf(plugInPath, sizeof plugInPath, folderFormat, ap) < 0)
        plugInPath[0] = 0;
    va_end(ap);
    log(1, "Create(%p,%s)", win, plugInPath);
    log("Create() / mPlugInPath=[%s]", plugInPath);
    window = win;
    log("Create() / LoadPlugIns()");
    loadPlugIns(false);
    log("Create() / LoadFileFormatPlugIns()");
    loadPlugIns(true);
    log("Create() / Start Streaming...");
    // The queue must stand before the worker starts, as streamStep reads it. If the allocation
    // fails the capacity stays 0 and afstAddQueue drops its requests.
    queueMutex.Lock();
    std::free(queue);
    queue = static_cast<estxAUDIO_STREAM_REQUEST*>(std::calloc(kstxAudioQueueSize, sizeof *queue));
    queueCapacity = queue ? kstxAudioQueueSize : 0;
    queueCount = 0;
    queueMutex.Unlock();
    worker.Create(0, 1000, nullptr);
    // The callback finds this instance through owner and returns without work while it is null, so
    // owner is set before StartWorker.
    worker.owner = this;
    worker.StartWorker(CstxAudioFile_Stream_stxSemaphoreCallBack, 0xFFFFFFFFu, 0);
    log(2, "Create(%p,%s)", win, plugInPath);
    return 0;
}

int CstxAudioInstance::Destroy()
{
    // The worker goes first: streamStep calls into files, and through them into the plug-ins that
    // are unloaded next.
    worker.StopWorker();
    worker.Destroy();
    for (auto* p : plugIns) {
        p->Release();
        delete p;
    }
    plugIns.clear();
    for (auto* p : formatPlugIns) {
        p->Release();
        delete p;
    }
    formatPlugIns.clear();
    queueMutex.Lock();
    std::free(queue);
    queue = nullptr;
    queueCount = queueCapacity = 0;
    // Only the pointers are dropped here; the file objects are not deleted. They refer to managers
    // freed above, so files should go through DeleteAudioFile before the instance is destroyed.
    files.clear();
    queueMutex.Unlock();
    return 0;
}

CstxAudioPlugIn* CstxAudioInstance::GetPlugIn(int i) const
{
    return i >= 0 && static_cast<size_t>(i) < plugIns.size() ? plugIns[static_cast<size_t>(i)] : nullptr;
}

CstxAudioPlugIn* CstxAudioInstance::FindPlugInByName(char* plugInName) const
{
    for (auto* p : plugIns)
        if (plugInName && std::strcmp(p->name, plugInName) == 0)
            return p;
    return nullptr;
}

CstxAudioDevice* CstxAudioInstance::FindDeviceByName(char* plugInName, char* deviceName) const
{
    CstxAudioPlugIn* p = FindPlugInByName(plugInName);
    return p ? p->FindDeviceByName(deviceName) : nullptr;
}

// Lists the devices of each plug-in anew until one reports the default, so earlier device pointers
// of the plug-ins visited become invalid. A plug-in that cannot list its devices is passed over.
CstxAudioDevice* CstxAudioInstance::GetWindowsDefaultDevice()
{
    for (auto* p : plugIns) {
        if (p->RetrieveDevices() != 0)
            continue;
        for (auto* d : p->devices)
            if (d->IsWindowsDefault())
                return d;
    }
    return nullptr;
}

CstxAudioFileFormatPlugIn* CstxAudioInstance::GetFileFormatPlugIn(int i) const
{
    return i >= 0 && static_cast<size_t>(i) < formatPlugIns.size() ? formatPlugIns[static_cast<size_t>(i)] : nullptr;
}

CstxAudioFileFormatPlugIn* CstxAudioInstance::FindFileFormatPlugInByName(char* plugInName) const
{
    for (auto* p : formatPlugIns)
        if (plugInName && std::strcmp(p->name, plugInName) == 0)
            return p;
    return nullptr;
}

CstxAudioFileFormatManager* CstxAudioInstance::GetFormatManagerByExt(char* ext, estxAUDIO_FORMAT_EXT** entry) const
{
    for (auto* p : formatPlugIns)
        if (CstxAudioFileFormatManager* m = p->GetFormatManagerByExt(ext, entry))
            return m;
    return nullptr;
}

CstxAudioFileFormatManager* CstxAudioInstance::GetFormatManagerByFileName(char* filePath, estxAUDIO_FORMAT_EXT** entry) const
{
    char ext[32];
    stGetFileExtension(ext, filePath);
    return ext[0] ? GetFormatManagerByExt(ext, entry) : nullptr;
}

// Returns null when no manager knows the extension (PASS1), the plug-in cannot open the path
// (PASS2) or the header is unusable (PASS3). On success the caller owns the file and gives it back
// with DeleteAudioFile.
CstxAudioFile* CstxAudioInstance::OpenAudioFile(char* filePath, int attach)
{
    log(1, "OpenAudioFile(%s)", filePath ? filePath : "");
    estxAUDIO_FORMAT_EXT* entry = nullptr;
    CstxAudioFileFormatManager* m = filePath ? GetFormatManagerByFileName(filePath, &entry) : nullptr;
    if (!m) {
        log(3, "OpenAudioFile(%s) : PASS1", filePath ? filePath : "");
        return nullptr;
    }
    auto rec = std::make_unique<estxAUDIO_OPEN>();
    std::memset(rec.get(), 0, sizeof *rec);
    rec->ext = *entry;
    toWide(rec->path, 512, filePath);
    void* handle = nullptr;
    if (!m->plugIn->entry || m->plugIn->CallFunc(kstxAPF_OPEN, 0, 0, 0, 0, &handle, rec.get(), nullptr, nullptr) != 0) {
        log(3, "OpenAudioFile(%s) : PASS2", filePath);
        return nullptr;
    }
    if (rec->channels == 0 || rec->bits == 0 || rec->sampleCount <= 0) {
        // No CstxAudioFile owns the handle yet, so it is closed here or it would stay open in the
        // plug-in.
        m->plugIn->CallFunc(kstxAPF_CLOSE, 0, 0, 0, 0, handle, nullptr, nullptr, nullptr);
        log(3, "OpenAudioFile(%s) : PASS3", filePath);
        return nullptr;
    }
    auto* f = new CstxAudioFile(m, handle);
    f->sampleRate = rec->sampleRate;
    f->channels = rec->channels;
    f->bits = rec->bits;
    f->sampleCount = rec->sampleCount;
    f->readBlock = rec->readBlock;
    // The division is done in double and narrowed last; 441000 samples at 44100 give 10.0 seconds.
    // A rate of 0 gives 0 instead of a division by zero.
    f->duration = rec->sampleRate ? static_cast<float>(static_cast<double>(rec->sampleCount) / rec->sampleRate) : 0.0f;
    copyName(f->path, sizeof f->path, filePath);
    stGetFileNameFromPath(f->fileName, f->path);
    f->Seek64(0, 0);
    log("       OpenAudioFile(%s) OK> %lld Samples / %d Samples/sec / %.6f [s]", filePath,
        static_cast<long long>(f->sampleCount), f->sampleRate, f->duration);
    // Attaching also sets the file's instance, which stAddQueue needs to reach the queue. A file
    // left unattached gets no blocks loaded by the worker.
    if (attach) {
        AttachAudioFile(f);
        log("       OpenAudioFile(%s) OK> %p / ATTACHED TO INSTANCE", filePath, static_cast<void*>(f));
    }
    log(2, "OpenAudioFile(%s) OK> %p (sample count = %lld x %d channels / %d bits / Freq=%d / %.4f [seg])", filePath,
        static_cast<void*>(f), static_cast<long long>(f->sampleCount), f->channels, f->bits, f->sampleRate, f->duration);
    return f;
}

int CstxAudioInstance::DeleteAudioFile(CstxAudioFile* f)
{
    if (!f)
        return kFail;
    DetachAudioFile(f);
    // The worker may hold the file's pointer in a request or a load.
    afstForgetFile(f);
    f->StopStreaming();
    // Close is called again by the destructor and then finds neither buffers nor a handle, so the
    // repeat does nothing.
    f->Close();
    delete f;
    return 0;
}

int CstxAudioInstance::AttachAudioFile(CstxAudioFile* f)
{
    if (!f)
        return kFail;
    queueMutex.Lock();
    // A file attached twice is still listed once, so a single detach removes it.
    if (std::find(files.begin(), files.end(), f) == files.end())
        files.push_back(f);
    f->instance = this;
    queueMutex.Unlock();
    return 0;
}

int CstxAudioInstance::DetachAudioFile(CstxAudioFile* f)
{
    if (!f)
        return kFail;
    queueMutex.Lock();
    auto it = std::find(files.begin(), files.end(), f);
    const bool found = it != files.end();
    if (found)
        files.erase(it);
    queueMutex.Unlock();
    return found ? 0 : kFail;
}

int CstxAudioInstance::GetAudioFileIndex(CstxAudioFile* f)
{
    queueMutex.Lock();
    auto it = std::find(files.begin(), files.end(), f);
    int i = it == files.end() ? -1 : static_cast<int>(it - files.begin());
    queueMutex.Unlock();
    return i;
}

// Returns 0 even if the queue is full and the request is dropped. CstxAudio::iProcess asks again
// in a later cycle while the block is missing, so a lost request delays the load but does not
// cancel it.
int CstxAudioInstance::afstAddQueue(CstxAudioFile* f, uint32_t position)
{
    queueMutex.Lock();
    const bool room = queue && queueCount < queueCapacity;
    if (room)
        queue[queueCount++] = estxAUDIO_STREAM_REQUEST{position, f};
    queueMutex.Unlock();
    // One release per stored request, because streamStep takes one request per call.
    if (room)
        worker.Release(1);
    return 0;
}

int CstxAudioInstance::GetQueueCount()
{
    queueMutex.Lock();
    int n = queueCount;
    queueMutex.Unlock();
    return n;
}

// When this returns, the queue holds no request for f and the worker is not loading it. The caller
// must not hold queueMutex, since the worker needs that lock to clear loading_, and must not be
// the worker itself in the middle of a load.
void CstxAudioInstance::afstForgetFile(CstxAudioFile* f)
{
    for (;;) {
        queueMutex.Lock();
        // Closes the gaps in place and keeps the order: A, f, B, f becomes A, B with kept = 2. It
        // is repeated after each wait, because new requests for f may have arrived meanwhile.
        int kept = 0;
        for (int i = 0; i < queueCount; ++i)
            if (queue[i].file != f)
                queue[kept++] = queue[i];
        queueCount = kept;
        const bool busy = loading_ == f;
        queueMutex.Unlock();
        if (!busy)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

int CstxAudioInstance::CstxAudioFile_Stream_stxSemaphoreCallBack(CstxSemaphore* sem, uint32_t code, uint32_t, uint32_t)
{
    if (code != kCstxSemaphore_RELEASED || !sem || !sem->owner)
        return 0;
    static_cast<CstxAudioInstance*>(sem->owner)->streamStep();
    return 0;
}

// Serves the oldest request. The lock order is queueMutex first and the file's mutex inside it, so
// code that holds a file's mutex must not wait for queueMutex.
void CstxAudioInstance::streamStep()
{
    queueMutex.Lock();
    if (queueCount <= 0) {
        queueMutex.Unlock();
        return;
    }
    const estxAUDIO_STREAM_REQUEST r = queue[0];
    std::memmove(queue, queue + 1, sizeof *queue * static_cast<size_t>(queueCount - 1));
    --queueCount;
    if (!r.file) {
        queueMutex.Unlock();
        return;
    }
    // The block may have been loaded or started since it was queued; loading it again would waste
    // a buffer.
    if (r.file->stGetByPosSys(r.position)) {
        queueMutex.Unlock();
        return;
    }
    // The buffer is picked and loading_ set under one hold of queueMutex. Otherwise afstForgetFile
    // could run in between, see no load and let the file's buffers be freed.
    estxAUDIO_ST_BUFFER* b = r.file->stPickLocked(r.position);
    if (b)
        loading_ = r.file;
    queueMutex.Unlock();
    if (!b) {
        log(4, "NOT FOUND %d", static_cast<int>(r.position));
        return;
    }
    // The read runs without queueMutex, so a slow file does not hold up an audio cycle that is
    // adding a request.
    r.file->stLoad(b);
    queueMutex.Lock();
    loading_ = nullptr;
    queueMutex.Unlock();
}

// samples counts per channel: 88200 samples take 352800 bytes for each channel. The result has a
// null owner from calloc, which marks it for FreeMem as the holder of the sample arrays.
estxAUDIO_MEM* CstxAudioInstance::AllocMem(uint16_t channels, uint32_t samples)
{
    if (channels == 0)
        return nullptr;
    const size_t bytes = offsetof(estxAUDIO_MEM, ch) + sizeof(float*) * channels;
    auto* m = static_cast<estxAUDIO_MEM*>(std::calloc(1, bytes));
    if (!m)
        return nullptr;
    m->channels = channels;
    m->capacity = samples;
    for (uint16_t c = 0; c < channels; ++c) {
        m->ch[c] = static_cast<float*>(stVirtualAlloc(static_cast<size_t>(samples) * sizeof(float)));
        if (!m->ch[c]) {
            FreeMem(m);
            return nullptr;
        }
    }
    return m;
}

// Makes a second record with its own channel pointers to the same samples. A reader can move those
// pointers forward while src keeps the true starts; src must outlive the view's use.
estxAUDIO_MEM* CstxAudioInstance::AllocRefMem(estxAUDIO_MEM* src)
{
    if (!src)
        return nullptr;
    const size_t bytes = offsetof(estxAUDIO_MEM, ch) + sizeof(float*) * src->channels;
    auto* m = static_cast<estxAUDIO_MEM*>(std::malloc(bytes));
    if (!m)
        return nullptr;
    std::memcpy(m, src, bytes);
    m->owner = src;
    return m;
}

void CstxAudioInstance::FreeMem(estxAUDIO_MEM* m)
{
    if (!m)
        return;
    // A view, known by its owner, frees only its own record. Freeing its channels as well would
    // release the source's samples, and its pointers may have been moved.
    if (!m->owner)
        for (uint16_t c = 0; c < m->channels; ++c)
            stVirtualFree(m->ch[c]);
    std::free(m);
}
