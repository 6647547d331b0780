// The audio engine's plug-in protocol: messages, records and the identity
// exchange shared by the engine and every device (.AP) and file-format
// (.APF) plug-in module. Wide texts are UTF-16 (char16_t).
#pragma once
#include <cstddef>
#include <cstdint>

// int entry(msg, a, b, c, d, p1, p2, p3, p4); 0 is success. Device
// plug-ins export it as "_EF", format plug-ins as "_stxAudioFileFormat".
using stxAudioPlugInEntry = int (*)(uint32_t msg, uint32_t a, uint32_t b, uint32_t c, uint32_t d, void* p1, void* p2,
                                    void* p3, void* p4);
// The real-time callback a device plug-in calls once per physical channel
// and buffer: output channel 0 first, the last output channel last.
using stxAudioDeviceCallBack = int (*)(void* device, int isInput, int channel, float* samples, uint32_t count);

inline constexpr char kstxAudioDeviceEntryName[] = "_EF";
inline constexpr char kstxAudioFormatEntryName[] = "_stxAudioFileFormat";

// Identity exchange (msg 1): the engine sends the two words, the plug-in
// answers the third in the first i32 of p1.
inline constexpr uint32_t kstxAudioIdentityA = 0x41787473;  // "stxA"
inline constexpr uint32_t kstxAudioIdentityB = 0x00010004;
inline constexpr uint32_t kstxAudioIdentityAnswer = 0x4F4B4150;

enum : uint32_t {
    kstxAP_IDENTITY = 1,
    kstxAP_NAME = 2,
    kstxAP_CREATE = 3,
    kstxAP_DESTROY = 4,
    kstxAP_LIST_DEVICES = 5,
    kstxAP_SET_WINDOW = 6,
    kstxAP_CREATE_DEVICE = 10,
    kstxAP_DESTROY_DEVICE = 11,
    kstxAP_START_DEVICE = 12,
    kstxAP_STOP_DEVICE = 13,
    kstxAPF_LIST_FORMATS = 100,
    kstxAPF_OPEN = 101,
    kstxAPF_CLOSE = 102,
    kstxAPF_SEEK = 110,
    kstxAPF_READ = 120,
};

inline constexpr int kstxAudioNameSize = 272;
inline constexpr int kstxAudioMaxDevices = 1024;
inline constexpr int kstxAudioMaxChannels = 256;
inline constexpr int kstxAudioMaxFormats = 256;
// An id beginning with this (without case) marks the system's default device.
inline constexpr char kstxAudioDefaultDeviceIdPrefix[] = "{00000000-0000";

struct estxAUDIO_DEVICE_LISTITEM {
    char name[256];
    char id[256];
};
static_assert(sizeof(estxAUDIO_DEVICE_LISTITEM) == 512);

struct estxAUDIO_CHANNEL_ENTRY {
    int32_t value1;
    int32_t value2;
    char name[256];
};
static_assert(sizeof(estxAUDIO_CHANNEL_ENTRY) == 264);

struct estxAUDIO_DEVICE_CREATE {
    void* device;
    stxAudioDeviceCallBack callback;
    uint8_t reserved16[4];
    uint32_t inputCount;
    uint32_t outputCount;
    estxAUDIO_CHANNEL_ENTRY inputs[kstxAudioMaxChannels];
    estxAUDIO_CHANNEL_ENTRY outputs[kstxAudioMaxChannels];
    char16_t modelName[258];
};
static_assert(sizeof(estxAUDIO_DEVICE_CREATE) == 135712);
static_assert(offsetof(estxAUDIO_DEVICE_CREATE, inputCount) == 20);
static_assert(offsetof(estxAUDIO_DEVICE_CREATE, inputs) == 28);
static_assert(offsetof(estxAUDIO_DEVICE_CREATE, outputs) == 67612);
static_assert(offsetof(estxAUDIO_DEVICE_CREATE, modelName) == 135196);

struct estxAUDIO_FORMAT_EXT {
    char ext[16];  // NUL-terminated; the bytes after the NUL are the plug-in's
};
static_assert(sizeof(estxAUDIO_FORMAT_EXT) == 16);

struct estxAUDIO_FORMAT {
    char name[32];
    char description[256];
    int32_t extCount;
    estxAUDIO_FORMAT_EXT ext[256];
};
static_assert(sizeof(estxAUDIO_FORMAT) == 4388);

struct estxAUDIO_OPEN {
    estxAUDIO_FORMAT_EXT ext;
    char16_t path[512];
    uint32_t sampleRate;
    uint16_t channels;
    uint16_t bits;
    int64_t sampleCount;
    uint8_t reserved1056[4];
    uint32_t readBlock;
};
static_assert(sizeof(estxAUDIO_OPEN) == 1064);
static_assert(offsetof(estxAUDIO_OPEN, sampleRate) == 1040);
static_assert(offsetof(estxAUDIO_OPEN, sampleCount) == 1048);
static_assert(offsetof(estxAUDIO_OPEN, readBlock) == 1060);

// Multi-channel sample memory: `channels` pointers follow the record.
struct estxAUDIO_MEM {
    uint16_t channels;
    int32_t valid;
    uint32_t capacity;
    estxAUDIO_MEM* owner;  // null: the buffers are this record's own
    float* ch[1];
};

struct estxAUDIO_READ {
    estxAUDIO_MEM* mem;
    uint32_t count;
};
static_assert(sizeof(estxAUDIO_READ) == 16);
