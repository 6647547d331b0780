// Export macro of the platform library (a shared library, so that its
// process-wide state — the resource registry — exists once per process).
#pragma once
#if defined(PLAT_BUILDING)
#define PLAT_API __attribute__((visibility("default")))
#else
#define PLAT_API
#endif
