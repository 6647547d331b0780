// Shared by the audio engine's test programs: a plug-in folder of the test
// doubles and the real format plug-in, WAV files written sample by sample,
// and one mixing cycle driven the way a device plug-in drives it.
#pragma once
#include "orx/test/TempFolder.h"
#include "tbxMM/stxAudio.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace audiotest {

inline void copyPlugIn(const orx::test::TempFolder& dir, const char* from, const char* as)
{
    std::filesystem::copy_file(from, dir / as, std::filesystem::copy_options::overwrite_existing);
}

// 16-bit PCM; `samples` interleaved.
inline std::string writeWav(const orx::test::TempFolder& dir, const std::string& name, int channels, int rate,
                            const std::vector<int16_t>& samples)
{
    std::string b;
    auto u32 = [&](uint32_t v) { b.append(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](uint16_t v) { b.append(reinterpret_cast<const char*>(&v), 2); };
    const auto data = static_cast<uint32_t>(samples.size() * 2);
    b += "RIFF";
    u32(36 + data);
    b += "WAVEfmt ";
    u32(16);
    u16(1);
    u16(static_cast<uint16_t>(channels));
    u32(static_cast<uint32_t>(rate));
    u32(static_cast<uint32_t>(rate * channels * 2));
    u16(static_cast<uint16_t>(channels * 2));
    u16(16);
    b += "data";
    u32(data);
    b.append(reinterpret_cast<const char*>(samples.data()), data);
    dir.write(name, b);
    return (dir / name).string();
}

// One cycle over every output: channel 0 first, the last one last.
struct Cycle {
    explicit Cycle(CstxAudioDevice* d, uint32_t n) : device(d), count(n), out(static_cast<size_t>(d->GetPhysicalOutputChannelCount()), std::vector<float>(n, 0.25f)) {}
    void run()
    {
        for (size_t c = 0; c < out.size(); ++c) {
            std::fill(out[c].begin(), out[c].end(), 0.25f);  // what the device had before
            CstxAudioDevice::_AudioPlugInCallBack(device, 0, static_cast<int>(c), out[c].data(), count);
        }
    }
    CstxAudioDevice* device;
    uint32_t count;
    std::vector<std::vector<float>> out;
};

} // namespace audiotest
