// A "multipart/form-data" body read as it arrives: each part's head is
// taken (bounded), its bytes are handed on in pieces, so a part of any
// size passes through without being held. Parts end where the form parser
// of the server ends them: before the CR LF that precedes the delimiter.
#pragma once

#include <cstddef>
#include <string>

namespace orx::route {

class FormStream {
public:
    struct Part {
        std::string name;
        std::string filename;
        // Its quoted string had no end or a bare quote inside: the name is not known.
        bool filenameBroken = false;
        std::string contentType;
    };
    class Sink {
    public:
        virtual void partBegin(const Part& part) = 0;
        virtual void partData(const char* data, size_t n) = 0;
        virtual void partEnd() = 0;

    protected:
        ~Sink() = default;
    };

    // `contentType` is the request's Content-Type value; without a
    // boundary in it the form is broken from the start.
    FormStream(const std::string& contentType, Sink& sink);
    // False once the form is broken (no boundary, a part head too long);
    // bytes after the closing delimiter are ignored.
    bool feed(const char* data, size_t n);
    // The closing delimiter was reached.
    bool finished() const { return state_ == State::Done; }

private:
    enum class State { Preamble, AfterDelimiter, Head, Data, Done, Broken };
    // One step on the buffer; false when it needs more bytes.
    bool step();
    void headLine(const std::string& line);

    Sink& sink_;
    std::string delimiter_;     // "--" + boundary
    std::string dataEnd_;       // "\r\n" + delimiter_
    std::string buffer_;
    State state_ = State::Preamble;
    Part part_;
    size_t headBytes_ = 0;
};

} // namespace orx::route
