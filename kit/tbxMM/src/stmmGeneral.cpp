/*
 * Finds a module's resource by id and type and returns its bytes, or null with size untouched; the
 * size is capped at INT_MAX.
 */
#include "tbxMM/stmmGeneral.h"

#include "plat/resources.h"

#include <climits>

const unsigned char* stmmGeneralGetResourceVector(void* module, unsigned int id, const char* type, int* size)
{
    if (!type)
        return nullptr;
    plat::Resource r = plat::findResource(module, id, type);
    if (!r.data)
        return nullptr;
    if (size)
        *size = r.size > INT_MAX ? INT_MAX : static_cast<int>(r.size);
    return r.data;
}
