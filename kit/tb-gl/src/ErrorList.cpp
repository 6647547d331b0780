/*
 * Fetches the info log of a shader or program from OpenGL and turns it into typed entries. Fill
 * keeps two copies of the log: log stays as it came, while lines is cut at its newlines so that
 * each entry's text points into it. ParseLine then reads source, line and severity from each
 * piece, and the counting and lookup methods scan the entries in order. Destroy frees all three
 * buffers together, so entries and their texts last only until the next Fill or Destroy.
 */
#include "tb-gl/ErrorList.h"

#include "ErrorLines.h"
#include "tbx_64/appmsg.h"

#include <GL/glew.h>

#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace tb::glsl {

namespace {

// atoi's reading (blanks, sign, digits) without its undefined overflow.
int decimal(const char* text)
{
    // strtol stops at the first character that is not a digit, so "0:12" reads as 0, as does text
    // with no number. Values outside int are clamped: 3000000000 becomes INT_MAX.
    const long v = std::strtol(text, nullptr, 10);
    return v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : static_cast<int>(v);
}

#ifdef TBGL_EARLIER
// The colon of "<digits>:<digits>" when that is the whole text, else null.
const char* mesaLineColon(const char* text)
{
    const char* p = text;
    if (!std::isdigit(static_cast<unsigned char>(*p)))
        return nullptr;
    while (std::isdigit(static_cast<unsigned char>(*p)))
        ++p;
    // p[1] is read only once *p is known to be the colon, so at worst it is the terminator.
    if (*p != ':' || !std::isdigit(static_cast<unsigned char>(p[1])))
        return nullptr;
    const char* colon = p++;
    while (std::isdigit(static_cast<unsigned char>(*p)))
        ++p;
    return *p == 0 ? colon : nullptr;
}
#endif

bool startsWithNoCase(const char* text, const char* word)
{
    // The word has to be lowercase, as only the text is folded. A text that ends early fails at
    // its terminator, so nothing past it is read.
    for (; *word; ++text, ++word)
        if (std::tolower(static_cast<unsigned char>(*text)) != *word)
            return false;
    return true;
}

} // namespace

ErrorList::ErrorList() = default;

ErrorList::~ErrorList()
{
    Destroy();
}

void ErrorList::Destroy()
{
    // free accepts null, which lets Fill call this when only some of its allocations worked.
    std::free(log);
    std::free(entries);
    std::free(lines);
    log = nullptr;
    entries = nullptr;
    lines = nullptr;
    logLength = 0;
    count = 0;
}

int ErrorList::Fill(unsigned glObject, int isProgram)
{
    Destroy();
    if (glObject == 0)
        return kInvalidArgument;
    GLint reported = 0;
    if (isProgram)
        glGetProgramiv(glObject, GL_INFO_LOG_LENGTH, &reported);
    else
        glGetShaderiv(glObject, GL_INFO_LOG_LENGTH, &reported);
    // The reported length counts the terminator, so 1 means an empty log.
    if (reported <= 1)
        return 0;

    const size_t room = static_cast<size_t>(reported) * 2;
    log = static_cast<char*>(std::malloc(room));
    if (!log)
        return 0;
    GLsizei written = 0;
    if (isProgram)
        glGetProgramInfoLog(glObject, reported, &written, log);
    else
        glGetShaderInfoLog(glObject, reported, &written, log);
    // The clamp may leave written equal to reported, so the terminator stored at log[written]
    // relies on room being larger than reported.
    written = written < 0 ? 0 : written > reported ? reported : written;
    logLength = written;
    log[written] = 0;

    // One entry is made per newline, so counting them first sizes the array once and entry
    // pointers never move while it fills.
    int feeds = 0;
    for (GLsizei i = 0; i < written; ++i)
        feeds += log[i] == '\n';

    lines = static_cast<char*>(std::malloc(room));
    entries = static_cast<e_error*>(std::malloc(sizeof(e_error) * (static_cast<size_t>(feeds) + 10)));
    if (!lines || !entries) {
        Destroy();
        return 0;
    }
    std::memcpy(lines, log, static_cast<size_t>(written) + 1);

    // Entries point into `lines`, split in place: no allocation per line.
    char* start = lines;
    for (GLsizei i = 0; i < written; ++i) {
        if (lines[i] != '\n')
            continue;
        lines[i] = 0;
        e_error* e = &entries[count];
        *e = e_error{start, 0, 0, 0};
        // The result is ignored: an empty line stays in the list as kOther, which keeps entry
        // indices in step with the lines of the log.
        ParseLine(e);
        ++count;
        start = lines + i + 1;
    }
    return 0;
}

int ErrorList::ParseLine(e_error* entry)
{
    if (!entry)
        return kInvalidArgument;
    entry->source = 0;
    entry->line = 0;
    entry->type = kOther;
    if (!entry->text || !entry->text[0])
        return kInvalidArgument;

    // The cuts below are made in a copy because entry->text must stay whole for printing. Only the
    // first 511 characters are searched, so a severity word beyond them leaves kOther.
    char copy[512];
    std::strncpy(copy, entry->text, sizeof copy - 1);
    copy[sizeof copy - 1] = 0;

    char* open = std::strchr(copy, '(');
    if (!open)
        return 0;
    *open = 0;
    entry->source = decimal(copy);
    char* close = std::strchr(open + 1, ')');
    if (!close)
        return 0;
    *close = 0;
    entry->line = decimal(open + 1);
#ifdef TBGL_EARLIER
    // Mesa writes "0:12(3): error: ...": source 0, line 12, column 3.
    if (const char* colon = mesaLineColon(copy)) {
        // The number in parentheses was the column and is replaced here: copy now holds "0:12", so
        // the line becomes 12.
        entry->line = decimal(colon + 1);
    }
#endif
    // The word found first wins: "syntax error, unexpected warning" is an error.
    for (const char* p = close + 1; *p; ++p) {
        if (startsWithNoCase(p, "error")) {
            entry->type = kError;
            break;
        }
        if (startsWithNoCase(p, "warning")) {
            entry->type = kWarning;
            break;
        }
    }
    return 0;
}

int ErrorList::GetCount() const
{
    return count;
}

e_error* ErrorList::Get(int i)
{
    return i >= 0 && i < count ? &entries[i] : nullptr;
}

char* ErrorList::GetText(int i)
{
    e_error* e = Get(i);
    return e ? e->text : nullptr;
}

int ErrorList::GetCountByType(int type) const
{
    int n = 0;
    for (int i = 0; i < count; ++i)
        n += entries[i].type == type;
    return n;
}

int ErrorList::GetErrorCount() const
{
    return GetCountByType(kError);
}

int ErrorList::GetWarningCount() const
{
    return GetCountByType(kWarning);
}

e_error* ErrorList::GetByType(int i, int type)
{
    if (i < 0)
        return nullptr;
    // i drops only on a match, because && skips the decrement for other types. With error,
    // warning, error and i = 1, the first entry lowers i to 0 and the third is returned.
    for (int k = 0; k < count; ++k)
        if (entries[k].type == type && i-- == 0)
            return &entries[k];
    return nullptr;
}

void appmsgErrorLines(const ErrorList& list, const char* prefix)
{
    for (int i = 0; i < list.count; ++i) {
        const e_error& e = list.entries[i];
        appmsg("%s     (%3d) [%d:%4d] \"%s\"", prefix, i + 1, e.source, e.line, e.text);
    }
}

} // namespace tb::glsl
