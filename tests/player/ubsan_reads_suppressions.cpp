// Preloaded into a sanitizer-built player by tests that take all its
// descriptors: the undefined-behaviour runtime reads its suppressions file
// only at its first report, and it cannot open the file once descriptors
// run out. Its vptr check, meanwhile, probes memory through a pipe, which
// fails then and reads as an invalid vptr. One report this file's
// suppressions silence, made at load, has the file read while it can be.
#include <cstdint>

namespace {

struct SourcePlace {
    const char* file;
    uint32_t line;
    uint32_t column;
};
struct TypeName {
    uint16_t kind; // 0: an integer
    uint16_t info; // log2 of its bits, shifted left once, | signed
    char name[8];
};
struct OverflowSite {
    SourcePlace place;
    const TypeName* type;
};

const TypeName kLong = {0, (6 << 1) | 1, "'long'"};

} // namespace

extern "C" void __ubsan_handle_add_overflow(OverflowSite* site, uintptr_t lhs, uintptr_t rhs);

namespace {

__attribute__((constructor)) void readSuppressions()
{
    static OverflowSite site = {{"ubsan-reads-suppressions", 1, 1}, &kLong};
    __ubsan_handle_add_overflow(&site, 1, 1);
}

} // namespace
