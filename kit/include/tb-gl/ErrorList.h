// A GL info log (of a failed compile or link) split into parsed lines.
//
// The driver writes lines of the form "0(12) : error C1008: ..."; each line
// gives the number before "(" (the source string), the number between the
// parentheses (the line) and whether the word "error" or "warning" comes
// first after ")". Lines of any other form are kept with type 0.
#pragma once
#include "tb-gl/api.h"

namespace tb::glsl {

struct e_error {
    char* text = nullptr;  // the line without its line feed, inside the list's copy
    int source = 0;
    int line = 0;
    int type = 0;          // 0 other, 1 error, 2 warning
};

class TBGL_API ErrorList {
public:
    // Returned for a null GL object, a null entry or an empty line.
    static constexpr int kInvalidArgument = 0x10000000;
    static constexpr int kOther = 0;
    static constexpr int kError = 1;
    static constexpr int kWarning = 2;

    ErrorList();
    ~ErrorList();
    ErrorList(const ErrorList&) = delete;
    ErrorList& operator=(const ErrorList&) = delete;

    // Reads the info log of a shader (isProgram 0) or program object and
    // splits it; text after the last line feed is not an entry. A missing
    // or empty log gives an empty list. Needs the object's GL context.
    int Fill(unsigned glObject, int isProgram);
    // Parses entry->text into source, line and type.
    static int ParseLine(e_error* entry);

    int GetCount() const;
    e_error* Get(int i);
    char* GetText(int i);
    int GetCountByType(int type) const;
    int GetErrorCount() const;
    int GetWarningCount() const;
    // The i-th entry (from 0) among those of `type`, in log order.
    e_error* GetByType(int i, int type);
    void Destroy();

    char* log = nullptr;         // the log as the driver wrote it
    int logLength = 0;           // the length the driver reported as written
    e_error* entries = nullptr;
    int count = 0;
    char* lines = nullptr;       // the log again, line feeds replaced by NULs
};

} // namespace tb::glsl
