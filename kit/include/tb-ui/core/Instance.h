// The toolkit bound to one GL context and window: the members its elements
// reach (the style resources and the legacy resource manager). The frame
// step, the canvases and the message queue build on these.
#pragma once
#include "tb-ui/api.h"

namespace tbui {

class RM;
namespace res {
class Instance;
}

class TBUI_API Instance {
public:
    RM* legacy = nullptr;
    res::Instance* resources = nullptr;
};

} // namespace tbui
