// Orvanta_Service: the watchdog that sits in the tray beside the player,
// serves its own small HTTP interface, starts the player after boot when
// configured, and starts, stops and restarts it on request.
#pragma once
#include <string>
#include <vector>

namespace orx::svc {

// The whole program after its name: start-up, main loop and shutdown. The
// exit code: 0, or -2 when the data folder cannot be created or updated.
// A normal end never returns: the process ends once its log is flushed.
int runService(const std::vector<std::string>& args);

} // namespace orx::svc
