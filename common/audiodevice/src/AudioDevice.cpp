#include "orx/AudioDevice.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <jack/jack.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace orx::audiodevice {

namespace {

// Held for every call into the library that initialises it, looks at its
// devices, or opens, starts, stops or closes a stream.
std::mutex g_lock;
struct Library {
    bool initialised = false;
    int live = 0;      // streams open
    int abandoned = 0; // streams of a dead client that could not be closed
};
Library g_library; // guarded by g_lock

// The output failed (an open, or a stream that stopped by itself): the next
// open starts the library afresh when it can. Set without the lock.
std::atomic<bool> g_suspect{false};

// Leaf lock: the streams open, each with its open's number and whether it
// is on the JACK host API. Looked at by `lost` on threads that must not
// wait for an open. An owner knows its stream by the number as well as the
// address: a stream closed without it (its dead client's, by another
// owner's open) may have its address taken by the next stream opened,
// which is another owner's.
std::mutex g_streamsLock;
struct OpenStream {
    uint64_t id = 0;
    bool jack = false;
};
std::map<PaStream*, OpenStream> g_streams; // guarded by g_streamsLock
uint64_t g_lastId = 0;                     // guarded by g_streamsLock

// Leaf lock: the reporter and what was told.
std::mutex g_tellLock;
std::function<void(const std::string&)> g_reporter; // guarded by g_tellLock
bool g_failing = false;                             // guarded by g_tellLock
std::vector<uint64_t> g_toldLost;                   // guarded by g_tellLock: open numbers

void tellLocked(const std::string& text)
{
    if (g_reporter)
        g_reporter(text);
    else
        std::fprintf(stderr, "%s\n", text.c_str());
}

// Each play that opens an output and finds none is told: the operator
// reads of the fault at every cue it leaves silent, not only at the first.
void tellFailure(const std::string& text)
{
    std::lock_guard lk(g_tellLock);
    g_failing = true;
    tellLocked(text);
}

void tellSuccess()
{
    std::lock_guard lk(g_tellLock);
    if (!g_failing)
        return;
    g_failing = false;
    tellLocked("The audio output plays again");
}

void tellLost(uint64_t id)
{
    std::lock_guard lk(g_tellLock);
    for (const uint64_t told : g_toldLost)
        if (told == id)
            return;
    g_toldLost.push_back(id);
    g_failing = true;
    tellLocked("No sound: the audio output went away (its device or sound server stopped)");
}

void forgetTold(uint64_t id)
{
    std::lock_guard lk(g_tellLock);
    std::erase(g_toldLost, id);
}

std::string textOf(PaError err)
{
    const char* text = Pa_GetErrorText(err);
    return text ? text : "";
}

// --- the library's JACK client ---
//
// When the JACK server goes away, the library's client is dead, and with
// it every stream on it: the library's stop waits for a cycle of the
// server that never comes (for minutes), and its close and its own end fail
// assertions on what the dead client refuses (ports, deactivation, close).
// The library's calls of those few client functions come here first: the
// shutdown the server (or its loss) announces is noted, the waits are
// woken by announcing it again, and what a dead client refuses counts as
// done. Then its streams close, the library starts afresh, and a server
// that came back is found.

struct JackClient {
    jack_client_t* client = nullptr;
    JackShutdownCallback onShutdown = nullptr; // the library's
    void* arg = nullptr;
    bool dead = false;
};
std::mutex g_jackLock;               // leaf
std::vector<JackClient> g_jackClients; // guarded by g_jackLock
std::atomic<bool> g_jackDied{false};   // a client of the library's died

template <class F>
F realJack(const char* name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

bool jackClientDead(jack_client_t* client)
{
    std::lock_guard lk(g_jackLock);
    for (const JackClient& c : g_jackClients)
        if (c.client == client)
            return c.dead;
    return false;
}

void onJackShutdown(void* arg)
{
    JackShutdownCallback theirs = nullptr;
    void* theirArg = nullptr;
    {
        std::lock_guard lk(g_jackLock);
        for (JackClient& c : g_jackClients) {
            if (c.arg == arg) {
                c.dead = true;
                theirs = c.onShutdown;
                theirArg = c.arg;
            }
        }
    }
    g_jackDied = true;
    g_suspect = true;
    if (theirs)
        theirs(theirArg);
}

// Whether the library's calls reach the functions below rather than the
// JACK library's own: a program that loads the JACK library before this one
// leaves a dead client's streams unclosable (they are let go of instead).
bool jackCallsComeHere()
{
    static const bool here = [] {
        // The module the name leads to, against this one's (a function of
        // its own, which nothing can stand in for).
        Dl_info seen{}, mine{};
        void* found = dlsym(RTLD_DEFAULT, "jack_on_shutdown");
        return found && dladdr(found, &seen) != 0 &&
               dladdr(reinterpret_cast<void*>(&onJackShutdown), &mine) != 0 && seen.dli_fbase == mine.dli_fbase;
    }();
    return here;
}

// Starts `thread` on `body`; false when the system has no thread to give.
template <class Body>
bool startThread(std::thread& thread, Body&& body) noexcept
{
    try {
        thread = std::thread(std::forward<Body>(body));
    } catch (...) {
        return false;
    }
    return true;
}

// Under g_lock: stops and closes a stream. One of a dead JACK client is
// stopped while its shutdown is announced again and again, which wakes the
// library's wait for the stop; when no thread can be had to announce it,
// the stream is let go of instead (its stop would wait for ever). Throws
// nothing: owners close their streams from destructors.
void stopAndClose(PaStream* stream, bool jack) noexcept
{
    if (jack && g_jackDied.load()) {
        std::vector<std::pair<JackShutdownCallback, void*>> wakers;
        {
            std::lock_guard lk(g_jackLock);
            for (const JackClient& c : g_jackClients)
                if (c.dead && c.onShutdown)
                    wakers.emplace_back(c.onShutdown, c.arg);
        }
        std::atomic<bool> stopping{true};
        std::thread waker;
        if (!startThread(waker, [&] {
                while (stopping.load()) {
                    for (auto& [fn, arg] : wakers)
                        fn(arg);
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                }
            })) {
            ++g_library.abandoned;
            return;
        }
        Pa_AbortStream(stream);
        stopping = false;
        waker.join();
        Pa_CloseStream(stream);
        return;
    }
    Pa_StopStream(stream);
    Pa_CloseStream(stream);
}

// Under g_lock: forgets the stream of `output` as open; false when it was
// not (closed already with its dead client, its address maybe another's now).
bool takeOpen(const Output& output)
{
    std::lock_guard lk(g_streamsLock);
    const auto it = g_streams.find(output.stream);
    if (it == g_streams.end() || it->second.id != output.id)
        return false;
    g_streams.erase(it);
    return true;
}

// Under g_lock: closes every stream of a dead JACK client, whose owners
// find them lost; their own close does nothing then.
void closeDeadClientsStreams()
{
    if (!g_jackDied.load() || !jackCallsComeHere())
        return;
    std::vector<PaStream*> dead;
    {
        std::lock_guard lk(g_streamsLock);
        for (auto it = g_streams.begin(); it != g_streams.end();) {
            if (it->second.jack) {
                dead.push_back(it->first);
                it = g_streams.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (PaStream* s : dead) {
        stopAndClose(s, true);
        --g_library.live;
    }
}

// The library's start lists the devices, and its listing of the ALSA
// devices ends the process on an assertion when it cannot open what it
// counted: it is started only with descriptors to spare (a few for the
// sound server's client as well).
constexpr int kDescriptorsToStart = 16;

// 0 when `count` more descriptors could be opened now, else the errno that
// stopped them (EMFILE, ENFILE); none is kept.
int descriptorsToSpare(int count)
{
    std::vector<int> held;
    held.reserve(static_cast<size_t>(std::max(count, 0)));
    int error = 0;
    while (static_cast<int>(held.size()) < count) {
        // The first is a new open (the system's table counts it), the others
        // copies of it (only the process's limit counts them).
        const int fd = held.empty() ? ::open("/dev/null", O_RDONLY | O_CLOEXEC)
                                    : ::fcntl(held.front(), F_DUPFD_CLOEXEC, 0);
        if (fd < 0) {
            error = errno == 0 ? EMFILE : errno;
            break;
        }
        held.push_back(fd);
    }
    for (const int fd : held)
        ::close(fd);
    return error;
}

// Under g_lock: 0 when the library may be started now, else why not (with
// the reason in `why`).
int cannotStart(std::string* why)
{
    const int error = descriptorsToSpare(kDescriptorsToStart);
    if (error != 0 && why)
        *why = std::string("no descriptor to spare: ") + std::strerror(error);
    return error;
}

// Under g_lock.
PaError initialise(std::string* why)
{
    Library& lib = g_library;
    // One that lost its output is kept as it is while it could not be
    // started again: its outputs fail to open until descriptors come back.
    if (lib.initialised && g_suspect.load() && cannotStart(nullptr) == 0) {
        closeDeadClientsStreams();
        // The library's end closes every stream left: one it cannot stop
        // would keep it waiting.
        if (lib.live == 0 && lib.abandoned == 0) {
            // Devices and servers are looked for as the library starts: one
            // that came back is found only by starting it again.
            Pa_Terminate();
            lib.initialised = false;
        }
    }
    if (lib.initialised)
        return paNoError;
    if (cannotStart(why) != 0)
        return paInsufficientMemory;
    const PaError rc = Pa_Initialize();
    if (rc != paNoError) {
        if (why)
            *why = textOf(rc);
        return rc;
    }
    lib.initialised = true;
    g_suspect = false;
    g_jackDied = false;
    return paNoError;
}

// Under g_lock: the open itself.
PaError openLocked(const Request& request, Output& out, std::string& why)
{
    PaError rc = initialise(&why);
    if (rc != paNoError)
        return rc;
    if (g_jackDied.load()) {
        why = "its sound server went away";
        return paDeviceUnavailable;
    }
    const PaDeviceIndex device = Pa_GetDefaultOutputDevice();
    const PaDeviceInfo* info = device == paNoDevice ? nullptr : Pa_GetDeviceInfo(device);
    if (!info || info->maxOutputChannels < 1) {
        why = "no default output device";
        return paInvalidDevice;
    }
    const PaHostApiInfo* api = Pa_GetHostApiInfo(info->hostApi);
    PaStreamParameters parameters{};
    parameters.device = device;
    parameters.channelCount = info->maxOutputChannels;
    if (request.maxChannels > 0 && parameters.channelCount > request.maxChannels)
        parameters.channelCount = request.maxChannels;
    parameters.sampleFormat = request.format;
    parameters.suggestedLatency = info->defaultLowOutputLatency;
    const double rate = request.rate > 0 ? request.rate : info->defaultSampleRate;
    PaStream* stream = nullptr;
    rc = Pa_OpenStream(&stream, nullptr, &parameters, rate, paFramesPerBufferUnspecified, paNoFlag, request.callback,
                       request.user);
    if (rc != paNoError) {
        why = textOf(rc);
        return rc;
    }
    out.stream = stream;
    out.channels = parameters.channelCount;
    out.rate = rate;
    out.jack = api && api->type == paJACK;
    if (request.beforeStart)
        request.beforeStart(out);
    rc = Pa_StartStream(stream);
    if (rc != paNoError) {
        out = Output{};
        why = textOf(rc);
        Pa_CloseStream(stream);
        return rc;
    }
    ++g_library.live;
    std::lock_guard lk(g_streamsLock);
    out.id = ++g_lastId;
    g_streams[stream] = OpenStream{out.id, out.jack};
    return paNoError;
}

// A refusal of the stream's own (its rate, its format) says nothing of the
// output: the next file may well play.
bool saysNothingOfTheOutput(PaError rc)
{
    return rc == paInvalidSampleRate || rc == paSampleFormatNotSupported || rc == paInvalidChannelCount;
}

} // namespace

bool start(std::string* why)
{
    std::lock_guard lk(g_lock);
    return initialise(why) == paNoError;
}

void withLibrary(const std::function<void()>& look)
{
    std::lock_guard lk(g_lock);
    if (look)
        look();
}

PaError open(const Request& request, Output& out, std::string& why)
{
    out = Output{};
    PaError rc;
    {
        std::lock_guard lk(g_lock);
        rc = openLocked(request, out, why);
        if (rc != paNoError && !saysNothingOfTheOutput(rc))
            g_suspect = true;
    }
    if (rc == paNoError)
        tellSuccess();
    else if (!saysNothingOfTheOutput(rc) && !request.again)
        tellFailure(std::string("No sound: the audio output cannot be opened") +
                    (request.who && *request.who ? std::string(" for ") + request.who : std::string()) + " (" + why +
                    "): it plays without sound");
    return rc;
}

void close(Output& output)
{
    if (!output.stream)
        return;
    const Output closing = output;
    PaStream* stream = std::exchange(output.stream, nullptr);
    {
        std::lock_guard lk(g_lock);
        if (takeOpen(closing)) {
            --g_library.live;
            if (output.jack && !jackCallsComeHere() && Pa_IsStreamActive(stream) == 0)
                ++g_library.abandoned; // its stop would wait for ever
            else
                stopAndClose(stream, output.jack);
        }
    }
    forgetTold(closing.id);
}

bool lost(const Output& output)
{
    if (!output.stream)
        return false;
    bool gone;
    {
        std::lock_guard lk(g_streamsLock);
        const auto it = g_streams.find(output.stream);
        gone = it == g_streams.end() || it->second.id != output.id || (output.jack && g_jackDied.load()) ||
               Pa_IsStreamActive(output.stream) == 0;
    }
    if (!gone)
        return false;
    g_suspect = true;
    tellLost(output.id);
    return true;
}

void setReporter(std::function<void(const std::string&)> reporter)
{
    std::lock_guard lk(g_tellLock);
    g_reporter = std::move(reporter);
}

} // namespace orx::audiodevice

// The JACK library's functions the audio library calls on its client (see
// above); every other caller is passed through unchanged.
using orx::audiodevice::JackClient;

extern "C" ORX_AUDIO_DEVICE_API void jack_on_shutdown(jack_client_t* client, JackShutdownCallback callback, void* arg)
{
    using namespace orx::audiodevice;
    using Real = void (*)(jack_client_t*, JackShutdownCallback, void*);
    static const Real real = realJack<Real>("jack_on_shutdown");
    if (!real)
        return;
    {
        std::lock_guard lk(g_jackLock);
        g_jackClients.push_back(JackClient{client, callback, arg, false});
    }
    real(client, &onJackShutdown, arg);
}

extern "C" ORX_AUDIO_DEVICE_API int jack_port_unregister(jack_client_t* client, jack_port_t* port)
{
    using namespace orx::audiodevice;
    using Real = int (*)(jack_client_t*, jack_port_t*);
    static const Real real = realJack<Real>("jack_port_unregister");
    if (jackClientDead(client))
        return 0;
    return real ? real(client, port) : -1;
}

extern "C" ORX_AUDIO_DEVICE_API int jack_deactivate(jack_client_t* client)
{
    using namespace orx::audiodevice;
    using Real = int (*)(jack_client_t*);
    static const Real real = realJack<Real>("jack_deactivate");
    if (jackClientDead(client))
        return 0;
    return real ? real(client) : -1;
}

extern "C" ORX_AUDIO_DEVICE_API int jack_client_close(jack_client_t* client)
{
    using namespace orx::audiodevice;
    using Real = int (*)(jack_client_t*);
    static const Real real = realJack<Real>("jack_client_close");
    const bool dead = jackClientDead(client);
    const int rc = real ? real(client) : -1;
    {
        std::lock_guard lk(g_jackLock);
        std::erase_if(g_jackClients, [client](const JackClient& c) { return c.client == client; });
    }
    return dead ? 0 : rc;
}
