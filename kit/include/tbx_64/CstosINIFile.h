// Key-value texts of the kit's core library: a set of KEY=VALUE lines, and
// INI files made of [SECTION] headers over such sets. Keys and section
// names compare without case; getters answer their default when a key is
// absent or its value does not read as the type.
#pragma once
#include "tbx_64/tbx64_api.h"

#include <string>
#include <utility>
#include <vector>

class TBX64_API CstqLineParSet {
public:
    // "KEY=VALUE" (spaces around both trimmed); other lines are ignored.
    // A later key of the same name wins.
    void AddLine(const char* line);
    void Clear() { pars_.clear(); }
    int GetCount() const { return static_cast<int>(pars_.size()); }

    int GetInt(const char* key, int def) const;
    double GetDouble(const char* key, double def) const;
    // The value text, or `def`; valid until the set changes.
    const char* GetText(const char* key, const char* def) const;

private:
    const std::string* find(const char* key) const;
    std::vector<std::pair<std::string, std::string>> pars_;
};

class TBX64_API CstosINIFile {
public:
    // 0 / 0x10000000 (missing, unreadable, or larger than 16 MiB).
    int Load(const char* path);
    void LoadFromText(const char* text, size_t length);
    // Null when absent.
    const CstqLineParSet* GetSection(const char* name) const;
    int GetSectionCount() const { return static_cast<int>(sections_.size()); }

    int GetInt(const char* section, const char* key, int def) const;
    double GetDouble(const char* section, const char* key, double def) const;
    const char* GetText(const char* section, const char* key, const char* def) const;

private:
    std::vector<std::pair<std::string, CstqLineParSet>> sections_;
};
