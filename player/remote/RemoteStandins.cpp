#include "engine/Engine.h"

namespace orx {

// No OSC output socket is made yet, so there is nothing to send to.
void Engine::oscSendStatus() {}

} // namespace orx
