#include "media/sdk/SdkSession.h"

#include "media/MemoryReturn.h"
#include "media/sdk/SdkLibrary.h"
#include "orx/PlainFile.h"
#include "plat/thread.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <cstdio>
#include <deque>
#include <system_error>
#include <thread>

namespace mh {

using namespace mfx;

namespace {

unsigned hexOf(HRESULT hr) { return static_cast<unsigned>(hr); }

template <class T>
void releaseSdkRef(T*& p)
{
    if (p)
        p->Release();
    p = nullptr;
}

std::string printed(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string printed(const char* format, ...)
{
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

// A reader open on `path`, or null with the log text in `why`. The reader
// opens the file by name itself: it is given the file opened here, looked
// at, so that what it reads is the file whose identity goes to `file`,
// whatever takes the name meanwhile.
IReader* openReader(const std::string& path, std::string& why, orx::FileIdentity& file)
{
    const int fd = orx::openPlainFile(path);
    if (fd < 0 || !orx::fileIdentityOf(fd, file)) {
        why = printed("Cannot open file (%s) / (%s)", path.c_str(), std::strerror(errno));
        if (fd >= 0)
            ::close(fd);
        return nullptr;
    }
    IReader* reader = nullptr;
    HRESULT hr = SdkLibrary::create(kCLSID_Reader, kIID_IReader, reinterpret_cast<void**>(&reader));
    if (!failed(hr)) {
        // The decoder's threads start as the reader opens the file.
        const plat::NameForStartedThreads decoder("sdk-decode");
        hr = reader->ReaderOpen(orx::pathOfOpenFile(fd).c_str(), "");
        if (failed(hr)) {
            reader->Release();
            why = printed("Cannot open file (%s) / (err=%X)", path.c_str(), hexOf(hr));
        }
    } else {
        why = printed("Can't create MFReader instance (err=%X)", hexOf(hr));
    }
    ::close(fd);
    return failed(hr) ? nullptr : reader;
}

} // namespace

SdkSession::~SdkSession()
{
    releaseSdkRef(receiver);
    releaseSdkRef(preview);
    releaseSdkRef(reader);
}

bool probeSdk(const std::string& path, SdkProps& props, std::string& why)
{
    orx::FileIdentity file;
    IReader* reader = openReader(path, why, file);
    if (!reader)
        return false;
    HRESULT hr = reader->AVPropsGet(&props.av);
    if (failed(hr))
        why = printed("Cannot get AV props (err=%X)", hexOf(hr));
    else if (failed(hr = reader->ReaderDurationGet(&props.duration)))
        why = printed("Cannot get duration (err=%X)", hexOf(hr));
    reader->Release();
    return !failed(hr);
}

SdkOpening::SdkOpening(std::string path, const AVProps& props, int audioBufferMs)
    : path(std::move(path)), props(props), audio_buffer_ms(audioBufferMs)
{
}

std::unique_ptr<SdkSession> SdkOpening::openSession(std::string& failure, orx::FileIdentity& file) const
{
    auto s = std::make_unique<SdkSession>();
    s->reader = openReader(path, failure, file);
    if (!s->reader)
        return nullptr;
    HRESULT hr = SdkLibrary::create(kCLSID_Preview, kIID_IPreview, reinterpret_cast<void**>(&s->preview));
    if (failed(hr)) {
        failure = printed("Can't create MFPreview instance (err=%X)", hexOf(hr));
        return nullptr;
    }
    // Its sound is enabled by the play (ML_EMedia::previewSound): an opening
    // made ahead holds no audio output.
    hr = s->preview->PreviewEnable("", 0, 0);
    if (failed(hr)) {
        failure = printed(props.audio.channels > 0 ? "Cannot activate audio (err=%X)" : "Cannot activate preview (err=%X)",
                          hexOf(hr));
        return nullptr;
    }
    s->preview->QueryInterface(kIID_IFrameReceiver, reinterpret_cast<void**>(&s->receiver));
    if (props.audio.channels <= 0)
        return s;
    IProperties* settings = nullptr;
    if (!failed(s->preview->QueryInterface(kIID_IProperties, reinterpret_cast<void**>(&settings))) && settings) {
        char value[64] = {};
        settings->PropsSet("audio.buffer_size_msec", std::to_string(audio_buffer_ms).c_str());
        settings->PropsGet("audio.buffer_size_msec", value, sizeof value);
        s->audio_buffer = value;
        settings->Release();
    }
    return s;
}

SdkSession* SdkOpening::open()
{
    std::unique_lock lk(lock);
    if (state == kWaiting)
        return openHere(lk);
    done.wait(lk, [this] { return state == kOpen || state == kFailed; });
    return held.get();
}

SdkSession* SdkOpening::openAsItIsNow()
{
    std::unique_lock lk(lock);
    if (state == kWaiting)
        return openHere(lk);
    done.wait(lk, [this] { return state == kOpen || state == kFailed; });
    if (state != kOpen)
        return nullptr;
    const orx::FileIdentity then = opened_file;
    lk.unlock();
    struct stat st {};
    std::string change = orx::whyNoPlainFileNow(path, &st);
    if (change.empty())
        change = orx::howFileChanged(then, orx::fileIdentityOf(st));
    lk.lock();
    if (change.empty())
        return held.get();
    // What the reader holds is the file as it was before: the play opens
    // the file as it is now. The GL thread may still hold the old session
    // for the sound's hold, so it stays until the opening goes.
    stale.push_back(std::move(held));
    state = kWaiting;
    ready.store(nullptr, std::memory_order_release);
    return openHere(lk);
}

SdkSession* SdkOpening::openHere(std::unique_lock<std::mutex>& lk)
{
    state = kOpening;
    lk.unlock();
    std::string failure;
    orx::FileIdentity file;
    std::unique_ptr<SdkSession> s = openSession(failure, file);
    lk.lock();
    held = std::move(s);
    why = std::move(failure);
    opened_file = file;
    state = held ? kOpen : kFailed;
    ready.store(held.get(), std::memory_order_release);
    done.notify_all();
    return held.get();
}

void SdkOpening::openAhead()
{
    {
        std::lock_guard lk(lock);
        if (state != kWaiting || abandoned)
            return;
    }
    open();
}

std::string SdkOpening::failure() const
{
    std::lock_guard lk(lock);
    return why;
}

// --- the opener threads ---

SdkOpeners::SdkOpeners(size_t limit) : threads_(kThreadName, limit) {}

bool SdkOpeners::run(std::function<void()> work)
{
    return threads_.run(std::move(work));
}

void SdkOpeners::close(std::shared_ptr<SdkOpening> opening)
{
    if (!opening)
        return;
    opening->abandon();
    // Closing a reader frees its decoder's frames, megabytes a clip.
    auto closing = [held = std::move(opening)]() mutable {
        const bool wasOpen = held->session() != nullptr;
        held.reset();
        if (wasOpen)
            orx::memoryreturn::freed(orx::memoryreturn::kLargeFree);
    };
    // Without a thread it closes here, as the refused work goes.
    run(std::move(closing));
}

} // namespace mh
