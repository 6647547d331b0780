// The one owner of the process's audio library. Every initialisation and
// device look-up, and every open, start, stop and close of a stream, goes
// through here under one lock, whichever module plays the sound (the
// player's demuxer, the media SDK's preview). The library keeps its streams
// and its JACK client's ports in state of its own: opens and closes from
// two threads at once corrupt it (port registrations that fail, an
// assertion that ends the process).
//
// An open may take a sound server's round trips and waits for any other
// open or close: none of these is called on the GL thread or in an audio
// callback. `lost` and `report` take no lock of the library's.
//
// A failed open is told at every play that meets it (but for a player's
// own retries, `Request::again`), a stream that stops by itself once,
// through the reporter (the operator's messages) and standard error until
// one is installed; a success after them says the output is back.
#pragma once

#include <portaudio.h>

#include <cstdint>
#include <functional>
#include <string>

#define ORX_AUDIO_DEVICE_API __attribute__((visibility("default")))

namespace orx::audiodevice {

// Initialises the library unless it is; false with the library's text in
// `why` when it cannot be, or with the reason when the process has too few
// descriptors to spare for its device listing (it is then not called).
ORX_AUDIO_DEVICE_API bool start(std::string* why = nullptr);

// Runs `look` under the lock (device listings), the library as it stands:
// not initialised before a start.
ORX_AUDIO_DEVICE_API void withLibrary(const std::function<void()>& look);

struct Output {
    PaStream* stream = nullptr;
    int channels = 0;
    double rate = 0;
    bool jack = false; // on the JACK host API
    // The open's number: the stream's address alone may be another's
    // stream by the time its owner closes it or looks whether it is lost.
    uint64_t id = 0;
};

struct Request {
    double rate = 0;     // 0: the device's default rate
    int maxChannels = 0; // 0: every output channel of the device
    PaSampleFormat format = paFloat32;
    PaStreamCallback* callback = nullptr;
    void* user = nullptr;
    const char* who = ""; // names the player of the sound in messages
    // A player's retry of an output it had and lost: its failure was told
    // as the loss, and is not told again at each retry.
    bool again = false;
    // Called with the stream opened and not yet started, when the callback
    // needs to know the channels and rate before its first call.
    std::function<void(const Output&)> beforeStart;
};

// Opens and starts a stream on the default output device: paNoError, or
// the error with the library's text in `why` (the output stays empty);
// paInvalidDevice when there is no default output device.
// Before the open, a library that lost its output (a failed open, a stream
// that stopped by itself) is initialised afresh when no stream of it is
// left open and descriptors are to spare, so that a sound server started
// again is found.
ORX_AUDIO_DEVICE_API PaError open(const Request& request, Output& out, std::string& why);

// Stops and closes the stream; empty after. A JACK stream whose server went
// away is let go of rather than closed: the library's stop would wait for a
// cycle of the server that never comes, and its close would fail an
// assertion on the ports of the dead client.
ORX_AUDIO_DEVICE_API void close(Output& output);

// Whether a started stream has stopped by itself (its server went away,
// its device failed). Told once per stream through the reporter when true.
ORX_AUDIO_DEVICE_API bool lost(const Output& output);

// Whoever tells the operator; any thread, never under the lock. Null
// removes it.
ORX_AUDIO_DEVICE_API void setReporter(std::function<void(const std::string&)> reporter);

} // namespace orx::audiodevice
