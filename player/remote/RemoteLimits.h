// How much text a remote request may bring: every text of a request body
// (names, labels, paths) and the body as a whole have a cap, so that one
// request cannot make each later edit and save of the project slow.
#pragma once

#include <cstddef>
#include <string>

namespace orx {

// Longer texts than any name, label or path a show needs.
constexpr size_t kMaxRemoteText = 4096;
// A body of a playlist request; it holds one command, never the project.
constexpr size_t kMaxRemoteBody = size_t{1} << 20;

// The project file a remote edit may still grow: far beyond any show's
// cues, short of what makes each save slow.
constexpr size_t kMaxProjectBytes = size_t{64} << 20;

// True when an edit of `bodyBytes` could take a project of `projectBytes`
// beyond its cap.
inline bool remoteProjectFull(size_t projectBytes, size_t bodyBytes)
{
    return projectBytes + bodyBytes >= kMaxProjectBytes;
}

// 0 when `body` keeps to the caps (or is no JSON: the routes answer that
// themselves), 413 when it is too large, 400 when one of its texts or
// member names is too long.
int remoteBodyRefusal(const std::string& body);

} // namespace orx
