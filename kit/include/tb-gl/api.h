// Export macro of the GL utility library (tb-gl). The library is built with
// hidden symbols so that its logging base (writing into the application log)
// stays its own and never merges with a program's; only what carries this
// macro is seen by the programs and libraries that link it.
#pragma once
#define TBGL_API __attribute__((visibility("default")))
