// The answers every plug-in module gives alike: to the engine's identity
// check, and its name.
#pragma once
#include "tbxMM/stxAudioPlugIn.h"

#include <cstdint>
#include <cstring>

namespace tbxmm_plugin {

inline int answerIdentity(uint32_t a, uint32_t b, void* answer)
{
    if (a != kstxAudioIdentityA || b != kstxAudioIdentityB || !answer)
        return 1;
    static_cast<int32_t*>(answer)[0] = static_cast<int32_t>(kstxAudioIdentityAnswer);
    return 0;
}

inline int answerName(void* out, const char* name)
{
    if (!out)
        return 1;
    std::strcpy(static_cast<char*>(out), name);
    return 0;
}

} // namespace tbxmm_plugin
