/*
 * Makes a reader or a preview from its class id and hands it out through the interface the caller
 * names.
 */
#include "Preview.h"
#include "Reader.h"

#include <new>

using namespace mfx;

extern "C" MFX_EXPORT HRESULT mfxCreateInstance(const Guid* clsid, const Guid* iid, void** out)
{
    if (!clsid || !iid || !out)
        return E_POINTER;
    *out = nullptr;
    IUnknown* made = nullptr;
    if (*clsid == kCLSID_Reader)
        made = new (std::nothrow) Reader();
    else if (*clsid == kCLSID_Preview)
        made = new (std::nothrow) Preview();
    else
        return CLASS_E_CLASSNOTAVAILABLE;
    if (!made)
        return E_OUTOFMEMORY;
    HRESULT hr = made->QueryInterface(*iid, out);
    // Drops the creation reference: the caller's own keeps the object, and a refused interface
    // frees it.
    made->Release();
    return hr;
}
