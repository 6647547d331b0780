// The reply writers and the interface folder's files.
#include "orx/net/http/Conn.h"
#include "orx/PlainFile.h"
#include "orx/net/http/Server.h"
#include "plat/files.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <utility>

namespace orx::net::http {

namespace {

namespace fs = std::filesystem;

constexpr size_t kFileChunk = 65536;

struct MimeType {
    const char* extension;
    const char* type;
};

// What browsers need to take the interface's files as what they are.
constexpr MimeType kMimeTypes[] = {
    {"html", "text/html"},        {"htm", "text/html"},         {"css", "text/css"},
    {"js", "text/javascript"},    {"mjs", "text/javascript"},   {"json", "application/json"},
    {"map", "application/json"},  {"txt", "text/plain"},        {"xml", "application/xml"},
    {"svg", "image/svg+xml"},     {"png", "image/png"},         {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},       {"gif", "image/gif"},         {"ico", "image/x-icon"},
    {"webp", "image/webp"},       {"woff", "font/woff"},        {"woff2", "font/woff2"},
    {"ttf", "font/ttf"},          {"otf", "font/otf"},          {"wasm", "application/wasm"},
    {"mp4", "video/mp4"},         {"webm", "video/webm"},       {"mp3", "audio/mpeg"},
    {"wav", "audio/wav"},         {"pdf", "application/pdf"},
};

const char* mimeTypeOf(const std::string& path)
{
    std::string ext = fs::path(path).extension().string();
    if (!ext.empty())
        ext.erase(0, 1);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    for (const MimeType& m : kMimeTypes)
        if (ext == m.extension)
            return m.type;
    return "application/octet-stream";
}

} // namespace

namespace {

// Big enough for every head but a file's with a long type: one allocation.
constexpr size_t kHeadReserve = 256;

void appendHead(std::string& head, int code, const Server* server)
{
    head.append("HTTP/1.1 ");
    head.append(std::to_string(code));
    head.append(" \r\nServer: ");
    if (server)
        head.append(server->prefix);
    head.append("/0.1\r\nCache-Control: no-cache\r\nPragma: no-cache\r\nConnection: close\r\n");
}

} // namespace

bool Conn::sendHead(int code, const std::string& rest)
{
    replied_ = true;
    std::string head;
    head.reserve(kHeadReserve + rest.size());
    appendHead(head, code, server);
    head.append(rest);
    return socket && socket->sendAll(head.data(), head.size());
}

bool Conn::replyStatus(int code)
{
    sendHead(code, "Content-Type: text/plain\r\nContent-Length: 0\r\n\r\n");
    return true;
}

bool Conn::replyEmptyOK()
{
    return replyStatus(200);
}

// Head and body leave together: one send where the socket takes it all.
bool Conn::reply(int code, const std::string& text, const char* type)
{
    replied_ = true;
    std::string head;
    head.reserve(kHeadReserve);
    appendHead(head, code, server);
    head.append("Content-Length: ");
    head.append(std::to_string(text.size()));
    head.append("\r\nContent-Type: ");
    head.append(type ? type : "");
    head.append("\r\n\r\n");
    if (socket)
        socket->sendAll(head.data(), head.size(), text.data(), text.size());
    return true;
}

// The file is opened through the folder, never by a name checked first and
// opened later: a link swapped in between would otherwise lead out of it.
bool Conn::replyFile(const std::string& filePath)
{
    if (!server)
        return false;
    const int fd = plat::openFileBeneathAt(server->uiFolderHandle(), filePath);
    if (fd < 0)
        return false;
    std::unique_ptr<FILE, int (*)(FILE*)> file(fdopen(fd, "rb"), &std::fclose);
    if (!file) {
        ::close(fd);
        return false;
    }
    return sendFile(std::move(file), mimeTypeOf(filePath));
}

bool Conn::replyJpeg(const std::string& fullPath)
{
    if (!server || fullPath.find('\0') != std::string::npos)
        return false;
    return sendFile(fullPath, "image/jpg");
}

// A name that became a FIFO after it was looked at must not hold the
// worker: what is opened is checked, not what was there before.
bool Conn::sendFile(const std::string& path, const char* type)
{
    const int fd = orx::openPlainFile(path);
    if (fd < 0)
        return false;
    std::unique_ptr<FILE, int (*)(FILE*)> file(fdopen(fd, "rb"), &std::fclose);
    if (!file) {
        ::close(fd);
        return false;
    }
    return sendFile(std::move(file), type);
}

// Streams the file in pieces, so that a large file costs no more memory
// than a small one.
bool Conn::sendFile(std::unique_ptr<FILE, int (*)(FILE*)> file, const char* type)
{
    if (fseeko(file.get(), 0, SEEK_END) != 0)
        return false;
    const off_t size = ftello(file.get());
    if (size < 0 || fseeko(file.get(), 0, SEEK_SET) != 0)
        return false;
    const std::string rest = "Content-Type: " + std::string(type) + "\r\nContent-Length: " + std::to_string(size) +
                             "\r\n\r\n";
    if (!sendHead(200, rest))
        return true;
    std::vector<char> chunk(kFileChunk);
    auto left = static_cast<uint64_t>(size);
    while (left > 0) {
        const size_t n = std::fread(chunk.data(), 1, static_cast<size_t>(std::min<uint64_t>(left, chunk.size())),
                                    file.get());
        // A file cut short while it is sent ends the reply early; the peer
        // sees less than Content-Length and knows.
        if (n == 0 || !socket->sendAll(chunk.data(), n))
            break;
        left -= n;
    }
    return true;
}

} // namespace orx::net::http
