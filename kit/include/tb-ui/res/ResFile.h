// The compiled resource archive: a header, the files' bytes back to back and
// a table of entries at the end. Little-endian throughout.
#pragma once
#include "tb-ui/api.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace tbui::res {

class TBUI_API ResFile {
public:
    struct e_header {
        char magic[4];           // "RESF"
        uint32_t version;        // 0x100
        uint32_t count;          // entries in the table
        uint32_t reserved0;
        uint64_t tablePosition;  // absolute offset of the table
        uint64_t reserved1;
        char method[256];        // compression method; empty: stored
    };
    struct e_entry {
        char name[256];  // relative path with '/', NUL-terminated
        uint64_t position;
        uint64_t compSize;
        uint64_t unCompSize;
    };
    static_assert(sizeof(e_header) == 288 && offsetof(e_header, tablePosition) == 16 &&
                  offsetof(e_header, method) == 32);
    static_assert(sizeof(e_entry) == 280 && offsetof(e_entry, position) == 256);
    static constexpr uint32_t kVersion = 0x100;
    static constexpr uint32_t kMaxEntries = 0x100000;

    ResFile();
    ~ResFile();
    ResFile(ResFile&&) noexcept;
    ResFile& operator=(ResFile&&) noexcept;
    ResFile(const ResFile&) = delete;
    ResFile& operator=(const ResFile&) = delete;

    bool OpenFromFile(const std::filesystem::path& path);
    // The entry's bytes; 0 (out empty) on any failure, which is logged.
    size_t ReadEntry(std::vector<uint8_t>& out, const std::string& name);
    bool BeginCreate(const std::filesystem::path& path);
    // Names of 256 bytes or more do not fit the table and are refused.
    bool Feed(std::vector<uint8_t>& data, const std::string& name);
    bool Finish();
    bool isOK() const { return !entries.empty(); }

    std::filesystem::path path;
    std::vector<e_entry> entries;
    e_header header;
    std::unique_ptr<std::ofstream> outStream;

private:
    e_entry* FindEntry(const std::string& name);
};

} // namespace tbui::res
