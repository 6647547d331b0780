#include "engine/UidCounter.h"

#include "orx/AtomicFile.h"
#include "orx/OwnFiles.h"
#include "orx/PlainFile.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fstream>
#include <system_error>

namespace orx {

namespace {

// The uids a thread reserved, from `next` to `end` (both included), and the
// counter they are of.
struct Claim {
    uint64_t counter = 0;
    uint64_t next = 1;
    uint64_t end = 0;
};
thread_local Claim claimed;

std::atomic<uint64_t> counters{0};

// The counter the file holds; false when it exists but cannot be read.
bool readCounter(const std::filesystem::path& file, uint64_t& value)
{
    value = 0;
    std::error_code ec;
    if (!std::filesystem::exists(file, ec))
        return !ec;
    // Opened without waiting: a FIFO under the name is refused, not read.
    const int fd = openPlainFile(file);
    if (fd < 0)
        return false;
    unsigned char b[8] = {};
    size_t got = 0;
    while (got < sizeof b) {
        const ssize_t n = ::read(fd, b + got, sizeof b - got);
        if (n > 0)
            got += static_cast<size_t>(n);
        else if (n == 0 || errno != EINTR)
            break;
    }
    ::close(fd);
    for (int i = 7; i >= 0; --i)
        value = (value << 8) | b[i];
    return true;
}

std::string encode(uint64_t v)
{
    std::string bytes(8, '\0');
    for (int i = 0; i < 8; ++i)
        bytes[static_cast<size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
    return bytes;
}

} // namespace

UidCounter::UidCounter(const tb::log::Obj& logger) : id(++counters), log(logger) {}

void UidCounter::claim(uint64_t count)
{
    claimed = {id, last + 1, last + count};
    last += count;
}

uint64_t UidCounter::claimLeft()
{
    if (claimed.counter != id)
        return 0;
    claimed.next = std::max(claimed.next, floor + 1);
    return claimed.next > claimed.end ? 0 : claimed.end - claimed.next + 1;
}

uint64_t UidCounter::fromClaim() { return claimLeft() > 0 ? claimed.next++ : 0; }

void UidCounter::setFolder(const std::filesystem::path& folder)
{
    std::lock_guard lk(fileMutex);
    file = ownFile(folder, OwnFile::uid);
}

uint64_t UidCounter::stored()
{
    uint64_t value = 0;
    if (!file.empty() && !readCounter(file, value))
        log.error("Cannot read uid file (%s)", file.string().c_str());
    return value;
}

bool UidCounter::store(uint64_t value)
{
    if (file.empty())
        return false;
    std::string why, cleared;
    const bool ok = writeFileAtomic(file, encode(value), &why, &cleared);
    if (!cleared.empty())
        log.log("%s", cleared.c_str());
    if (!ok)
        log.error("Cannot write uid file (%s)", why.c_str());
    return ok;
}

uint64_t UidCounter::next()
{
    {
        std::lock_guard lk(mutex);
        if (const uint64_t mine = fromClaim())
            return mine;
        // Inside a batch the file already holds a value at least this high.
        if (last < written)
            return ++last;
    }
    std::lock_guard fileLk(fileMutex);
    const uint64_t inFile = stored();
    uint64_t value = 0;
    {
        std::lock_guard lk(mutex);
        // A batch reserved while this one waited for the file.
        if (last < written)
            return ++last;
        // A file that lost its value (or could not be read) must not make
        // us hand out a uid twice: continue from the larger of file and
        // memory.
        value = std::max(inFile, last) + 1;
        last = value;
    }
    if (!store(value))
        return value;
    std::lock_guard lk(mutex);
    written = std::max(written, value);
    return value;
}

void UidCounter::reserveBatch(uint64_t count) { reserve(count, count); }

void UidCounter::reserveAhead(uint64_t count) { reserve(count, std::max(count, kAhead)); }

void UidCounter::reserve(uint64_t count, uint64_t batch)
{
    if (count == 0)
        return;
    {
        std::lock_guard lk(mutex);
        if (claimLeft() >= count)
            return;
        if (written - last >= count) {
            claim(count);
            return;
        }
    }
    std::lock_guard fileLk(fileMutex);
    uint64_t from = 0;
    {
        std::lock_guard lk(mutex);
        // Another thread wrote a batch while this one waited for the file.
        if (written - last >= count) {
            claim(count);
            return;
        }
        from = std::max(last, written);
    }
    from = std::max(stored(), from);
    // A crash after the first of the batch was handed out must find the
    // whole batch spoken for; should the write fail, every uid goes back to
    // trying the file on its own.
    if (!store(from + batch))
        return;
    std::lock_guard lk(mutex);
    // Uids handed out from memory meanwhile were all below `from`.
    last = std::max(last, from);
    written = from + batch;
    claim(count);
}

void UidCounter::reserveAbove(uint64_t highest)
{
    // Raised already (a load reserves before the GL thread takes the show
    // in): settled without waiting for a writer of the file.
    const auto raised = [&] {
        std::lock_guard lk(mutex);
        floor = std::max(floor, highest);
        if (last >= highest)
            return true;
        if (written >= highest) {
            last = highest;
            return true;
        }
        return false;
    };
    if (raised())
        return;
    std::lock_guard fileLk(fileMutex);
    if (raised())
        return;
    const uint64_t inFile = stored();
    // A data folder restored without its uid file starts the counter
    // below the project's uids: the next cue would share a uid with one
    // already there, and removing it would remove the other.
    const bool write = inFile < highest && store(highest);
    std::lock_guard lk(mutex);
    if (write)
        written = std::max(written, highest);
    last = std::max(last, highest);
}

} // namespace orx
