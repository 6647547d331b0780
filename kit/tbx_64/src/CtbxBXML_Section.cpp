/*
 * Loads a tree of typed, named sections with text keys from XML and answers lookups in it. A file
 * is read whole and passed to the text loader, which parses it and lets a recursive reader copy
 * the elements into the section objects. The XML document is dropped after loading, so lookups
 * work on the sections' own strings.
 */
#include "tbx_64/CtbxBXML_Section.h"
#include "KitFail.h"
#include "tbx_64/CstFile.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <tinyxml2.h>

namespace {

using tbx64_internal::kFail;
// 16 MiB, tested against the file's size before the text is allocated.
constexpr uint64_t kMaxFileBytes = 16u << 20;
// Nesting past this is not a configuration but an attempt on the stack.
constexpr int kMaxDepth = 64;

// Accepts one decimal int with blanks around it and nothing else: " 12 " gives 12, while "12x", an
// empty text and 3000000000 fail. The output is written only on success.
bool parseInt(const char* s, int& out)
{
    while (*s == ' ' || *s == '\t' || *s == '\n' || *s == '\r')
        ++s;
    if (!*s)
        return false;
    // strtol reports overflow through errno but does not clear it on success, so an old value
    // would look like a failure.
    errno = 0;
    char* end = nullptr;
    long v = std::strtol(s, &end, 10);
    while (*end == ' ' || *end == '\t' || *end == '\n' || *end == '\r')
        ++end;
    if (*end || errno || v < INT_MIN || v > INT_MAX)
        return false;
    out = static_cast<int>(v);
    return true;
}

} // namespace

// Fills one section from its element and calls itself for nested ones. The root has depth 0, so
// depth 64 is still read and 65 makes the whole load fail.
struct BXMLReader {
    static bool read(CtbxBXML_Section& s, const tinyxml2::XMLElement* e, int depth)
    {
        if (depth > kMaxDepth)
            return false;
        const char* type = e->Attribute("type");
        const char* name = e->Attribute("name");
        s.type_ = type ? type : "";
        s.name_ = name ? name : "";
        for (const tinyxml2::XMLElement* c = e->FirstChildElement(); c; c = c->NextSiblingElement()) {
            if (std::strcmp(c->Name(), "key") == 0) {
                const char* k = c->Attribute("name");
                const char* v = c->GetText();
                // A key without a name is skipped, while one without text is kept as an empty
                // string. Elements other than key and section are ignored.
                if (k)
                    s.keys_.emplace_back(k, v ? v : "");
            } else if (std::strcmp(c->Name(), "section") == 0) {
                auto child = std::make_unique<CtbxBXML_Section>();
                if (!read(*child, c, depth + 1))
                    return false;
                s.children_.push_back(std::move(child));
            }
        }
        return true;
    }
};

void CtbxBXML_Section::Clear()
{
    type_.clear();
    name_.clear();
    keys_.clear();
    children_.clear();
}

int CtbxBXML_Section::LoadFromText(const char* text, size_t length)
{
    Clear();
    if (!text)
        return kFail;
    tinyxml2::XMLDocument doc;
    if (doc.Parse(text, length) != tinyxml2::XML_SUCCESS)
        return kFail;
    const tinyxml2::XMLElement* root = doc.RootElement();
    // A differently named root is taken as a wrapper, and its first direct section child becomes
    // the root here.
    if (root && std::strcmp(root->Name(), "section") != 0)
        root = root->FirstChildElement("section");
    if (!root || !BXMLReader::read(*this, root, 0)) {
        // A failed read may have filled part of the tree, so it is emptied again.
        Clear();
        return kFail;
    }
    return 0;
}

int CtbxBXML_Section::LoadFromFile(const char* path)
{
    Clear();
    CstFile f;
    if (f.OpenReadOnly(path) != 0)
        return kFail;
    const uint64_t size = f.GetSize();
    if (size > kMaxFileBytes)
        return kFail;
    std::string text(size, '\0');
    // A short read fails the load instead of parsing a cut-off text.
    if (f.Read(text.data(), size) != size)
        return kFail;
    return LoadFromText(text.data(), text.size());
}

int CtbxBXML_Section::IsType(const char* type) const
{
    return type && ::strcasecmp(type_.c_str(), type) == 0 ? 1 : 0;
}

// The child stays owned by this section; the pointer ends with the next Clear or load.
CtbxBXML_Section* CtbxBXML_Section::GetChild(int i) const
{
    return i >= 0 && static_cast<size_t>(i) < children_.size() ? children_[static_cast<size_t>(i)].get() : nullptr;
}

// Compares names without regard to case, and of duplicate keys the first in the document wins.
const std::string* CtbxBXML_Section::find(const char* key) const
{
    if (!key)
        return nullptr;
    for (const auto& k : keys_)
        if (::strcasecmp(k.first.c_str(), key) == 0)
            return &k.second;
    return nullptr;
}

// A key that is present but is not a whole int also yields the default.
int CtbxBXML_Section::GetKeyInt(const char* key, int def) const
{
    const std::string* v = find(key);
    int n = 0;
    return v && parseInt(v->c_str(), n) ? n : def;
}

// The result points into the stored key, or is the caller's own default, so it must not be kept
// past the next Clear or load.
const char* CtbxBXML_Section::GetKeyText(const char* key, const char* def) const
{
    const std::string* v = find(key);
    return v ? v->c_str() : def;
}

// Reads comma-separated ints and stops at max: "1,2,3" with max 2 gives 2 and leaves the rest
// unread. One bad or empty part returns 0, though earlier slots of out may already be written.
int CtbxBXML_Section::GetKeyIntArray(const char* key, int* out, int max) const
{
    const std::string* v = find(key);
    if (!v || !out || max <= 0)
        return 0;
    int count = 0;
    size_t at = 0;
    while (count < max) {
        size_t comma = v->find(',', at);
        std::string part = v->substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        if (!parseInt(part.c_str(), out[count]))
            return 0;
        ++count;
        if (comma == std::string::npos)
            break;
        at = comma + 1;
    }
    return count;
}
