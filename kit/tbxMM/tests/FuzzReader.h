// What the frame-file fuzzers do alike: the readers open paths, not bytes,
// so the input goes to a file first; and a player reads frames in groups.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

// The input written to this process's file for `kind` ("piv"), which goes
// when the process ends; its path.
inline const std::string& fuzzInputFile(const char* kind, const uint8_t* data, size_t size)
{
    static const std::string path = "/tmp/" + std::string(kind) + "_fuzz_" + std::to_string(::getpid()) + "." + kind;
    static const struct Remove {
        ~Remove() { std::remove(path.c_str()); }
    } remove;
    if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    return path;
}

// The group of the first four frames, sized by the reader's frame table.
template <class Reader, class Entry>
void loadFirstGroup(Reader& r, const Entry* table)
{
    uint64_t all = 0;
    for (int i = 0; i < r.frameCount && i < 4; ++i)
        all += table[i].size;
    std::vector<char> group(all ? all : 1);
    std::vector<void*> ptrs(4);
    int total = 0;
    r.LoadRawFrameGroup(group.data(), 0, 4, &total, ptrs.data());
}
