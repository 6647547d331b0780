/*
 * Finds the SDK library at run time and keeps the address of its factory function, which create
 * then calls for each object. Until load has succeeded once, create makes nothing.
 */
#include "SdkLibrary.h"

#include "plat/folders.h"
#include "plat/module.h"

#include <atomic>
#include <filesystem>
#include <mutex>

namespace mh {
namespace {

std::mutex loadLock; // guards the loading itself
// Set once, after the entry point is found, and never cleared, so create can read it without
// taking loadLock.
std::atomic<mfx::CreateInstanceFn> createFn{nullptr};

} // namespace

bool SdkLibrary::load(std::string* error)
{
    std::lock_guard<std::mutex> hold(loadLock);
    if (createFn.load())
        return true;
    std::filesystem::path beside = std::filesystem::path(plat::programFolder()) / ".." / "lib" / kFileName;
    std::string why;
    plat::Module lib = plat::loadModule(beside.lexically_normal().string(), &why);
    if (!lib)
        lib = plat::loadModule(kFileName, &why);
    if (!lib) {
        if (error)
            *error = why;
        return false;
    }
    auto fn = reinterpret_cast<mfx::CreateInstanceFn>(plat::moduleSymbol(lib, mfx::kCreateInstanceName));
    // A library without the entry point is let go again and createFn stays null, so a later load
    // starts from the beginning.
    if (!fn) {
        plat::unloadModule(lib);
        if (error)
            *error = std::string("no entry point ") + mfx::kCreateInstanceName;
        return false;
    }
    // Stays loaded for the process: its objects may outlive any one handler.
    createFn = fn;
    return true;
}

mfx::HRESULT SdkLibrary::create(const mfx::Guid& clsid, const mfx::Guid& iid, void** out)
{
    mfx::CreateInstanceFn fn = createFn.load();
    if (!out)
        return mfx::E_POINTER;
    *out = nullptr;
    if (!fn)
        return mfx::CLASS_E_CLASSNOTAVAILABLE;
    return fn(&clsid, &iid, out);
}

} // namespace mh
