// The routes of the project, the file system, thumbnails, uploads and
// file transfers, on the show of a host. Each answers as the route table
// registers it (FileRouteSetup.cpp).
#pragma once
#include "orx/net/http/Conn.h"

namespace orx {

class PlaylistHost;
class ProjectHost;

namespace route {

// GET "project" and POST "project/<operation>".
bool getProject(ProjectHost& host, net::http::Conn& conn);
bool postProject(ProjectHost& host, net::http::Conn& conn);
// GET "op/filesys": drives, folders, displays and custom targets.
bool getFilesys(ProjectHost& host, net::http::Conn& conn);
// GET "thumbnail", GET "verbose", and POST "op/upload" (a streamed route:
// its body is read here, never held whole).
bool getThumbnail(ProjectHost& host, net::http::Conn& conn);
bool getVerbose(PlaylistHost& host, net::http::Conn& conn);
bool postUpload(ProjectHost& host, net::http::Conn& conn);

// The WebSocket path "filetransfer": false when the request is no upgrade.
bool fileTransfer(ProjectHost& host, net::http::Conn& conn);
// Transfers run as sessions of this kind, at most this many at once.
inline constexpr const char* kTransferKind = "filetransfer";
inline constexpr int kMaxTransfers = 4;

} // namespace route
} // namespace orx
