// Export macro of the UI toolkit (tb-ui). The library is built with hidden
// symbols so that its logging base (writing into the application log) stays
// its own and never merges with a program's; only what carries this macro is
// seen by the programs that link it.
#pragma once
#define TBUI_API __attribute__((visibility("default")))
