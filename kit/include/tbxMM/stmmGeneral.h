// tbxMM's custom-resource loader.
#pragma once
#include "tbxMM/tbxMM_api.h"

// The bytes of the resource (numeric id, by its low 16 bits; type name such
// as "GLSL" or "PNG", compared without case) compiled into `module`, or
// into the main program when `module` is null. The bytes belong to the
// loaded module: never free or write them. `size` is written only when the
// resource is found. Null when there is no such resource.
TBXMM_API const unsigned char* stmmGeneralGetResourceVector(void* module, unsigned int id, const char* type, int* size);
