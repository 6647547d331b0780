// What the network tests need beside the library: a raw TCP client on the
// loopback address, a free port, and running a client program (curl,
// python) to read its output. Every wait is bounded.
#pragma once

#include <cstdint>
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
    void close();

private:
    int fd_ = -1;
};

struct RunResult {
    int exitCode = -1;
    std::string output; // standard output and error together
};

// Runs the program (looked up along PATH) and waits for it.
RunResult run(const std::vector<std::string>& argv);

// A Python interpreter that can import `module` ("" for any), or empty.
std::string pythonWith(const std::string& module);

} // namespace nettest
