// The "performance-graphs" WebSocket session: every 250 ms one JSON message
// with the output frequency of the frames and, for each media object that
// plays or is paused, its largest read time, packet size, decode time and
// upload time since the previous message.
//
// Each session reads the series through a cursor of its own, so two open
// browsers both see every sample. Sessions run on session threads of the
// HTTP server (never on its request workers); a browser that stops taking
// messages is skipped, and one that answers no ping for a while is dropped.
#include "engine/InfoHost.h"
#include "orx/net/http/Server.h"
#include "orx/net/http/WebSocket.h"
#include "plat/thread.h"
#include "remote/SystemRoutes.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <string>
#include <system_error>
#include <thread>

namespace orx {

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kTick{250};
constexpr std::chrono::milliseconds kPongTimeout{30000};

struct Range {
    json min, max, midLo, midHi;
};

json graph(const char* name, const std::string& longName, const char* units, const Range& r, double value)
{
    return {{"name", name},
            {"longname", longName},
            {"type", "m4"},
            {"units", units},
            {"range", {{"min", r.min}, {"max", r.max}, {"mid_lo", r.midLo}, {"mid_hi", r.midHi}}},
            {"data", json::array({value})}};
}

int64_t nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
}

class PerfSession {
public:
    PerfSession(InfoHost& host, net::http::Conn& conn) : host(host), conn(conn) {}

    void run();

private:
    void receive();
    bool tick();

    InfoHost& host;
    net::http::Conn& conn;
    PerfCursor cursor;
    std::atomic<int64_t> lastHeardMs{nowMs()};
    // Set when the receive thread has ended: the peer left or the server
    // closed the connection.
    std::atomic<bool> gone{false};
};

void PerfSession::receive()
{
    log_Print("PERFORMANCE_GRAPHS> START");
    // What the browser sends is dropped unread; only its pongs count.
    net::http::WsFrame frame;
    while (net::http::wsSkipFrame(conn, frame))
        if (frame.opcode == net::http::kWsPong)
            lastHeardMs = nowMs();
    gone = true;
    log_Print("PERFORMANCE_GRAPHS> FINISH");
}

bool PerfSession::tick()
{
    const std::string message = route::performanceMessage(host.takePerformance(cursor));
    return net::http::wsSendText(conn, message.data(), message.size());
}

void PerfSession::run()
{
    const tb::log::Obj& logger = host.showLog();
    std::thread receiver;
    try {
        receiver = std::thread([this] { plat::setCurrentThreadName("perf-recv"); receive(); });
    } catch (const std::system_error& e) {
        logger.error("Cannot start the receive thread (%s)", e.what());
        return;
    }
    logger.log("^:GPERFORMANCE_GRAPHS> ---- START TICK ----");
    // The cursor starts at the last complete sample now, so that the first
    // message tells of its whole first tick: a first take only places it.
    host.takePerformance(cursor);
    // Messages keep to the tick however long one takes to make; a loop that
    // fell behind starts afresh rather than sending a burst.
    Clock::time_point next = Clock::now() + kTick;
    Clock::time_point nextPing = Clock::now() + kPongTimeout / 3;
    for (;;) {
        std::this_thread::sleep_until(next);
        next += kTick;
        if (next < Clock::now())
            next = Clock::now() + kTick;
        if (gone.load())
            break;
        if (nowMs() - lastHeardMs.load() > kPongTimeout.count()) {
            logger.error("Dropping a performance graphs client that answers no ping");
            break;
        }
        if (!conn.socket->canSendNow())
            continue;
        if (!tick())
            break;
        if (Clock::now() >= nextPing) {
            if (!net::http::wsSendFrame(conn, net::http::kWsPing, nullptr, 0))
                break;
            nextPing = Clock::now() + kPongTimeout / 3;
        }
    }
    logger.log("^:RTick finish");
    logger.log("PERFORMANCE_GRAPHS> CLOSING CONNECTION..");
    conn.socket->close();
    logger.log("PERFORMANCE_GRAPHS> WAITING FOR RTH...");
    receiver.join();
    logger.log("PERFORMANCE_GRAPHS> DONE! ------------------------------------------------------------ [END] ----");
}

} // namespace

std::string route::performanceMessage(const PerfSample& sample)
{
    json message = {{"time", 0.0}};
    json graphs = json::array();
    if (sample.framePeriod) {
        const double p = *sample.framePeriod;
        graphs.push_back(graph("mainGLperiod", "Output Frequency [Hz]", "Hz", {0.0, 120.0, 55, 65}, p == 0 ? 1.0 : 1.0 / p));
    }
    for (const PerfSample::Media& m : sample.media) {
        const std::string& f = m.fname;
        graphs.push_back(graph("readtime", "Read Time - " + f + " [ms]", "ms", {0.0, 33.0, 8, 12}, m.readTime * 1000));
        graphs.push_back(graph("payload", "Payload - " + f + " [MB]", "MB", {0.0, 30.0, 12, 24},
                               m.payload * 9.5367431640625e-7));
        graphs.push_back(
            graph("processtime", "Process - " + f + " [ms]", "ms", {0.0, 16.0, 4.0, 8.0}, m.processTime * 1000));
        graphs.push_back(
            graph("uploadtime", "Upload - " + f + " [ms]", "ms", {0.0, 16.0, 4.0, 8.0}, m.uploadTime * 1000));
    }
    if (!graphs.empty())
        message["graphs"] = std::move(graphs);
    // A file name that is not UTF-8 must not end the session.
    return message.dump(-1, ' ', false, json::error_handler_t::replace);
}

bool route::startPerformanceGraphs(InfoHost& host, net::http::Conn& conn)
{
    host.showLog().log("^:Y PERFORMANCE_GRAPHS > Connection from %s ---[%s]"
                       "------------------------------------------------------------------- ",
                       conn.peer.c_str(), conn.target().c_str());
    return net::http::wsStartSession(conn, kPerfSessionKind, [&host](net::http::Conn& c) {
        PerfSession session(host, c);
        session.run();
    });
}

} // namespace orx
