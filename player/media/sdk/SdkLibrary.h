// The media SDK library, loaded once per process when its handler is
// created, and the one call that makes its objects.
#pragma once

#include "mfx/mfx.h"

#include <string>

namespace mh {

class SdkLibrary {
public:
    // Loads the library from the program's library folder, else by name.
    // False, with the loader's text in `error`, when neither loads; a
    // failed load is tried again on the next call.
    static bool load(std::string* error = nullptr);

    // An SDK object by class and interface; CLASS_E_CLASSNOTAVAILABLE
    // while the library is not loaded.
    static mfx::HRESULT create(const mfx::Guid& clsid, const mfx::Guid& iid, void** out);

    static constexpr const char* kFileName = "libmfx.so";
};

} // namespace mh
