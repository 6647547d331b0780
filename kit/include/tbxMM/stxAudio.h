// The audio engine: plug-in modules for devices and file formats, devices
// with physical channels and sixteen mix buses, sound files loaded whole or
// streamed, and the sounds that mix them in the devices' real-time cycle.
//
// Locks: the instance's queue mutex (streaming requests and buffer picks)
// is taken before a file's buffer mutex, never the other way round; a
// device's mutex guards attach and detach only. The real-time cycle takes
// no lock that another thread may hold for long.
#pragma once
#include "tbx.h"
#include "tbx_64/CstDynamicModule.h"
#include "tbx_64/CstMutex.h"
#include "tbx_64/CstxSemaphore.h"
#include "tbxMM/stxAudioPlugIn.h"
#include "tbxMM/tbxMM_api.h"

#include <atomic>
#include <cstdint>
#include <vector>

// Forward declarations, needed because these classes point at each other: an instance lists files
// and each file points back to its instance.
class CstxAudioInstance;
class CstxAudioDevice;
class CstxAudioChannel;
class CstxAudioFile;
class CstxAudio;

inline constexpr int kstxAudioQueueSize = 1024;
inline constexpr int kstxAudioRampSamples = 441000;
inline constexpr int kstxAudioBusSamples = 88200;
inline constexpr int kstxAudioLogicalChannels = 16;
// Sizes the array inside CstxAudioFile, so changing it alters the layout of an exported class:
// every module built against this header must then be rebuilt.
inline constexpr int kstxAudioMaxStreamBuffers = 16;
// Fades count samples at this rate whatever the device runs at.
inline constexpr double kstxAudioFadeRate = 44100.0;

// Holds a bare file pointer that does not keep the file alive. A file must therefore leave the
// queue through afstForgetFile before it is destroyed.
struct estxAUDIO_STREAM_REQUEST {
    uint32_t position;
    CstxAudioFile* file;
};
// 4 bytes of position, 4 of padding and an 8-byte pointer make 16. With 32-bit pointers the sum
// would be 8 and the build would stop here.
static_assert(sizeof(estxAUDIO_STREAM_REQUEST) == 16);

// Common part of both plug-in kinds: a loaded module and the single entry function through which
// messages pass. Copying is deleted because two objects would otherwise own one module.
class TBXMM_API CstxAudioPlugInBase : public tbx {
public:
    CstxAudioPlugInBase(CstxAudioInstance* inst, CstDynamicModule* module, stxAudioPlugInEntry entry, const char* path);
    ~CstxAudioPlugInBase();
    CstxAudioPlugInBase(const CstxAudioPlugInBase&) = delete;
    CstxAudioPlugInBase& operator=(const CstxAudioPlugInBase&) = delete;

    // Takes the same nine arguments in the same order as stxAudioPlugInEntry; `msg` is one of the
    // kstxAP_ or kstxAPF_ values, which decides what the other eight mean.
    int CallFunc(uint32_t msg, uint32_t a, uint32_t b, uint32_t c, uint32_t d, void* p1, void* p2, void* p3, void* p4);
    int Validate();
    int RetrieveName();
    // Overridden by both plug-in kinds. A call made from the base destructor reaches this version
    // and not the override, because the derived part is already gone by then.
    virtual int Release();

    CstxAudioInstance* instance;
    CstDynamicModule* module;  // owned
    // Points into the code of `module`, so it must not be called once that module has been
    // unloaded.
    stxAudioPlugInEntry entry;
    char path[260];
    char fileName[260];
    char name[kstxAudioNameSize];
};

class TBXMM_API CstxAudioPlugIn : public CstxAudioPlugInBase {
public:
    CstxAudioPlugIn(CstxAudioInstance* inst, CstDynamicModule* module, stxAudioPlugInEntry entry, const char* path);
    // Runs before the base destructor, while `module` and `entry` still exist. Teardown of the
    // devices that needs the plug-in's code has to be finished by the end of this step.
    ~CstxAudioPlugIn();

    int Create();
    int Destroy();
    int Release() override;
    int RetrieveDevices();
    int GetDeviceCount() const { return static_cast<int>(devices.size()); }
    CstxAudioDevice* GetDevice(int i) const;
    // The name parameter is a non-const char*, so a string literal cannot be passed; callers need
    // a writable array. The same holds for the other lookups by name, extension or path.
    CstxAudioDevice* FindDeviceByName(char* deviceName) const;
    void ReleaseDevices();

    void* handle;
    int32_t created;
    std::vector<CstxAudioDevice*> devices;  // owned
};

class TBXMM_API CstxAudioFileFormatManager : public tbx {
public:
    CstxAudioFileFormatManager(class CstxAudioFileFormatPlugIn* plugIn, const char* name, const char* description,
                               int extCount, const estxAUDIO_FORMAT_EXT* entries);
    ~CstxAudioFileFormatManager();
    CstxAudioFileFormatManager(const CstxAudioFileFormatManager&) = delete;
    CstxAudioFileFormatManager& operator=(const CstxAudioFileFormatManager&) = delete;

    // The entry equal to `ext` without case, or null.
    estxAUDIO_FORMAT_EXT* FindExt(const char* ext) const;

    // Back pointer, not owned: the plug-in owns its managers. A file reaches its plug-in along
    // this link, from file to manager to plug-in.
    CstxAudioFileFormatPlugIn* plugIn;
    char name[32];
    char description[256];
    estxAUDIO_FORMAT_EXT* entries;
    int32_t extCount;
};

class TBXMM_API CstxAudioFileFormatPlugIn : public CstxAudioPlugInBase {
public:
    CstxAudioFileFormatPlugIn(CstxAudioInstance* inst, CstDynamicModule* module, stxAudioPlugInEntry entry,
                              const char* path);
    ~CstxAudioFileFormatPlugIn();

    int RetreiveFormatManagers();
    // `managers` owns its entries, so a manager handed over here must not also be deleted by the
    // caller.
    CstxAudioFileFormatManager* AddFormatManager(CstxAudioFileFormatManager* m);
    int GetFormatManagerCount() const { return static_cast<int>(managers.size()); }
    CstxAudioFileFormatManager* GetFormatManager(int i) const;
    // Two results: the manager is returned and the matching extension record comes back through
    // `entry`. estxAUDIO_OPEN has a field of that record type for the open message.
    CstxAudioFileFormatManager* GetFormatManagerByExt(char* ext, estxAUDIO_FORMAT_EXT** entry) const;
    void ReleaseFormatManagers();
    int Release() override;

    std::vector<CstxAudioFileFormatManager*> managers;  // owned
};

using stxAudioUserCallBack = int (*)(CstxAudioInstance*, CstxAudioDevice*, CstxAudioChannel*, float*, uint32_t);

// Root of the ownership tree: it owns the plug-ins, device plug-ins own their devices, and devices
// own their channels. Files are only listed, so they need their own deletion. Streaming requests
// from its files meet in one queue, which the worker semaphore's callback serves.
class TBXMM_API CstxAudioInstance : public tbx {
public:
    CstxAudioInstance();
    ~CstxAudioInstance();
    CstxAudioInstance(const CstxAudioInstance&) = delete;
    CstxAudioInstance& operator=(const CstxAudioInstance&) = delete;

    // The attribute counts the hidden `this` as argument 1, which makes the format number 3 and
    // its first value number 4. The folder is a printf format, so a literal percent sign in a path
    // must be doubled.
    int Create(void* window, const char* folderFormat, ...) __attribute__((format(printf, 3, 4)));
    int Destroy();

    int GetPlugInCount() const { return static_cast<int>(plugIns.size()); }
    CstxAudioPlugIn* GetPlugIn(int i) const;
    CstxAudioPlugIn* FindPlugInByName(char* plugInName) const;
    CstxAudioDevice* FindDeviceByName(char* plugInName, char* deviceName) const;
    CstxAudioDevice* GetWindowsDefaultDevice();
    int GetFileFormatPlugInCount() const { return static_cast<int>(formatPlugIns.size()); }
    CstxAudioFileFormatPlugIn* GetFileFormatPlugIn(int i) const;
    CstxAudioFileFormatPlugIn* FindFileFormatPlugInByName(char* plugInName) const;
    CstxAudioFileFormatManager* GetFormatManagerByExt(char* ext, estxAUDIO_FORMAT_EXT** entry) const;
    CstxAudioFileFormatManager* GetFormatManagerByFileName(char* filePath, estxAUDIO_FORMAT_EXT** entry) const;

    CstxAudioFile* OpenAudioFile(char* filePath, int attach);
    int DeleteAudioFile(CstxAudioFile* file);
    int AttachAudioFile(CstxAudioFile* file);
    int DetachAudioFile(CstxAudioFile* file);
    int GetAudioFileIndex(CstxAudioFile* file);

    int afstAddQueue(CstxAudioFile* file, uint32_t position);
    // Drops the file's waiting requests and waits for a load of it that is
    // in progress; afterwards the worker holds no pointer to the file.
    void afstForgetFile(CstxAudioFile* file);
    int GetQueueCount();
    // Static, so it can be passed as a plain function pointer. It has no `this` and must find the
    // instance through its arguments.
    static int CstxAudioFile_Stream_stxSemaphoreCallBack(CstxSemaphore* sem, uint32_t code, uint32_t a, uint32_t b);

    // Static: files and sounds use them whether attached to an instance or not.
    static estxAUDIO_MEM* AllocMem(uint16_t channels, uint32_t samples);
    // Makes a record that borrows the buffers of `m`, marked by a non-null `owner`. The borrowed
    // pointers are good only as long as the owner's buffers, so the reference must go first.
    static estxAUDIO_MEM* AllocRefMem(estxAUDIO_MEM* m);
    static void FreeMem(estxAUDIO_MEM* m);
    void SetUserCallBack(stxAudioUserCallBack cb) { userCallBack = cb; }

    char plugInPath[360];
    void* window;
    std::vector<CstxAudioPlugIn*> plugIns;                  // owned
    std::vector<CstxAudioFileFormatPlugIn*> formatPlugIns;  // owned
    std::vector<CstxAudioFile*> files;                      // not owned; guarded by queueMutex
    estxAUDIO_STREAM_REQUEST* queue;                        // guarded by queueMutex
    int32_t queueCount;
    int32_t queueCapacity;
    CstMutex queueMutex;
    CstxSemaphore worker;
    stxAudioUserCallBack userCallBack;

private:
    void loadPlugIns(bool formats);
    void streamStep();
    // A request being loaded is no longer protected by clearing the queue. This field lets
    // afstForgetFile see that load and wait for it before the file goes away.
    CstxAudioFile* loading_ = nullptr;  // the file the worker is loading; guarded by queueMutex
};

// Serves both as a device's physical channel and as a mix bus, told apart by `logical`. Each
// buffer takes it through OnEnter, OnProcess and OnLeave in that order, and `state` records the
// step reached.
class TBXMM_API CstxAudioChannel : public tbx {
public:
    CstxAudioChannel();
    ~CstxAudioChannel();
    CstxAudioChannel(const CstxAudioChannel&) = delete;
    CstxAudioChannel& operator=(const CstxAudioChannel&) = delete;

    int SetMainVolume(float v);
    float GetMainVolume() const { return mainVolume; }
    // Stores the number as given, and IsEnabled returns it unchanged: after Enable(5) it returns
    // 5. Test the result against zero, not against 1.
    void Enable(int on) { enabled = on; }
    int IsEnabled() const { return enabled; }
    // Only raises a flag. The counters still hold their old values when this returns, so a caller
    // must not expect zeros at once.
    void ResetPerCycleTimeCounters() { resetTimes = 1; }
    int OnEnter(float* samples, uint32_t count);
    int OnProcess();
    int OnLeave();

    CstxAudioDevice* device;
    int32_t index;
    int32_t isInput;
    int32_t value1;
    int32_t value2;
    char name[256];
    int32_t logical;
    int32_t mute;
    int32_t state;  // 0 new, 1 entered, 2 processed, 3 left
    uint32_t routeMask;
    float* buffer;
    uint32_t count;
    float mainVolume;
    float peak;
    int32_t enabled;
    double lastEnter;
    double rate;
    // Eight slots, so an index into them must stay within 0 to 7.
    double rates[8];
    int32_t rateIndex;
    double averageRate;
    double processTime, processMin, processMax;
    uint64_t cycles;
    int32_t resetTimes;

private:
    void mixBuses();
};

// Joins two sides: control threads attach sounds, set volumes and request fades, while the
// plug-in's real-time thread enters through AudioPlugInCallBack. What passes between them goes
// through atomics and the published sound list, so the cycle need not wait for `mutex`.
class TBXMM_API CstxAudioDevice : public tbx {
public:
    CstxAudioDevice(CstxAudioPlugIn* plugIn, int index);
    ~CstxAudioDevice();
    CstxAudioDevice(const CstxAudioDevice&) = delete;
    CstxAudioDevice& operator=(const CstxAudioDevice&) = delete;

    void ResetData();
    int Create();
    int Destroy();
    int Start();
    int Stop();

    CstxAudioChannel* AddPhysicalChannel(int chIndex, int input, int v1, int v2, char* chName);
    void DeletePhysicalChannels();
    // Inputs and outputs are numbered separately: input 0 and output 0 are different channels,
    // kept in different vectors.
    CstxAudioChannel* GetPhysicalInputChannel(int i) const;
    CstxAudioChannel* GetPhysicalOutputChannel(int i) const;
    int GetPhysicalInputChannelCount() const { return static_cast<int>(physIn.size()); }
    int GetPhysicalOutputChannelCount() const { return static_cast<int>(physOut.size()); }
    CstxAudioChannel* AddLogicalChannel(int chIndex, int input);
    void DeleteLogicalChannels();
    CstxAudioChannel* GetLogicalInputChannel(int i) const;
    CstxAudioChannel* GetLogicalOutputChannel(int i) const;
    int GetLogicalInputChannelCount() const { return static_cast<int>(logIn.size()); }
    int GetLogicalOutputChannelCount() const { return static_cast<int>(logOut.size()); }

    int AttachAudio(CstxAudio* sound);
    int DetachAudio(CstxAudio* sound);
    // The index can go stale at the next attach or detach. Hold LockAudio across the search and
    // the use of its result.
    int FindAudioIndexByPointer(CstxAudio* sound);
    // Holds off attach and detach on other threads but does not stop the real-time cycle. Each
    // call needs a matching UnLockAudio.
    void LockAudio() { mutex.Lock(); }
    void UnLockAudio() { mutex.Unlock(); }

    int SetMainOutputVolume(float v);
    // The length counts samples at kstxAudioFadeRate, not at the device's rate. A fade of 2
    // seconds is 88200 samples, which a device running at 48000 Hz plays in 88200 / 48000 = 1.8375
    // seconds.
    int FadeVolumeTo(float to, float seconds);
    int FadeVolumeFromTo(float from, float to, float seconds);
    int configLoadFromFile(char* filePath);
    int configSaveToFile(char* filePath);
    int configInit();
    int IsWindowsDefault() const;

    int AudioPlugInCallBack(int input, int channel, float* samples, uint32_t count);
    // Matches stxAudioDeviceCallBack, which a member function cannot, since that has a hidden
    // `this`. The device arrives as the untyped first argument instead.
    static int _AudioPlugInCallBack(void* device, int input, int channel, float* samples, uint32_t count);

    // The sounds a cycle walks: an immutable list published whole, so that
    // attach and detach never change what a running cycle reads.
    struct SoundList {
        // The number of sounds in `items`, not the declared array size. A walk must stop at this
        // count.
        int count;
        // Declared with one element but followed by the rest in the same allocation. With 8-byte
        // pointers, three sounds need 8 + 3 × 8 = 32 bytes, while sizeof gives only 16.
        CstxAudio* items[1];
    };
    // The list of the callback running on the calling thread.
    static const SoundList* cycleSounds();

    CstxAudioPlugIn* plugIn;
    int32_t deviceIndex;
    char deviceName[256];
    char modelName[256];
    char deviceId[256];
    int32_t created;
    int32_t started;
    void* handle;
    std::vector<CstxAudioChannel*> physIn, physOut, logIn, logOut;  // owned
    CstMutex mutex;  // guards attach and detach
    std::atomic<float> mainOutputVolume;
    std::atomic<int32_t> deviceMute;
    // Not owned: the channels belong to the vectors above. Deleting a channel that is named here
    // would leave the pointer dangling.
    std::atomic<CstxAudioChannel*> soloPhysical;
    std::atomic<CstxAudioChannel*> soloLogical;
    float currentVolume;
    float fadeFrom, fadeTo;
    int32_t fadeLength, fadeRemaining;
    // The cmd fields below are plain, so they must be written before this is set. A cycle that
    // sees 1 or 2 can then read a complete command.
    std::atomic<int32_t> fadeCommand;  // 0 none, 1 to, 2 from-to
    float cmdFrom, cmdTo;
    int32_t cmdLength;
    float* ramp;
    float peak;
    char configPath[260];

private:
    void buildRamp(uint32_t count);
    // Must be paired with leaveList on every path out of a callback; a reader left counted would
    // keep a later publish waiting without end.
    void enterList();
    // Has to count down the same slot that enterList counted up, even if the epoch has moved on in
    // between. Using the current parity instead would upset both counts.
    void leaveList();
    // The previous list may be freed only after the wait, since a callback that entered earlier
    // can still be walking it.
    void publish(SoundList* next);
    std::atomic<SoundList*> sounds_{nullptr};
    // Callbacks count themselves in under the epoch's parity; a publish
    // moves the epoch on and waits only for those counted before it.
    std::atomic<uint32_t> epoch_{0};
    // Indexed by the epoch's lowest bit. A callback entering at epoch 6 counts in slot 0; a
    // publish moves to 7, newcomers count in slot 1, and the publish waits for slot 0 to reach 0.
    // With a single counter, a steady flow of new callbacks could hold up that wait.
    std::atomic<int> readers_[2] = {0, 0};
    std::atomic<bool> oversizeLogged_{false};
};

struct estxAUDIO_ST_BUFFER {
    estxAUDIO_MEM* mem;
    uint32_t start;
    // The value -1 matches no real block number, so a buffer whose samples are being replaced
    // cannot be mistaken for the one it held before.
    int32_t block;  // -1 while loading or empty
    int32_t valid;
    uint32_t flags;  // bit 0 loading, bit 1 ready, bit 2 pinned
    int32_t number;
    double seekTime;
    double readTime;
    double loadTime;
};
// Separate bits that may be combined: a ready and pinned buffer has flags 2 + 4 = 6. Test them
// with a mask, not with equality.
inline constexpr uint32_t kstxAudioBufLoading = 1;
inline constexpr uint32_t kstxAudioBufReady = 2;
inline constexpr uint32_t kstxAudioBufPinned = 4;

// Samples come from one of two places: `mem` after the whole file is loaded, or the rotating
// `buffers` while streaming. In streaming, a wanted position goes into the instance's queue, a
// free buffer is picked under the queue mutex, and stLoad fills it.
class TBXMM_API CstxAudioFile : public tbx {
public:
    CstxAudioFile(CstxAudioFileFormatManager* manager, void* handle);
    ~CstxAudioFile();
    CstxAudioFile(const CstxAudioFile&) = delete;
    CstxAudioFile& operator=(const CstxAudioFile&) = delete;

    int Close();
    int64_t Seek64(int64_t position, uint32_t origin);
    // An unsigned position is widened to a non-negative one, so -1 arrives as 4294967295. Backward
    // offsets and positions beyond 32 bits need Seek64.
    int64_t Seek(uint32_t position, uint32_t origin) { return Seek64(position, origin); }
    int Read(estxAUDIO_MEM* mem, uint32_t samples);
    int LoadAllIntoMem();
    // `buffers` must not exceed kstxAudioMaxStreamBuffers, the fixed size of the array holding
    // them.
    int StartStreaming(int buffers, int blockSamples);
    int StopStreaming();
    int stLoad(estxAUDIO_ST_BUFFER* buffer);
    estxAUDIO_ST_BUFFER* stGetByPos(uint32_t position);
    estxAUDIO_ST_BUFFER* stGetByPosSys(uint32_t position);
    int stAddQueue(uint32_t position);
    // Under the instance's queue mutex: the next free rotating buffer for
    // `position`, marked loading, or null.
    estxAUDIO_ST_BUFFER* stPickLocked(uint32_t position);
    // Returned as the base type, which is enough for CallFunc.
    CstxAudioPlugInBase* plugIn() const;

    CstxAudioInstance* instance;
    CstxAudioFileFormatManager* manager;
    // Meaningful only to the plug-in that opened the file, so it must be closed through that
    // plug-in while its module is still loaded.
    void* handle;
    uint32_t sampleRate;
    uint16_t channels;
    uint16_t bits;
    int64_t sampleCount;
    float duration;
    uint32_t readBlock;
    char path[260];
    char fileName[260];
    estxAUDIO_MEM* mem;  // whole-file memory, owned
    estxAUDIO_ST_BUFFER* buffers[kstxAudioMaxStreamBuffers];
    int32_t bufferCount;
    uint32_t blockSize;
    int32_t nextBuffer;
    CstMutex mutex;  // over the buffer records' state
};

struct estxAUDIO_CHINC {
    // Valid indexes are 0 to 255, the same range as kstxAudioMaxChannels allows.
    float gains[256];
    int32_t mute;
    float volume;
    float peak;
    uint32_t routeMask;
};

// One playing use of a file on a device. Control calls leave commands and atomics behind, and the
// device's cycle picks them up and mixes through iEnter, iProcess and iLeave. The position thus
// has to be changed by request and not by writing the cycle's own fields.
class TBXMM_API CstxAudio : public tbx {
public:
    explicit CstxAudio(CstxAudioInstance* inst);
    ~CstxAudio();
    CstxAudio(const CstxAudio&) = delete;
    CstxAudio& operator=(const CstxAudio&) = delete;

    int AttachToFile(CstxAudioFile* f);
    int AttachToDevice(CstxAudioDevice* d);
    int AllocChInc(int count);
    void FreeChInc();

    int Play(int loop);
    int PlayWithFadeIn(int loop, double seconds);
    int Pause(int on);
    int Stop();
    int FadeAndStop(double seconds);
    int SetPos(uint32_t sample);
    // Above 256 seconds neighbouring float values lie 1/32768 second apart, more than one sample
    // at 44100 Hz. Use SetPos where the exact sample matters.
    int SetPosByTime(float seconds);
    // Playing and paused are independent bits: with flags at 3 both this and IsPaused return 1. To
    // learn whether sound is advancing, check both.
    int IsPlaying() const { return (flags.load() & 1) != 0; }
    int IsPaused() const { return (flags.load() & 2) != 0; }
    double GetTickCount() const;
    double GetLenghtTime() const;
    int SetMainVolume(float v);
    float GetMainVolume() const { return mainVolume; }

    int iEnter(CstxAudioDevice* d, int count);
    int iProcess(CstxAudioDevice* d, CstxAudioChannel* bus, float* samples, uint32_t count);
    int iLeave(CstxAudioDevice* d);

    static CstxAudio* LoadFromFile(CstxAudioInstance* inst, CstxAudioDevice* d, char* filePath, int loadAll);

    CstxAudioInstance* instance;
    CstxAudioDevice* device;
    CstxAudioFile* file;
    estxAUDIO_MEM* view;
    estxAUDIO_CHINC* chInc;
    int32_t chIncCount;
    uint32_t sampleRate;
    uint16_t channels;
    int64_t sampleCount;
    float duration;
    // 32 bits wide although sampleCount has 64. At 44100 Hz it reaches 4294967295 samples, about
    // 27 hours.
    std::atomic<uint32_t> position;
    std::atomic<uint32_t> flags;  // bit 0 playing, 1 paused, 2 loop, 3 fading out
    struct Command {
        int32_t kind;
        uint32_t arg;
    };
    // Room for four waiting commands, so commandCount must stay within 0 to 4.
    Command commands[4];  // guarded by mutex
    int32_t commandCount;
    CstMutex mutex;
    int32_t endFlag;
    std::atomic<int32_t> fadeOutLength;
    int32_t fadeOutRemaining, fadeOutTotal;
    // Two separate atomics: each is read whole, but a reader can see a new value of one beside an
    // old value of the other.
    std::atomic<int32_t> fadeInRemaining, fadeInTotal;
    float regionStart, regionEnd;
    uint32_t regionStartSamples, regionEndSamples;
    int32_t entered;
    uint32_t cycleCount;
    uint32_t readPos1, readPos2;
    uint32_t segment1, segment2;
    uint32_t nextPosition;
    float* envelope;
    int32_t soundMute;
    int32_t soloChannel;
    float mainVolume;
    float lastPeak, cyclePeak;

private:
    int queue(int kind, uint32_t arg);
    void applyCommands();
};

// Keeps one sound together with the file it plays, for callers that need only load, play and stop.
// Copying is deleted because two copies would hold the same pointers.
class TBXMM_API CstxSimpleAudio : public tbx {
public:
    CstxSimpleAudio();
    ~CstxSimpleAudio();
    CstxSimpleAudio(const CstxSimpleAudio&) = delete;
    CstxSimpleAudio& operator=(const CstxSimpleAudio&) = delete;

    int Load(CstxAudioInstance* inst, CstxAudioDevice* d, char* filePath, int loadAll);
    int Destroy();
    int Play(int loop);
    int Stop();
    // The && binds before the ?:, so the result is 1 only when both pointers are set. A sound
    // without its file counts as not ready.
    int isReady() const { return sound && file ? 1 : 0; }

    CstxAudio* sound;
    CstxAudioFile* file;
    CstxAudioInstance* instance;
    CstxAudioDevice* device;
};

// The array parameter is really a pointer, so the compiler does not check its size; the caller
// must supply room for four ints.
TBXMM_API void stxAudioConvertSecondsToHMSMS(int out[4], double seconds);
TBXMM_API float stxAudioCalculateAmpFromBuffer(float* samples, int count);
