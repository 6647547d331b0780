// The routes of the project, the file system, thumbnails, uploads and
// file transfers, on the show of a host. Each answers as the route table
// registers it (FileRouteSetup.cpp).
#pragma once
#include "orx/net/http/Conn.h"

namespace orx {

class ShowHost;

namespace route {

// GET "project" and POST "project/<operation>".
bool getProject(ShowHost& host, net::http::Conn& conn);
bool postProject(ShowHost& host, net::http::Conn& conn);
// GET "op/filesys": drives, folders, displays and custom targets.
bool getFilesys(ShowHost& host, net::http::Conn& conn);
// GET "thumbnail", GET "verbose", and POST "op/upload" (a streamed route:
// its body is read here, never held whole).
bool getThumbnail(ShowHost& host, net::http::Conn& conn);
bool getVerbose(ShowHost& host, net::http::Conn& conn);
bool postUpload(ShowHost& host, net::http::Conn& conn);

// The WebSocket path "filetransfer": false when the request is no upgrade.
bool fileTransfer(ShowHost& host, net::http::Conn& conn);
// Transfers run as sessions of this kind, at most this many at once.
inline constexpr const char* kTransferKind = "filetransfer";
inline constexpr int kMaxTransfers = 4;

} // namespace route
} // namespace orx
