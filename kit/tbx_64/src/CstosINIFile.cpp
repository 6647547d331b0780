/*
 * Parses INI text into named sections, each a list of key and value strings, and converts values
 * only when they are asked for. Load() reads the whole file and passes it to LoadFromText(), which
 * sends the lines of a section to CstqLineParSet::AddLine(). The getters find the section first
 * and then the key, both without regard to case, and fall back to the caller's default. Returned
 * text and section pointers belong to this object and end with the next load.
 */
#include "tbx_64/CstosINIFile.h"
#include "KitFail.h"
#include "tbx_64/CstFile.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace {

using tbx64_internal::kFail;
constexpr uint64_t kMaxIniBytes = 16u << 20;

std::string trim(const char* b, const char* e)
{
    while (b < e && (*b == ' ' || *b == '\t'))
        ++b;
    // Dropping a trailing CR here lets files with CR LF line ends parse like those with LF.
    while (e > b && (e[-1] == ' ' || e[-1] == '\t' || e[-1] == '\r'))
        --e;
    return std::string(b, e);
}

} // namespace

void CstqLineParSet::AddLine(const char* line)
{
    if (!line)
        return;
    // Only the first equals sign separates, so "a = b=c" stores "b=c" under "a".
    const char* eq = std::strchr(line, '=');
    if (!eq)
        return;
    std::string key = trim(line, eq);
    if (key.empty())
        return;
    std::string value = trim(eq + 1, eq + 1 + std::strlen(eq + 1));
    // A repeated key replaces the earlier value but keeps its place and its first spelling.
    for (auto& p : pars_)
        if (::strcasecmp(p.first.c_str(), key.c_str()) == 0) {
            p.second = std::move(value);
            return;
        }
    pars_.emplace_back(std::move(key), std::move(value));
}

const std::string* CstqLineParSet::find(const char* key) const
{
    if (!key)
        return nullptr;
    for (const auto& p : pars_)
        if (::strcasecmp(p.first.c_str(), key) == 0)
            return &p.second;
    return nullptr;
}

int CstqLineParSet::GetInt(const char* key, int def) const
{
    const std::string* v = find(key);
    if (!v || v->empty())
        return def;
    errno = 0;
    char* end = nullptr;
    long n = std::strtol(v->c_str(), &end, 10);
    // The whole value must be a number in int range: "10" gives 10, while "10x" gives def. An
    // empty value gives def too, although GetText() returns it as an empty string.
    return *end == 0 && errno == 0 && n >= INT_MIN && n <= INT_MAX ? static_cast<int>(n) : def;
}

double CstqLineParSet::GetDouble(const char* key, double def) const
{
    const std::string* v = find(key);
    if (!v || v->empty())
        return def;
    char* end = nullptr;
    double d = std::strtod(v->c_str(), &end);
    // Refuses trailing text as well as infinities and NaN, which strtod() would accept as words or
    // produce on overflow.
    return *end == 0 && std::isfinite(d) ? d : def;
}

const char* CstqLineParSet::GetText(const char* key, const char* def) const
{
    const std::string* v = find(key);
    return v ? v->c_str() : def;
}

int CstosINIFile::Load(const char* path)
{
    // Cleared before the file is opened, so a failed load leaves no sections rather than the old
    // ones.
    sections_.clear();
    CstFile f;
    if (f.OpenReadOnly(path) != 0)
        return kFail;
    const uint64_t size = f.GetSize();
    if (size > kMaxIniBytes)
        return kFail;
    std::string text(size, '\0');
    // A short read fails the load instead of parsing half a file.
    if (f.Read(text.data(), size) != size)
        return kFail;
    LoadFromText(text.data(), text.size());
    return 0;
}

void CstosINIFile::LoadFromText(const char* text, size_t length)
{
    sections_.clear();
    if (!text)
        return;
    // Stays null until the first header, so entries above it are dropped.
    CstqLineParSet* current = nullptr;
    const char* end = text + length;
    for (const char* p = text; p < end;) {
        const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
        const char* lineEnd = nl ? nl : end;
        std::string line = trim(p, lineEnd);
        p = nl ? nl + 1 : end;
        if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
            std::string name = line.substr(1, line.size() - 2);
            current = nullptr;
            // A header seen before reopens its section, so later entries are merged into it.
            for (auto& s : sections_)
                if (::strcasecmp(s.first.c_str(), name.c_str()) == 0)
                    current = &s.second;
            if (!current) {
                sections_.emplace_back(std::move(name), CstqLineParSet{});
                // Taken anew after the insertion, since growing the list can move the sections and
                // leave old pointers dangling.
                current = &sections_.back().second;
            }
        } else if (current && !line.empty() && line[0] != ';' && line[0] != '#' &&
                   line.find('\0') == std::string::npos) {
            current->AddLine(line.c_str());
        }
    }
}

const CstqLineParSet* CstosINIFile::GetSection(const char* name) const
{
    if (!name)
        return nullptr;
    for (const auto& s : sections_)
        if (::strcasecmp(s.first.c_str(), name) == 0)
            return &s.second;
    return nullptr;
}

int CstosINIFile::GetInt(const char* section, const char* key, int def) const
{
    const CstqLineParSet* s = GetSection(section);
    return s ? s->GetInt(key, def) : def;
}

double CstosINIFile::GetDouble(const char* section, const char* key, double def) const
{
    const CstqLineParSet* s = GetSection(section);
    return s ? s->GetDouble(key, def) : def;
}

const char* CstosINIFile::GetText(const char* section, const char* key, const char* def) const
{
    const CstqLineParSet* s = GetSection(section);
    return s ? s->GetText(key, def) : def;
}
