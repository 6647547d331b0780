// Stand-in plug-ins of the audio engine for tests. As a device plug-in it
// offers one device ("Double", the default) with TBX_AUDIO_DOUBLE_OUTPUTS
// outputs (2 when unset) and starts nothing: the tests drive the device's
// callback themselves. As a format plug-in it opens "*.DBL" files as 8
// channels of 2^30 silent samples. Built with AUDIO_DOUBLE_NO_ENTRY it
// exports nothing the engine looks for.
#include "tbxMM/stxAudioPlugIn.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifndef AUDIO_DOUBLE_NO_ENTRY
namespace {

// The handshake both entry points share: the caller must present two agreed numbers and gets the
// answer through p1. A wrong number or a null p1 is refused with 1 and nothing is written.
int identity(uint32_t a, uint32_t b, void* p1)
{
    if (a != kstxAudioIdentityA || b != kstxAudioIdentityB || !p1)
        return 1;
    static_cast<int32_t*>(p1)[0] = static_cast<int32_t>(kstxAudioIdentityAnswer);
    return 0;
}

// This and gDevice serve through their addresses, which are handed out as non-null handles; their
// values are not used.
int gState;
int gDevice;
// Doubles as the handle of an opened file. There is one for the module, so all open files share
// it; that does no harm because reading ignores the position.
int64_t gPosition;

} // namespace

// The meaning of the arguments depends on the message. 0 reports success and 1 a refusal.
extern "C" __attribute__((visibility("default"))) int _EF(uint32_t msg, uint32_t a, uint32_t b, uint32_t, uint32_t,
                                                          void* p1, void* p2, void* p3, void* p4)
{
    switch (msg) {
    case kstxAP_IDENTITY:
        return identity(a, b, p1);
    case kstxAP_NAME:
        std::strcpy(static_cast<char*>(p1), "Double");
        return 0;
    case kstxAP_CREATE:
        *static_cast<void**>(p1) = &gState;
        return 0;
    // Nothing was allocated or started, so there is nothing to undo and these just report success.
    case kstxAP_DESTROY:
    case kstxAP_SET_WINDOW:
    case kstxAP_DESTROY_DEVICE:
    case kstxAP_START_DEVICE:
    case kstxAP_STOP_DEVICE:
        return 0;
    case kstxAP_LIST_DEVICES: {
        // The caller owns the list and must have room for one entry; the count goes back through
        // p2.
        auto* list = static_cast<estxAUDIO_DEVICE_LISTITEM*>(p3);
        std::strcpy(list[0].name, "Double");
        std::strcpy(list[0].id, "{00000000-0000-0000-0000-00000000D0B1}");
        *static_cast<int32_t*>(p2) = 1;
        return 0;
    }
    case kstxAP_CREATE_DEVICE: {
        // Matches the single entry that the listing reports.
        if (b != 0)
            return 1;
        auto* rec = static_cast<estxAUDIO_DEVICE_CREATE*>(p4);
        const char* env = std::getenv("TBX_AUDIO_DOUBLE_OUTPUTS");
        // The variable is read at each creation, so a test can set it at any time before it
        // creates the device.
        rec->outputCount = env ? static_cast<uint32_t>(std::atoi(env)) : 2;
        for (uint32_t i = 0; i < rec->outputCount; ++i)
            std::snprintf(rec->outputs[i].name, sizeof rec->outputs[i].name, "Out %u", i);
        // The copy counts bytes, not characters: 12 letters and the terminating zero at 2 bytes
        // each make 26.
        const char16_t model[] = u"Double Model";
        std::memcpy(rec->modelName, model, sizeof model);
        *static_cast<void**>(p3) = &gDevice;
        return 0;
    }
    default:
        return 1;
    }
}

// The same module can be loaded in either role, since this entry point stands beside the device
// one and answers the same handshake.
extern "C" __attribute__((visibility("default"))) int _stxAudioFileFormat(uint32_t msg, uint32_t a, uint32_t b,
                                                                           uint32_t, uint32_t, void* p1, void* p2,
                                                                           void*, void*)
{
    switch (msg) {
    case kstxAP_IDENTITY:
        return identity(a, b, p1);
    case kstxAP_NAME:
        std::strcpy(static_cast<char*>(p1), "DoubleFormat");
        return 0;
    case kstxAPF_LIST_FORMATS: {
        auto* f = static_cast<estxAUDIO_FORMAT*>(p2);
        std::strcpy(f[0].name, "double");
        f[0].extCount = 1;
        // The engine matches extensions without regard to case: the tests open "huge.dbl" through
        // this entry.
        std::strcpy(f[0].ext[0].ext, "DBL");
        *static_cast<int32_t*>(p1) = 1;
        return 0;
    }
    case kstxAPF_OPEN: {
        auto* rec = static_cast<estxAUDIO_OPEN*>(p2);
        rec->sampleRate = 44100;
        rec->channels = 8;
        rec->bits = 16;
        // As floats this is 8 * 2^30 * 4 bytes, or 32 GiB, which lets a test see a whole load
        // refused without needing a big file.
        rec->sampleCount = int64_t{1} << 30;
        *static_cast<void**>(p1) = &gPosition;
        return 0;
    }
    case kstxAPF_CLOSE:
        return 0;
    case kstxAPF_SEEK:
        gPosition = *static_cast<int64_t*>(p2);
        return 0;
    case kstxAPF_READ: {
        auto* r = static_cast<estxAUDIO_READ*>(p2);
        // The channel count comes from the caller's buffer, not from the 8 reported on opening, so
        // no more channels are cleared than the buffer has.
        for (int c = 0; c < r->mem->channels; ++c)
            std::memset(r->mem->ch[c], 0, sizeof(float) * r->count);
        return 0;
    }
    default:
        return 1;
    }
}
#else
// Gives the module an export under a name the engine does not look up, so that loading it gets as
// far as the missing entry point.
extern "C" __attribute__((visibility("default"))) int not_an_entry()
{
    return 0;
}
#endif
