// A stand-in for the media description library with its whole interface:
// the buffer calls are done with a file at its first piece, and its own
// open of a name takes 30 s when the name's file is called "slow" (quick
// otherwise). A report says which of the two described it.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <thread>

namespace {

struct Handle {
    bool opened = false;
};

} // namespace

#define DESCRIBER_API extern "C" __attribute__((visibility("default")))

DESCRIBER_API void* MediaInfoA_New() { return new Handle; }
DESCRIBER_API void MediaInfoA_Delete(void* h) { delete static_cast<Handle*>(h); }
DESCRIBER_API size_t MediaInfoA_Open(void* h, const char* name)
{
    const char* slash = std::strrchr(name, '/');
    if (std::strcmp(slash ? slash + 1 : name, "slow") == 0)
        std::this_thread::sleep_for(std::chrono::seconds(30));
    static_cast<Handle*>(h)->opened = true;
    return 1;
}
DESCRIBER_API void MediaInfoA_Close(void*) {}
DESCRIBER_API const char* MediaInfoA_Inform(void* h, size_t)
{
    return static_cast<Handle*>(h)->opened ? "{\"described\":\"by its own open\"}" : "{\"described\":\"from the buffer\"}";
}
DESCRIBER_API const char* MediaInfoA_Option(void*, const char*, const char*) { return ""; }
DESCRIBER_API size_t MediaInfoA_Open_Buffer_Init(void*, uint64_t, uint64_t) { return 1; }
DESCRIBER_API size_t MediaInfoA_Open_Buffer_Continue(void*, const uint8_t*, size_t) { return 0x08; }
DESCRIBER_API uint64_t MediaInfoA_Open_Buffer_Continue_GoTo_Get(void*) { return ~uint64_t{0}; }
DESCRIBER_API size_t MediaInfoA_Open_Buffer_Finalize(void*) { return 1; }

// The rest of the interface, never called.
DESCRIBER_API void* MediaInfoListA_New() { return nullptr; }
DESCRIBER_API void MediaInfoListA_Delete(void*) {}
DESCRIBER_API size_t MediaInfoListA_Open(void*, const char*, int) { return 0; }
DESCRIBER_API size_t MediaInfoA_Open_NextPacket(void*) { return 0; }
DESCRIBER_API void MediaInfoListA_Close(void*, size_t) {}
DESCRIBER_API const char* MediaInfoListA_Inform(void*, size_t, size_t) { return ""; }
DESCRIBER_API const char* MediaInfoA_GetI(void*, int, size_t, size_t, int) { return ""; }
DESCRIBER_API const char* MediaInfoListA_GetI(void*, size_t, int, size_t, size_t, int) { return ""; }
DESCRIBER_API const char* MediaInfoA_Get(void*, int, size_t, const char*, int, int) { return ""; }
DESCRIBER_API const char* MediaInfoListA_Get(void*, size_t, int, size_t, const char*, int, int) { return ""; }
DESCRIBER_API size_t MediaInfoA_Output_Buffer_Get(void*, const char*) { return 0; }
DESCRIBER_API size_t MediaInfoA_Output_Buffer_GetI(void*, size_t) { return 0; }
DESCRIBER_API const char* MediaInfoListA_Option(void*, const char*, const char*) { return ""; }
DESCRIBER_API size_t MediaInfoA_State_Get(void*) { return 0; }
DESCRIBER_API size_t MediaInfoListA_State_Get(void*) { return 0; }
DESCRIBER_API size_t MediaInfoA_Count_Get(void*, int, size_t) { return 0; }
DESCRIBER_API size_t MediaInfoListA_Count_Get(void*, size_t, int, size_t) { return 0; }
DESCRIBER_API size_t MediaInfoListA_Count_Get_Files(void*) { return 0; }
