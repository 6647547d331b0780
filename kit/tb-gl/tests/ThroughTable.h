// Calls a logging operation of an object through the object's own table of
// operations, as the library's own code reaches it. A test program has a
// logging base of its own, or none: a call the compiler binds directly (it
// may know the object's class, or guess the one operation every class in
// sight inherits) would reach that base instead of the library's, or need a
// base the library does not export.
#pragma once
#include "tb/log.h"

template <class Op, class... Args>
auto throughTable(const tb::log::Obj& obj, Op op, Args... args)
{
    // Read back from a volatile, the operation is known only at run time.
    volatile Op hidden = op;
    const Op call = hidden;
    return (obj.*call)(args...);
}
