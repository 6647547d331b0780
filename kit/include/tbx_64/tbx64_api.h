// Export macro of the kit's core library (tbx_64). Classes and functions
// marked with it keep default visibility on both sides, so that type
// information and virtual tables are shared by every module of the kit.
#pragma once
#define TBX64_API __attribute__((visibility("default")))
