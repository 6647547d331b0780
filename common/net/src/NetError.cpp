#include "NetError.h"

#include "tb/log.h"

#include <cstring>

namespace orx::net::detail {

namespace {

class SocketLog : public tb::log::Obj {
public:
    const char* logObjName() const override { return "orx::net::Socket"; }
};

const SocketLog socketLog;

} // namespace

bool netCallFailed(const char* call, int err, const char* text)
{
    char buffer[256];
    // The GNU strerror_r may return a static text instead of filling ours.
    const char* what = text ? text : strerror_r(err, buffer, sizeof buffer);
    return socketLog.error("%s - err=%d (%s)", call, err, what);
}

void netCallWorks(const char* call, const char* text) { socketLog.ok("%s - %s", call, text); }

} // namespace orx::net::detail
