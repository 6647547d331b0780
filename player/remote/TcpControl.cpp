#include "remote/TcpControl.h"

#include "engine/EngineMsg.h"
#include "engine/PlaylistHost.h"
#include "orx/net/LineServer.h"
#include "orx/util.h"

#include <algorithm>
#include <cstdarg>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace orx::remote {

namespace {

// The answer to a line the session cannot take as it came.
constexpr const char* kRefusedLine = "ERROR\r\n";

void reply(net::Socket& socket, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void reply(net::Socket& socket, const char* fmt, ...)
{
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    const int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    // A failed send goes unnoticed here; the next receive fails and ends
    // the session.
    if (n > 0)
        socket.sendAll(buf, std::min(static_cast<size_t>(n), sizeof buf - 1));
}

void postToCurrentCue(PlaylistHost& host, int code, const std::string& par)
{
    const ShowLock held(host.showState());
    if (code == StopMedia)
        host.stopCuesLocked(held);
    else
        host.postMsg(code, held.cueStatus().uid, "", par, 0, 0);
}

} // namespace

void serveControlPeer(PlaylistHost& host, PeerSessions& desks, net::Socket& socket)
{
    // The server keeps the socket until the session returns, and the place
    // goes before that: it may borrow the socket.
    const std::shared_ptr<PeerSessions::Place> place =
        desks.admit(socket.remote.addr, std::shared_ptr<net::Socket>(std::shared_ptr<net::Socket>(), &socket));
    if (place)
        runControlSession(host, socket, place.get());
}

void runControlSession(PlaylistHost& host, net::Socket& socket, PeerSessions::Place* place)
{
    using Kind = ControlCommand::Kind;
    net::LineSplitter splitter;
    for (;;) {
        uint8_t byte;
        if (socket.recv(&byte, 1) != 1)
            return;
        const net::LineSplitter::Feed fed = splitter.feed(byte);
        if (fed == net::LineSplitter::Feed::Overflow)
            return;
        if (fed != net::LineSplitter::Feed::Line)
            continue;
        if (place)
            place->heard();
        // Read without its broken bytes, such a line could be another
        // command ("set vol 1\xff5" would set 15): it is answered as refused
        // and the session reads on.
        if (!splitter.lineIsUtf8()) {
            reply(socket, "%s", kRefusedLine);
            continue;
        }
        const ControlCommand c = parseControlLine(splitter.line());
        switch (c.kind) {
        case Kind::None:
            break;
        case Kind::Hello:
            reply(socket, "hallo\r\n");
            break;
        case Kind::Ver:
            reply(socket, "Orvanta,%s\r\n", util_GetVersionString("ProductVersion").c_str());
            break;
        case Kind::Play:
            // A command that comes while the player starts acts on the
            // stored show's cues once their media are open.
            host.waitProjectOpened(PlaylistHost::kProjectOpenWait);
            if (c.cue >= 1)
                host.playItemAt(0, c.cue - 1, 0, false);
            reply(socket, "OK\r\n");
            break;
        case Kind::Stop:
        case Kind::Pause:
        case Kind::Seek:
            // A stop acts at once, whatever opens meanwhile.
            if (c.kind != Kind::Stop)
                host.waitProjectOpened(PlaylistHost::kProjectOpenWait);
            postToCurrentCue(host, c.kind == Kind::Stop ? StopMedia : c.kind == Kind::Pause ? PauseMedia : SeekMedia,
                             c.text);
            reply(socket, "OK\r\n");
            break;
        case Kind::GetCue: {
            std::string status;
            int index, frame;
            float time, length, fps;
            {
                const ShowLock held(host.showState(), ShowLock::kReadOnly);
                const CueStatus& s = held.cueStatus();
                status = s.status;
                index = s.cueIndex;
                frame = s.frameIndex;
                time = s.timeNow();
                length = s.length;
                fps = s.fps;
            }
            reply(socket, "%s,%d,%d,%.4f,%.4f,%.4f\r\n", status.c_str(), index + 1, frame, static_cast<double>(time),
                  static_cast<double>(length), static_cast<double>(fps));
            break;
        }
        case Kind::GetVol: {
            // The master level as set: the status only takes it at its
            // next frame.
            const double level = host.showState().masterAudioLevel();
            reply(socket, "%.4f\r\n", level);
            break;
        }
        case Kind::SetVol:
            host.setMasterAudioLevel(c.level);
            reply(socket, "OK\r\n");
            break;
        case Kind::Refused:
            reply(socket, "%s", kRefusedLine);
            break;
        case Kind::Exit:
            return;
        }
    }
}

} // namespace orx::remote
