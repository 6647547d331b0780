#include "remote/MediaInfoLib.h"

#include <clocale>
#include <iterator>
#include <locale.h>
#include <memory>

namespace orx {

namespace {

// The library's whole published interface for one file and for a list of
// files: a build that lacks any of them is not the library we expect.
constexpr const char* kEntryPoints[] = {
    "MediaInfoA_New", "MediaInfoListA_New", "MediaInfoA_Delete", "MediaInfoListA_Delete", "MediaInfoA_Open",
    "MediaInfoListA_Open", "MediaInfoA_Open_Buffer_Init", "MediaInfoA_Open_Buffer_Continue",
    "MediaInfoA_Open_Buffer_Continue_GoTo_Get", "MediaInfoA_Open_Buffer_Finalize", "MediaInfoA_Open_NextPacket",
    "MediaInfoA_Close", "MediaInfoListA_Close", "MediaInfoA_Inform", "MediaInfoListA_Inform", "MediaInfoA_GetI",
    "MediaInfoListA_GetI", "MediaInfoA_Get", "MediaInfoListA_Get", "MediaInfoA_Output_Buffer_Get",
    "MediaInfoA_Output_Buffer_GetI", "MediaInfoA_Option", "MediaInfoListA_Option", "MediaInfoA_State_Get",
    "MediaInfoListA_State_Get", "MediaInfoA_Count_Get", "MediaInfoListA_Count_Get", "MediaInfoListA_Count_Get_Files"};
static_assert(std::size(kEntryPoints) == 28);

template <class Fn>
Fn entry(plat::Module m, const char* symbol)
{
    return reinterpret_cast<Fn>(plat::moduleSymbol(m, symbol));
}

// The library's 8-bit calls convert their texts with the calling thread's
// character type; paths and reports are UTF-8, and the program's own
// locale stays "C". So each call runs with a UTF-8 locale of its thread.
class Utf8Thread {
public:
    Utf8Thread()
    {
        static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(nullptr));
        if (utf8)
            previous = uselocale(utf8);
    }
    ~Utf8Thread()
    {
        if (previous)
            uselocale(previous);
    }
    Utf8Thread(const Utf8Thread&) = delete;
    Utf8Thread& operator=(const Utf8Thread&) = delete;

private:
    locale_t previous = locale_t(nullptr);
};

} // namespace

MediaInfoLib& MediaInfoLib::process()
{
    static MediaInfoLib* lib = new MediaInfoLib(); // outlives every thread that may use it
    return *lib;
}

bool MediaInfoLib::load()
{
    if (module) {
        ++loadCount;
        return true;
    }
    plat::Module m = plat::loadModule(name);
    if (!m)
        return false;
    for (const char* symbol : kEntryPoints) {
        if (!plat::moduleSymbol(m, symbol)) {
            plat::unloadModule(m);
            return false;
        }
    }
    newFn = entry<NewFn>(m, "MediaInfoA_New");
    deleteFn = entry<DeleteFn>(m, "MediaInfoA_Delete");
    openFn = entry<OpenFn>(m, "MediaInfoA_Open");
    closeFn = entry<CloseFn>(m, "MediaInfoA_Close");
    informFn = entry<InformFn>(m, "MediaInfoA_Inform");
    optionFn = entry<OptionFn>(m, "MediaInfoA_Option");
    // The first handle sets up the library's shared tables: made here,
    // under the lock, the later handles of concurrent requests find them
    // ready.
    deleteFn(newFn());
    module = m;
    ++loadCount;
    return true;
}

std::optional<std::string> MediaInfoLib::describe(const std::string& file)
{
    {
        std::lock_guard lk(mutex);
        if (!module && !load())
            return std::nullopt;
    }
    // Set once and never changed while the process runs.
    const Utf8Thread utf8;
    void* handle = newFn();
    if (!handle)
        return std::nullopt;
    const std::unique_ptr<void, DeleteFn> owner(handle, deleteFn);
    optionFn(handle, "Internet", "No");
    optionFn(handle, "Inform", "JSON");
    // A file the library cannot open still has a report.
    openFn(handle, file.c_str());
    const char* report = informFn(handle, 0);
    std::string text = report ? report : "";
    closeFn(handle);
    return text;
}

int MediaInfoLib::loads() const
{
    std::lock_guard lk(mutex);
    return loadCount;
}

} // namespace orx
