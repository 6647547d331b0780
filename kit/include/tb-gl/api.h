// Export macro of the GL utility library (tb-gl). The library is built with
// hidden symbols so that it keeps a module log of its own; only what carries
// this macro is seen by the programs and libraries that link it.
#pragma once
#define TBGL_API __attribute__((visibility("default")))
