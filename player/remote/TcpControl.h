// The line protocol of show-control desks on plain TCP: one command per
// CR-terminated line, a short text reply to most.
#pragma once
#include "orx/net/Socket.h"
#include "remote/RemoteLimits.h"

#include <string>

namespace orx {

class PlaylistHost;

namespace remote {

struct ControlCommand {
    // Refused: a seek or set vol whose value is no plain finite decimal
    // number; it changes nothing and is answered "ERROR".
    enum class Kind { None, Hello, Ver, Play, Stop, Pause, Seek, GetCue, GetVol, SetVol, Exit, Refused };
    Kind kind = Kind::None;
    int cue = 0;        // play: 1-based, 0 when missing or not a number
    std::string text;   // seek: the position text as given (checked)
    double level = 100; // set vol: percent, already clamped to 0..100
};

// One line, split at blanks (double quotes keep a token together). Words
// are compared exactly; anything unknown is Kind::None and gets no reply.
ControlCommand parseControlLine(const std::string& line);

// Runs one connection until exit/quit, the peer's close, a failed receive
// or a line past the length cap. A line whose bytes are not well-formed
// UTF-8 is answered "ERROR" and does nothing.
// Each line is `heard` by `place` when one is given.
void runControlSession(PlaylistHost& host, net::Socket& socket, PeerSessions::Place* place = nullptr);

// A desk's connection: the session runs when `desks` has a place for its
// address; otherwise the connection is closed unanswered.
void serveControlPeer(PlaylistHost& host, PeerSessions& desks, net::Socket& socket);

} // namespace remote
} // namespace orx
