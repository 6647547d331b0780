// The server of plain-TCP line protocols: listeners with one accept thread
// each, and one thread per connection running the session to its end.
//
// Sessions are capped; once the cap is reached the accept threads stop
// accepting, so further peers wait in the listen queue until a session ends
// rather than being dropped. Accepted connections have keep-alive probes
// on, so a peer that vanished without closing frees its session.
//
// Lock: mutex_ (sessions and listeners) is a leaf; sessions run outside it.
#pragma once
#include "orx/net/Socket.h"
#include "orx/utf8.h"
#include "tb/log.h"

#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orx::net {

class LineServer : public tb::log::Obj {
public:
    // Runs one connection to its end; the server closes it afterwards.
    using Session = std::function<void(Socket&)>;

    LineServer() = default;
    ~LineServer();
    LineServer(const LineServer&) = delete;
    LineServer& operator=(const LineServer&) = delete;

    const char* logObjName() const override;

    // Before the first start.
    bool set(int maxSessions, Session session);
    // One listener and its accept thread; false (with an error line) when
    // the address cannot be bound.
    bool start(const std::string& address, int port);
    // Closes the listeners and every connection, and waits for all threads.
    void stop();

    size_t activeCount();
    // The ports actually bound, in start order.
    std::vector<int> ports();

private:
    struct Active {
        std::shared_ptr<Socket> socket;
        std::thread thread;
        bool done = false;
    };

    void acceptLoop(Socket* listener);
    void reapLocked(std::vector<std::thread>& finished);

    Session session_;
    int maxSessions_ = 10;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool stopping_ = false;
    std::vector<std::unique_ptr<Socket>> listeners_;
    std::vector<std::thread> acceptThreads_;
    std::list<Active> active_;
};

// Assembles CR-terminated lines from single bytes. Printable bytes (0x20 to
// 0x7F) are kept, every other byte (LF included) is dropped. A line longer
// than the cap is an overflow: the peer is not speaking the protocol.
class LineSplitter {
public:
    static constexpr size_t kMaxLine = 4096;
    enum class Feed { More, Line, Overflow };

    Feed feed(uint8_t byte);
    // The finished line after Feed::Line; emptied by the next feed.
    const std::string& line() const { return line_; }
    // Whether all bytes of the finished line, dropped ones too, were
    // well-formed UTF-8. A line that was not is the session's to refuse:
    // without the dropped bytes it may read as another command.
    bool lineIsUtf8() const { return text_.complete(); }

private:
    std::string line_;
    Utf8Check text_;
    bool complete_ = false;
};

} // namespace orx::net
