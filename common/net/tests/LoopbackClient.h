// What the network tests need beside the library: a raw TCP client on the
// loopback address, a free port, and running a client program (curl,
// python) to read its output. Every wait is bounded.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace nettest {

// A port on 127.0.0.1 that nothing listens on right now.
int freePort();

class Client {
public:
    enum class End { Closed, Reset, TimedOut };

    // Connects to 127.0.0.1:port; connected() tells whether it worked.
    explicit Client(int port);
    // The same from the local address `source` (any of 127.0.0.0/8 works on
    // loopback), so that a test can be a second peer.
    Client(int port, const std::string& source);
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    bool connected() const { return fd_ >= 0; }
    bool send(const std::string& bytes);
    bool send(const void* bytes, size_t n);
    // Everything until the peer closes, or until `timeoutMs` pass; `end`
    // tells which.
    std::string readAll(int timeoutMs = 10000, End* end = nullptr);
    // Exactly n bytes, or fewer when the peer closes or the time runs out.
    std::string readExactly(size_t n, int timeoutMs = 10000);
    // The head of an HTTP reply, up to and with its empty line.
    std::string readHead(int timeoutMs = 10000);
    // One line with its CR LF; what came when the peer stopped sending or
    // the time ran out.
    std::string readLine(int timeoutMs = 10000);
    void close();

private:
    // Bytes up to and with `end`, or what came before the peer closed or
    // the time ran out.
    std::string readUntil(const std::string& end, int timeoutMs);
    int fd_ = -1;
};

// `perAddress` connections to `port` from each of `addresses` loopback
// addresses (127.0.1.1, 127.0.1.2, ...), each sent `opening` when it is not
// empty: the peers of a test that plays many hosts at once.
std::vector<std::unique_ptr<Client>> connectFromHosts(int port, int addresses, int perAddress,
                                                      const std::string& opening);

struct RunResult {
    int exitCode = -1;
    std::string output; // standard output and error together
};

// Runs the program (looked up along PATH) and waits for it.
RunResult run(const std::vector<std::string>& argv);

// A Python interpreter that can import `module` ("" for any), or empty.
std::string pythonWith(const std::string& module);

} // namespace nettest
