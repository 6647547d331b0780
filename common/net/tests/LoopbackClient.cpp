// The tests' own socket wrapper: a client side the library does not have.
#include "LoopbackClient.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

// Opens TCP connections to the loopback address, exchanges raw bytes over them, and runs child
// programs to collect what they print. A client's constructor leaves either a connected descriptor
// or -1, which is how a failed connection shows. The read calls turn their timeout into one
// deadline at the start, so a peer that trickles bytes cannot prolong them. Line and head reads go
// through readUntil, which in turn takes its bytes from readExactly.
extern char** environ;

namespace nettest {

namespace {

sockaddr_in loopback(int port)
{
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return sa;
}

using Clock = std::chrono::steady_clock;

// Never negative, because poll takes a negative timeout as wait for ever. Less than a whole
// millisecond left is cut to 0, which the read loops take as time run out.
int msLeft(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

} // namespace

int freePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    // Binding to port 0 makes the system pick an unused port, and getsockname then reads back
    // which one. The socket is closed before returning, so the port is free for the caller but not
    // reserved.
    sockaddr_in sa = loopback(0);
    socklen_t len = sizeof sa;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) == 0)
        port = ntohs(sa.sin_port);
    ::close(fd);
    return port;
}

Client::Client(int port) : Client(port, std::string()) {}

Client::Client(int port, const std::string& source)
{
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0)
        return;
    if (!source.empty()) {
        // Port 0 leaves the local port to the system; inet_pton then replaces only the address.
        sockaddr_in from = loopback(0);
        if (::inet_pton(AF_INET, source.c_str(), &from.sin_addr) != 1 ||
            ::bind(fd_, reinterpret_cast<const sockaddr*>(&from), sizeof from) != 0) {
            ::close(fd_);
            fd_ = -1;
            return;
        }
    }
    const sockaddr_in sa = loopback(port);
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
        ::close(fd_);
        fd_ = -1;
        return;
    }
    // Without this, small writes could be held back and joined, and a test that sends a byte at a
    // time would not put each on the wire promptly.
    const int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

Client::~Client()
{
    close();
}

void Client::close()
{
    if (fd_ >= 0)
        ::close(fd_);
    // Makes a second close, such as the destructor's after an explicit one, do nothing.
    fd_ = -1;
}

bool Client::send(const std::string& bytes)
{
    return send(bytes.data(), bytes.size());
}

bool Client::send(const void* bytes, size_t n)
{
    const char* p = static_cast<const char*>(bytes);
    while (n > 0) {
        // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a write to a
        // closed connection into an error instead of a SIGPIPE that would end the test process.
        const ssize_t r = ::send(fd_, p, n, MSG_NOSIGNAL);
        if (r <= 0)
            return false;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

std::string Client::readAll(int timeoutMs, End* end)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::string out;
    char buffer[65536];
    for (;;) {
        pollfd p{fd_, POLLIN, 0};
        const int left = msLeft(deadline);
        if (left == 0 || ::poll(&p, 1, left) <= 0) {
            if (end)
                *end = End::TimedOut;
            return out;
        }
        const ssize_t r = ::recv(fd_, buffer, sizeof buffer, 0);
        if (r > 0) {
            out.append(buffer, static_cast<size_t>(r));
            continue;
        }
        // recv gives 0 for an orderly close and a negative value for an error; what arrived before
        // either is still returned.
        if (end)
            *end = r == 0 ? End::Closed : End::Reset;
        return out;
    }
}

std::string Client::readExactly(size_t n, int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::string out;
    char buffer[65536];
    while (out.size() < n) {
        pollfd p{fd_, POLLIN, 0};
        const int left = msLeft(deadline);
        if (left == 0 || ::poll(&p, 1, left) <= 0)
            break;
        // Asking for no more than is missing leaves later bytes in the socket for the next read.
        const ssize_t r = ::recv(fd_, buffer, std::min(sizeof buffer, n - out.size()), 0);
        if (r <= 0)
            break;
        out.append(buffer, static_cast<size_t>(r));
    }
    return out;
}

std::string Client::readUntil(const std::string& end, int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::string out;
    while (!out.ends_with(end)) {
        // One byte at a time, so nothing past the end mark is consumed: after readHead, the body
        // is still there to read.
        const std::string byte = readExactly(1, msLeft(deadline));
        if (byte.empty())
            break;
        out += byte;
    }
    return out;
}

std::string Client::readHead(int timeoutMs)
{
    return readUntil("\r\n\r\n", timeoutMs);
}

std::string Client::readLine(int timeoutMs)
{
    return readUntil("\r\n", timeoutMs);
}

std::vector<std::unique_ptr<Client>> connectFromHosts(int port, int addresses, int perAddress,
                                                      const std::string& opening)
{
    std::vector<std::unique_ptr<Client>> peers;
    for (int a = 0; a < addresses; ++a)
        for (int i = 0; i < perAddress; ++i) {
            peers.push_back(std::make_unique<Client>(port, "127.0.1." + std::to_string(a + 1)));
            if (!opening.empty())
                peers.back()->send(opening);
        }
    return peers;
}

RunResult run(const std::vector<std::string>& argv)
{
    RunResult result;
    int pipeFds[2];
    // Close-on-exec keeps both pipe ends out of the child; the copies made by dup2 as its
    // descriptors 1 and 2 stay open. The parent closes its own write end after the spawn, or the
    // read below would never see the end of the output.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return result;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (rc != 0) {
        ::close(pipeFds[0]);
        return result;
    }
    char buffer[4096];
    ssize_t r;
    // The output is drained before waitpid, since a child that fills the pipe would block and
    // never exit.
    while ((r = ::read(pipeFds[0], buffer, sizeof buffer)) > 0 || (r < 0 && errno == EINTR))
        if (r > 0)
            result.output.append(buffer, static_cast<size_t>(r));
    ::close(pipeFds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child ended by a signal gives 128 plus its number, as shells do: signal 9 becomes 137.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

std::string pythonWith(const std::string& module)
{
    // The Debian interpreter carries the Debian python3-* packages; one
    // earlier on PATH may not.
    for (const char* candidate : {"python3", "/usr/bin/python3"}) {
        // An interpreter that cannot be started leaves exitCode at -1, so it is passed over like
        // one that lacks the module.
        const std::string code = module.empty() ? "pass" : "import " + module;
        if (run({candidate, "-c", code}).exitCode == 0)
            return candidate;
    }
    return {};
}

} // namespace nettest
