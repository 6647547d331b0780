// Export macro of the UI toolkit (tb-ui). The library is built with hidden
// symbols so that it keeps a module log of its own; only what carries this
// macro is seen by the programs that link it.
#pragma once
#define TBUI_API __attribute__((visibility("default")))
