// Configuration sections of the kit's core library, kept as XML:
//
//   <section type="DMX_DEVICE" name="spot1">
//     <key name="POS">3</key>
//     <key name="RANGE">0,65535</key>
//     <section type="DMX_DEVICEPAR" name="R"> ... </section>
//   </section>
//
// A section has a type and a name, keys (name and text value) and child
// sections. Types and key names compare without case.
#pragma once
#include "tbx_64/tbx64_api.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

class TBX64_API CtbxBXML_Section {
public:
    // The first section element of the file or text becomes this section.
    // 0 / 0x10000000 (unreadable, not XML, no section, too deep).
    int LoadFromFile(const char* path);
    int LoadFromText(const char* text, size_t length);
    void Clear();

    const char* GetType() const { return type_.c_str(); }
    const char* GetName() const { return name_.c_str(); }
    int IsType(const char* type) const;

    int GetChildCount() const { return static_cast<int>(children_.size()); }
    // Null out of range.
    CtbxBXML_Section* GetChild(int i) const;

    int HasKey(const char* key) const { return find(key) != nullptr; }
    int GetKeyInt(const char* key, int def) const;
    // The value text, or `def`.
    const char* GetKeyText(const char* key, const char* def) const;
    // Comma-separated integers into `out` (at most `max`); the count read,
    // 0 when the key is absent or a value is not an integer.
    int GetKeyIntArray(const char* key, int* out, int max) const;

private:
    const std::string* find(const char* key) const;

    std::string type_;
    std::string name_;
    std::vector<std::pair<std::string, std::string>> keys_;
    std::vector<std::unique_ptr<CtbxBXML_Section>> children_;

    friend struct BXMLReader;
};
