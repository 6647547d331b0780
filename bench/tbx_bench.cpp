// The core library's queue and the RVS reader against their plain
// counterparts: Ctbx_MsgQueue add/take across two threads against a
// mutex-guarded std::deque, and RVS LoadRawFrame against pread of the same
// bytes.
#include "tbxMM/tbxRVS.h"
#include "tbx_64/Ctbx_MsgQueue.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <deque>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kItems = 100000;

// One producer and one consumer pass 100 000 items through a queue created with 1024. Creating the
// queue and starting and joining the thread are timed too, as they are in the deque version.
void BM_MsgQueueAddTake(benchmark::State& state)
{
    for (auto _ : state) {
        Ctbx_MsgQueue q;
        q.Create(1024);
        std::thread producer([&] {
            // The counter moves on only when the add returns 0; otherwise the same item is tried
            // again after a yield. So each item is added once, and the consumer can stop by
            // counting.
            for (int i = 0; i < kItems;)
                if (q.AddIntsAndFP(1, i, 0, 0, 0) == 0)
                    ++i;
                else
                    std::this_thread::yield();
        });
        for (int taken = 0; taken < kItems;) {
            if (etbx_QUEUE_ITEM* item = q.Get()) {
                // The item is read before FreeItem, since after that call it belongs to the queue
                // again.
                benchmark::DoNotOptimize(item->i[0]);
                q.FreeItem(item);
                ++taken;
            } else {
                std::this_thread::yield();
            }
        }
        // The producer uses q by reference, so it must have ended before q goes out of scope.
        producer.join();
    }
    // The library multiplies the value by the iterations and divides by the time: 10 iterations in
    // 0.05 s give 20 million items per second.
    state.counters["items/s"] = benchmark::Counter(kItems, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_DequeWithMutexAddTake(benchmark::State& state)
{
    for (auto _ : state) {
        std::mutex m;
        std::deque<etbx_QUEUE_ITEM> q;
        std::thread producer([&] {
            for (int i = 0; i < kItems;) {
                std::lock_guard lk(m);
                // The same bound as the other queue's Create. When the deque is full, i stays as
                // it is, and the lock is dropped at the end of the pass so the consumer can get
                // in.
                if (q.size() < 1024) {
                    etbx_QUEUE_ITEM item{};
                    item.msg = 1;
                    item.i[0] = i++;
                    q.push_back(item);
                }
            }
        });
        for (int taken = 0; taken < kItems;) {
            std::lock_guard lk(m);
            if (!q.empty()) {
                benchmark::DoNotOptimize(q.front().i[0]);
                q.pop_front();
                ++taken;
            }
        }
        producer.join();
    }
    state.counters["items/s"] = benchmark::Counter(kItems, benchmark::Counter::kIsIterationInvariantRate);
}

// An RVS file of 16 frames of 1 MiB, written once.
constexpr uint32_t kFrameBytes = 1 << 20;
constexpr int kFrames = 16;

// The file is written on the first call and reused afterwards. Its parts follow one another
// without a seek: header, info, table of entries, frames. The offsets in the table are therefore
// right only while kRVS_TABLE_OFFSET equals the size of header and info together.
const std::string& rvsPath()
{
    static const std::string path = [] {
        const std::string p =
            (std::filesystem::temp_directory_path() / (std::to_string(::getpid()) + "_bench.rvs")).string();
        std::FILE* f = std::fopen(p.c_str(), "wb");
        uint8_t header[16] = {'R', 'V', 'S'};
        etbxRVS_INFO info{};
        info.bpp = 32, info.width = 512, info.height = 512, info.frameCount = kFrames, info.fps = 25;
        std::snprintf(info.format, sizeof info.format, "GL:BPTC");
        std::fwrite(header, sizeof header, 1, f);
        std::fwrite(&info, sizeof info, 1, f);
        for (int i = 0; i < kFrames; ++i) {
            etbxRVS_ENTRY e{};
            e.offset = kRVS_TABLE_OFFSET + sizeof(etbxRVS_ENTRY) * kFrames + uint64_t(i) * kFrameBytes;
            e.size = kFrameBytes;
            std::fwrite(&e, sizeof e, 1, f);
        }
        std::vector<uint8_t> frame(kFrameBytes, 7);
        for (int i = 0; i < kFrames; ++i)
            std::fwrite(frame.data(), 1, frame.size(), f);
        std::fclose(f);
        return p;
    }();
    // Declared after path and so destroyed before it, which means the string is still alive when
    // the file is removed.
    static const struct Remove {
        ~Remove() { std::remove(path.c_str()); }
    } remove;
    return path;
}

void BM_RvsLoadRawFrame(benchmark::State& state)
{
    CtbxVProc_RVSSimple r;
    if (r.Open(rvsPath().c_str()) != 0)
        return state.SkipWithError("open failed");
    std::vector<uint8_t> buf(kFrameBytes);
    int i = 0, size = 0;
    // Frames are read in turn, 0 to 15 and round again, so both readers go through the file in the
    // same order.
    for (auto _ : state)
        r.LoadRawFrame(buf.data(), i++ % kFrames, &size);
    state.SetBytesProcessed(int64_t(state.iterations()) * kFrameBytes);
}

void BM_PlainPread(benchmark::State& state)
{
    const int fd = ::open(rvsPath().c_str(), O_RDONLY | O_CLOEXEC);
    std::vector<uint8_t> buf(kFrameBytes);
    int i = 0;
    for (auto _ : state) {
        // Repeats the offset sum used when the table was written. With i = 17 it picks frame 1,
        // which starts 1 048 576 bytes after frame 0. Widening to off_t comes before the
        // multiplication.
        const off_t at = off_t(kRVS_TABLE_OFFSET + sizeof(etbxRVS_ENTRY) * kFrames) + off_t(i++ % kFrames) * kFrameBytes;
        benchmark::DoNotOptimize(::pread(fd, buf.data(), buf.size(), at));
    }
    ::close(fd);
    state.SetBytesProcessed(int64_t(state.iterations()) * kFrameBytes);
}

} // namespace

BENCHMARK(BM_MsgQueueAddTake)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DequeWithMutexAddTake)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RvsLoadRawFrame)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainPread)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
