// The file transfer session: a peer streams a file's bytes as WebSocket
// frames; the session answers "Check" once a second while it lasts.
//
// The file is written only inside a write folder, under a temporary name
// renamed onto the destination once the announced size has arrived; a
// transfer that ends short of it leaves nothing. Only data frames reach the
// file, never more than the announced size, and the size is bounded before
// anything is written.
#include "engine/ProjectHost.h"
#include "orx/net/http/Server.h"
#include "orx/net/http/WebSocket.h"
#include "orx/utf8.h"
#include "plat/thread.h"
#include "remote/FileRoutes.h"
#include "remote/FolderGuard.h"
#include "remote/ShowFolders.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace orx::route {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kCheckPeriod = std::chrono::seconds(1);
constexpr auto kTransferLimit = std::chrono::seconds(900);
// Far beyond any media file; the free space of the folder bounds it first.
constexpr uint64_t kMaxTransferBytes = uint64_t{1} << 40;

// A decimal size of at most 19 digits; nothing for anything else.
std::optional<uint64_t> sizeOf(const std::string& text)
{
    if (text.empty() || text.size() > 19 || !std::all_of(text.begin(), text.end(), [](char c) {
            return c >= '0' && c <= '9';
        }))
        return std::nullopt;
    return std::stoull(text);
}

bool isDataFrame(uint8_t opcode)
{
    return opcode == 0x0 || opcode == 0x1 || opcode == 0x2;
}

// Close codes the session ends with, so the peer can tell a kept file from
// a refused one rather than see the connection drop.
constexpr uint16_t kCloseDone = 1000;
constexpr uint16_t kCloseRefused = 1008;
constexpr uint16_t kCloseFailed = 1011;

// A peer's frames already on their way when the session ends.
constexpr auto kDrainLimit = std::chrono::seconds(10);

// `reason` goes after the code, cut to what a close frame holds (whole
// characters).
void sendClose(net::http::Conn& conn, uint16_t code, const std::string& reason = {})
{
    constexpr size_t kMostReason = 123;
    std::string payload{static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
    payload += reason.substr(0, reason.size() > kMostReason ? wholeCharacters(reason.c_str(), kMostReason)
                                                            : reason.size());
    net::http::wsSendFrame(conn, net::http::kWsClose, payload.data(), payload.size());
}

// Why `file` could not be written as `target`: logged with its whole path,
// and given to the peer (which named the file) with its name.
std::string notWritten(const tb::log::Obj& logger, const fs::path& target, const StagedFile& file)
{
    const char* why = std::strerror(file.error() ? file.error() : EIO);
    logger.error("Cannot write %s: %s", target.c_str(), why);
    return "Cannot write " + target.filename().string() + ": " + why;
}

// A peer still sending when the session closes would see its connection
// reset, and never read the close code, if the socket closed with its data
// unread: that data is dropped until the peer, having read the close, ends
// too.
void drainAfterClose(net::http::Conn& conn)
{
    conn.socket->shutdownSend();
    const Clock::time_point deadline = Clock::now() + kDrainLimit;
    std::vector<char> sink(size_t{64} << 10);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0 || !conn.socket->waitReadable(static_cast<int>(left)) ||
            conn.socket->recv(sink.data(), sink.size()) <= 0)
            return;
    }
}

class Transfer {
public:
    Transfer(const tb::log::Obj& logger, net::http::Conn& conn, StagedFile& file, uint64_t expected)
        : logger(logger), conn(conn), file(file), expected(expected)
    {
    }

    // The receive thread's body.
    void receive()
    {
        log_Print("RTH(filetransfer)> START");
        net::http::WsFrame frame;
        while (!reached() && net::http::wsReceiveFrame(conn, frame)) {
            if (!isDataFrame(frame.opcode))
                continue;
            const uint64_t room = expected - received;
            const size_t n = static_cast<size_t>(std::min<uint64_t>(frame.payload.size(), room));
            received += frame.payload.size();
            if (frame.fin)
                logger.log("Packet received opcode=%2d (%6d bytes) totalsize=%12.3f GB   %s", frame.opcode,
                           static_cast<int>(frame.payload.size()), static_cast<double>(received) / 1073741824.0,
                           " (FIN)");
            if (!file.write(frame.payload.data(), n)) {
                logger.error("Cannot write the file");
                writeFailed = true;
                break;
            }
        }
        if (reached())
            logger.log("------ FILE SIZE REACHED");
        {
            std::lock_guard lk(mutex);
            done = true;
        }
        wake.notify_all();
        log_Print("RTH(filetransfer)> FINISH");
    }

    // The session thread's part: "Check" once a second until the receive
    // thread is done, the peer has gone or the time is up.
    void check()
    {
        const Clock::time_point start = Clock::now();
        std::unique_lock lk(mutex);
        while (!wake.wait_for(lk, kCheckPeriod, [this] { return done; })) {
            lk.unlock();
            const bool sent = net::http::wsSendText(conn, "Check", 5);
            lk.lock();
            if (!sent) {
                logger.error("Cannot send");
                return;
            }
            if (Clock::now() - start >= kTransferLimit)
                return;
        }
    }

    bool reached() const { return received >= expected; }
    // The disk took no more (it is full, say): nothing is kept.
    bool failedToWrite() const { return writeFailed; }
    // The receive thread has written its last byte.
    bool finished()
    {
        std::lock_guard lk(mutex);
        return done;
    }

private:
    const tb::log::Obj& logger;
    net::http::Conn& conn;
    StagedFile& file;
    const uint64_t expected;
    std::atomic<uint64_t> received{0};
    std::atomic<bool> writeFailed{false};
    std::mutex mutex;
    std::condition_variable wake;
    bool done = false; // mutex
};

// Where the file may go and how large it may be; an error line and nothing
// otherwise.
std::optional<fs::path> checkDestination(ProjectHost& host, const std::string& destination, uint64_t size)
{
    const tb::log::Obj& logger = host.showLog();
    const std::optional<fs::path> target = fileInside(destination, writeRoots(host));
    if (!target || isStagingName(target->filename().string())) {
        logger.error("Destination is no plain file name inside the write folders [%s]", destination.c_str());
        return std::nullopt;
    }
    std::error_code ec;
    const fs::space_info space = fs::space(target->parent_path(), ec);
    if (size > kMaxTransferBytes || (!ec && size > space.available)) {
        logger.error("File size too large [%llu]", static_cast<unsigned long long>(size));
        return std::nullopt;
    }
    return target;
}

void runTransfer(ProjectHost& host, net::http::Conn& conn)
{
    const tb::log::Obj& logger = host.showLog();
    const std::string destination = conn.query("destfilepath");
    const std::optional<uint64_t> expected = sizeOf(conn.query("filesize"));
    logger.log("^:YDESTINATION FILE=[%s] SIZE=[%llu]", destination.c_str(),
               static_cast<unsigned long long>(expected.value_or(0)));
    if (destination.empty()) {
        logger.error("DESTINATION FILE STRING EMPTY");
        return sendClose(conn, kCloseRefused);
    }
    if (!expected) {
        logger.error("File size missing");
        return sendClose(conn, kCloseRefused);
    }
    const std::optional<fs::path> target = checkDestination(host, destination, *expected);
    if (!target)
        return sendClose(conn, kCloseRefused);
    StagedFile file;
    if (!file.open(target->parent_path()))
        return sendClose(conn, kCloseFailed, notWritten(logger, *target, file));
    Transfer transfer(logger, conn, file, *expected);
    std::thread receiver;
    try {
        receiver = std::thread([&transfer] { plat::setCurrentThreadName("xfer-recv"); transfer.receive(); });
    } catch (const std::system_error&) {
        logger.error("Cannot start the receive thread");
        return sendClose(conn, kCloseFailed);
    }
    transfer.check();
    // The file is kept before the close goes out, so a peer that sees 1000
    // finds it in place. A peer that left or closed first was answered by
    // the receiver already.
    const bool whole = transfer.finished() && transfer.reached() && !transfer.failedToWrite();
    const bool kept = whole && file.commit(*target);
    if (whole || transfer.failedToWrite()) {
        sendClose(conn, kept ? kCloseDone : kCloseFailed, kept ? std::string() : notWritten(logger, *target, file));
    }
    if (transfer.failedToWrite())
        drainAfterClose(conn);
    logger.log("CLOSING CONNECTION..");
    conn.socket->close();
    logger.log("WAITING FOR RTH...");
    receiver.join();
    // The last bytes may have come as the check gave up; what the close
    // said is not told again.
    if (!whole && transfer.reached() && !transfer.failedToWrite()) {
        if (!file.commit(*target))
            notWritten(logger, *target, file);
    } else if (!transfer.reached() && !transfer.failedToWrite()) {
        logger.error("Transfer ended short of its size; nothing kept");
    }
    logger.log("DONE! ------------------------------------------------------------ [END] ----");
}

} // namespace

bool fileTransfer(ProjectHost& host, net::http::Conn& conn)
{
    host.showLog().log("^:Mfiletransfer > Connection from %s ---[%s]------------------------------------------------"
                       "------------------- ",
                       conn.peer.c_str(), conn.target().c_str());
    return net::http::wsStartSession(conn, kTransferKind, [&host](net::http::Conn& c) { runTransfer(host, c); });
}

} // namespace orx::route
