// The one place that reports a failed call into the system's network
// interface: a line with the call and the system's error text, in the form
// of tb::log::Obj::error. The calls whose failure is the ordinary end of a
// connection (receives, sends, accept on a closed listener) report by their
// result only and do not come here.
#pragma once

namespace orx::net::detail {

// Logs "[ERROR] orx::net::Socket : <call> - err=<n> (<text>)"; false.
// `text` is the error's text where the call has its own (the resolver's),
// else the system's text for `err`.
bool netCallFailed(const char* call, int err, const char* text = nullptr);
// Logs "[OK] orx::net::Socket : <call> - <text>": a call that failed works
// again.
void netCallWorks(const char* call, const char* text);

} // namespace orx::net::detail
