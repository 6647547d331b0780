// A stand-in game-control module. GCI_DOUBLE_MODE 0 accepts every command
// and counts them, 1 refuses to identify itself, 2 has no entry function.
#include <cstdint>
#include <cstring>

#if GCI_DOUBLE_MODE == 2
extern "C" __attribute__((visibility("default"))) int notTheEntry()
{
    return 0;
}
#else
namespace {
int gCalls[8];
}

extern "C" __attribute__((visibility("default"))) int mcGCI_Func(uint32_t command, uint32_t a, uint32_t, void* p,
                                                                 void*, void*)
{
    if (command < 8)
        ++gCalls[command];
    if (command == 1)
        return GCI_DOUBLE_MODE == 1 ? 1 : 0;
    if (command == 4 && p) {
        // Every record's first byte counts the iterations.
        auto* table = static_cast<uint8_t*>(p);
        for (uint32_t i = 0; i < a; ++i)
            table[i * 40] = static_cast<uint8_t>(gCalls[4]);
    }
    // Command 7 a: how many times command a came.
    if (command == 7)
        return a < 8 ? gCalls[a] : -1;
    return 0;
}
#endif
