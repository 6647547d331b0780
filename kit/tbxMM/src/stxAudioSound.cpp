/*
 * Reads sound files whole or in streamed blocks and mixes them into the output of a device.
 * CstxAudioFile owns the plug-in handle, the whole-file memory and the stream buffers, whose state
 * its mutex guards. CstxAudio holds one playing position: control calls queue commands, iEnter
 * applies them and fixes the cycle's positions and envelope, iProcess mixes into a bus, and iLeave
 * commits the new position. iProcess also asks for the blocks it needs next, which the instance's
 * worker loads through stLoad. CstxSimpleAudio joins one file and one sound and takes them down in
 * the right order.
 */
#include "tbxMM/stxAudio.h"
#include "KitFail.h"
#include "tbx_64/appmsg.h"
#include "tbx_64/stString.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

using tbxmm_internal::kFail;
// Whole-file loads above this many samples (all channels) are refused:
// the counts come from the file.
constexpr uint64_t kMaxWholeSamples = uint64_t{1} << 28;

// Keeps a mixed sample within -1..1, so 1.3 becomes 1 and -1.3 becomes -1.
float clampUnit(float v)
{
    return v < -1.0f ? -1.0f : v > 1.0f ? 1.0f : v;
}

} // namespace

CstxAudioFile::CstxAudioFile(CstxAudioFileFormatManager* m, void* h)
    : instance(nullptr), manager(m), handle(h), sampleRate(0), channels(0), bits(0), sampleCount(0), duration(0),
      readBlock(0), path{}, fileName{}, mem(nullptr), buffers{}, bufferCount(0), blockSize(0), nextBuffer(1)
{
    settype("CstxAudioFile");
}

CstxAudioFile::~CstxAudioFile()
{
    Close();
}

CstxAudioPlugInBase* CstxAudioFile::plugIn() const
{
    return manager ? manager->plugIn : nullptr;
}

// May be called repeatedly: the first call clears manager and handle, and later ones find nothing
// to do. The buffers go while manager is still set, as StopStreaming needs it to reach the
// instance.
int CstxAudioFile::Close()
{
    // No queued request or load may outlive the buffers and the handle.
    StopStreaming();
    if (manager && handle) {
        CstxAudioInstance::FreeMem(mem);
        mem = nullptr;
        manager->plugIn->CallFunc(kstxAPF_CLOSE, 0, 0, 0, 0, handle, nullptr, nullptr, nullptr);
    }
    manager = nullptr;
    handle = nullptr;
    return 0;
}

// The plug-in gets the position by address and may change it; the value left there is the result,
// or -1 on failure. stLoad compares it with the wanted position to be sure where the read starts.
int64_t CstxAudioFile::Seek64(int64_t pos, uint32_t origin)
{
    if (!manager || !handle)
        return -1;
    int64_t p = pos;
    return manager->plugIn->CallFunc(kstxAPF_SEEK, 0, 0, origin, 0, handle, &p, nullptr, nullptr) == 0 ? p : -1;
}

// Fills the arrays of m from where its channel pointers stand, beginning at the file's current
// position. LoadAllIntoMem counts on successive reads following one another.
int CstxAudioFile::Read(estxAUDIO_MEM* m, uint32_t samples)
{
    if (!manager || !handle || !m)
        return kFail;
    estxAUDIO_READ r{m, samples};
    return manager->plugIn->CallFunc(kstxAPF_READ, 0, 0, 0, 0, handle, &r, nullptr, nullptr) == 0 ? 0 : kFail;
}

int CstxAudioFile::LoadAllIntoMem()
{
    if (!manager || !handle)
        return kFail;
    // Frees the old samples even if the new load is then refused. A CstxAudio that already has a
    // view of them must be attached to the file again.
    CstxAudioInstance::FreeMem(mem);
    mem = nullptr;
    // The range test on sampleCount comes first, so that the product fits 64 bits and the count
    // fits uint32_t below. For two channels the limit is 134217728 samples each, about 50 minutes
    // at 44100.
    if (channels == 0 || sampleCount <= 0 || sampleCount > UINT32_MAX ||
        static_cast<uint64_t>(channels) * static_cast<uint64_t>(sampleCount) > kMaxWholeSamples) {
        log(3, "LoadAllIntoMem() > %d channels x %lld samples refused", channels, static_cast<long long>(sampleCount));
        return kFail;
    }
    const auto total = static_cast<uint32_t>(sampleCount);
    mem = CstxAudioInstance::AllocMem(channels, total);
    // The view's pointers are advanced as blocks arrive, while mem keeps the starts of the arrays
    // for playback and for FreeMem.
    estxAUDIO_MEM* view = mem ? CstxAudioInstance::AllocRefMem(mem) : nullptr;
    if (!view) {
        CstxAudioInstance::FreeMem(mem);
        mem = nullptr;
        return kFail;
    }
    Seek64(0, 0);
    // Without a block size from the plug-in it reads one second at a time. The minimum of 1 keeps
    // done moving when the rate is 0.
    const uint32_t block = readBlock ? readBlock : std::max<uint32_t>(sampleRate, 1);
    appmsg("CstxAudioFile::LoadAllIntoMem() bsize=%d / mAttr.mSampleCount=%d", static_cast<int>(block), static_cast<int>(total));
    for (uint32_t done = 0; done < total;) {
        // The last block is cut to what is left: 100000 samples in blocks of 44100 are read as
        // 44100, 44100 and 11800.
        const uint32_t n = std::min(block, total - done);
        Read(view, n);
        for (uint16_t c = 0; c < channels; ++c)
            view->ch[c] += n;
        done += n;
    }
    mem->valid = static_cast<int32_t>(total);
    CstxAudioInstance::FreeMem(view);
    return 0;
}

// Allocates up to count buffers of two blocks each, restarting if a stream is already set up. The
// second block lets a cycle that begins late in the first read on: with blocks of 44100, the
// buffer at 44100 still has 44101 samples left at position 88199.
int CstxAudioFile::StartStreaming(int count, int block)
{
    log(1, "StartStreaming(%d,%d)", count, block);
    StopStreaming();
    if (count <= 0 || block <= 0 || channels == 0)
        return kFail;
    const int n = std::min(count, kstxAudioMaxStreamBuffers);
    blockSize = static_cast<uint32_t>(block);
    for (int i = 0; i < n; ++i) {
        auto* b = new estxAUDIO_ST_BUFFER{};
        b->mem = CstxAudioInstance::AllocMem(channels, 2u * blockSize);
        b->block = -1;
        b->number = i;
        if (!b->mem) {
            delete b;
            StopStreaming();
            return kFail;
        }
        mutex.Lock();
        buffers[bufferCount++] = b;
        mutex.Unlock();
    }
    nextBuffer = 1;
    buffers[0]->start = 0;
    // Loaded in the caller's thread, so the beginning is ready before play starts. stLoad returns
    // 0 even when the read failed, hence the test of the block number. Pinning keeps stPickLocked
    // from reusing this buffer, so a restart finds its data at once.
    if (stLoad(buffers[0]) == 0 && buffers[0]->block == 0) {
        mutex.Lock();
        buffers[0]->flags |= kstxAudioBufPinned;
        mutex.Unlock();
    }
    log(2, "StartStreaming(%d,%d)", n, block);
    return 0;
}

// Sounds that play this file should be detached from their device first, since iProcess reads a
// buffer without holding the mutex.
int CstxAudioFile::StopStreaming()
{
    log(1, "StopStreaming()");
    if (bufferCount == 0)
        return 0;
    if (!manager) {
        log(3, "StopStreaming() mFormatManager is NULL");
        return kFail;
    }
    if (!manager->plugIn) {
        log(3, "StopStreaming() mFormatManager->mPlugIn is NULL");
        return kFail;
    }
    if (!manager->plugIn->instance) {
        log(3, "StopStreaming() mFormatManager->mPlugIn->mInstance is NULL");
        return kFail;
    }
    // The wait comes before the file's mutex is taken: a load in progress needs that mutex to
    // finish. If the file is attached to another instance, that one's queue is cleared too,
    // because stAddQueue sends requests there.
    manager->plugIn->instance->afstForgetFile(this);
    if (instance && instance != manager->plugIn->instance)
        instance->afstForgetFile(this);
    mutex.Lock();
    for (int i = 0; i < bufferCount; ++i) {
        CstxAudioInstance::FreeMem(buffers[i]->mem);
        delete buffers[i];
        buffers[i] = nullptr;
    }
    bufferCount = 0;
    mutex.Unlock();
    log(2, "StopStreaming()");
    return 0;
}

// Reads two blocks from b->start. A failed read also returns 0 but leaves valid at 0 and block at
// -1, so stGetByPos does not match the buffer and stPickLocked can reuse it.
int CstxAudioFile::stLoad(estxAUDIO_ST_BUFFER* b)
{
    if (!b || !b->mem)
        return kFail;
    mutex.Lock();
    b->valid = 0;
    b->block = -1;
    // Marked as loading under the mutex, then filled without it. The flag keeps stGetByPos and
    // stPickLocked away from the buffer while the samples change.
    b->flags = (b->flags & ~kstxAudioBufReady) | kstxAudioBufLoading;
    mutex.Unlock();
    const double t0 = appGetTime();
    const uint64_t p = b->start, e = p + 2ull * blockSize;
    const uint64_t total = static_cast<uint64_t>(std::max<int64_t>(sampleCount, 0));
    int32_t valid = 0, blockNo = -1;
    if (total >= e) {
        if (Seek64(static_cast<int64_t>(p), 0) != static_cast<int64_t>(p)) {
            b->seekTime = -1;
        } else if (Read(b->mem, 2u * blockSize) != 0) {
            b->readTime = -1;
        } else {
            b->readTime = appGetTime() - t0;
            valid = static_cast<int32_t>(2u * blockSize);
            blockNo = static_cast<int32_t>(p / blockSize);
        }
    } else if (p < total) {
        // The buffer wraps round to the file's start, for sounds that loop.
        const auto head = static_cast<uint32_t>(total - p), tail = static_cast<uint32_t>(e - total);
        estxAUDIO_MEM* view = CstxAudioInstance::AllocRefMem(b->mem);
        bool ok = view && Seek64(static_cast<int64_t>(p), 0) == static_cast<int64_t>(p) && Read(b->mem, head) == 0 &&
                  Seek64(0, 0) == 0;
        if (ok) {
            // Only the view moves, so the tail lands right behind the head while b->mem keeps its
            // starts.
            for (uint16_t c = 0; c < view->channels; ++c)
                view->ch[c] += head;
            ok = Read(view, tail) == 0;
        }
        CstxAudioInstance::FreeMem(view);
        b->readTime = ok ? appGetTime() - t0 : -1;
        if (ok) {
            valid = static_cast<int32_t>(2u * blockSize);
            blockNo = static_cast<int32_t>(p / blockSize);
        }
    }
    mutex.Lock();
    b->valid = valid;
    b->block = blockNo;
    b->flags = (b->flags & ~kstxAudioBufLoading) | kstxAudioBufReady;
    b->loadTime = appGetTime() - t0;
    mutex.Unlock();
    return 0;
}

// Finds samples ready to play at pos. Position 50000 with blocks of 44100 wants block 1; a buffer
// matches by its first block only, although its second half also covers the block after it.
estxAUDIO_ST_BUFFER* CstxAudioFile::stGetByPos(uint32_t pos)
{
    if (blockSize == 0)
        return nullptr;
    const auto want = static_cast<int32_t>(pos / blockSize);
    estxAUDIO_ST_BUFFER* found = nullptr;
    mutex.Lock();
    for (int i = 0; i < bufferCount && !found; ++i)
        if ((buffers[i]->flags & (kstxAudioBufReady | kstxAudioBufLoading)) == kstxAudioBufReady && buffers[i]->block == want)
            found = buffers[i];
    mutex.Unlock();
    return found;
}

// Tells whether the block is present or on its way, which keeps repeated requests from loading it
// twice. The buffer found may still be loading, so its samples must not be read on the strength of
// this call.
estxAUDIO_ST_BUFFER* CstxAudioFile::stGetByPosSys(uint32_t pos)
{
    if (blockSize == 0)
        return nullptr;
    const auto want = static_cast<int32_t>(pos / blockSize);
    estxAUDIO_ST_BUFFER* found = nullptr;
    mutex.Lock();
    for (int i = 0; i < bufferCount && !found; ++i) {
        const estxAUDIO_ST_BUFFER* b = buffers[i];
        // A buffer being loaded has no block number yet: its start says
        // which block it will hold.
        if (((b->flags & kstxAudioBufLoading) && static_cast<int32_t>(b->start / blockSize) == want) ||
            ((b->flags & kstxAudioBufReady) && b->block == want))
            found = buffers[i];
    }
    mutex.Unlock();
    return found;
}

// Takes the file's mutex itself; streamStep calls it with queueMutex held. Returns null if there
// is no buffer besides the first, or if the others are all loading or pinned.
estxAUDIO_ST_BUFFER* CstxAudioFile::stPickLocked(uint32_t pos)
{
    estxAUDIO_ST_BUFFER* pick = nullptr;
    mutex.Lock();
    if (bufferCount > 1 && blockSize > 0) {
        for (int k = 0; k < bufferCount - 1 && !pick; ++k) {
            // Goes round the buffers from 1 up, leaving out buffer 0. With three buffers and
            // nextBuffer 2, it tries 2 and then 1; after taking 2, nextBuffer becomes 1, so the
            // buffers are reused in turn.
            const int i = 1 + (nextBuffer - 1 + k) % (bufferCount - 1);
            estxAUDIO_ST_BUFFER* b = buffers[i];
            if (b->flags & (kstxAudioBufLoading | kstxAudioBufPinned))
                continue;
            pick = b;
            // Claimed within the same lock, so stGetByPosSys reports this block from now on. start
            // is rounded down to a block edge: 50000 becomes 44100.
            b->flags = (b->flags & ~kstxAudioBufReady) | kstxAudioBufLoading;
            b->block = -1;
            b->start = pos / blockSize * blockSize;
            nextBuffer = 1 + i % (bufferCount - 1);
        }
    }
    mutex.Unlock();
    return pick;
}

int CstxAudioFile::stAddQueue(uint32_t pos)
{
    // Asking for the block after the last one ends here, so iProcess need not check for the file's
    // end itself.
    if (static_cast<int64_t>(pos) >= sampleCount)
        return kFail;
    if (stGetByPosSys(pos) || !instance)
        return 0;
    return instance->afstAddQueue(this, pos);
}

CstxAudio::CstxAudio(CstxAudioInstance* inst)
    : instance(inst), device(nullptr), file(nullptr), view(nullptr), chInc(nullptr), chIncCount(0), sampleRate(0),
      channels(0), sampleCount(0), duration(0), position(0), flags(0), commands{}, commandCount(0), endFlag(0),
      fadeOutLength(0), fadeOutRemaining(0), fadeOutTotal(0), fadeInRemaining(0), fadeInTotal(0), regionStart(0),
      regionEnd(0), regionStartSamples(0), regionEndSamples(0), entered(0), cycleCount(0), readPos1(0), readPos2(0),
      segment1(0), segment2(0), nextPosition(0),
      // As long as the longest cycle a device runs, so that no buffer size
      // can take the envelope past its end.
      envelope(new float[kstxAudioBusSamples]()), soundMute(0), soloChannel(-1), mainVolume(1.0f), lastPeak(0),
      cyclePeak(0)
{
    settype("CstxAudio");
}

// Detaches first, so the device no longer runs this sound when its view and envelope are freed.
// The file is not owned and stays.
CstxAudio::~CstxAudio()
{
    if (device)
        device->DetachAudio(this);
    CstxAudioInstance::FreeMem(view);
    FreeChInc();
    delete[] envelope;
}

// Takes a view only of samples already in memory, so LoadAllIntoMem has to come before this. The
// file must outlive the sound, and the play region is reset to the whole length.
int CstxAudio::AttachToFile(CstxAudioFile* f)
{
    if (!f)
        return kFail;
    CstxAudioInstance::FreeMem(view);
    view = nullptr;
    file = f;
    if (f->mem)
        view = CstxAudioInstance::AllocRefMem(f->mem);
    sampleRate = f->sampleRate;
    channels = f->channels;
    sampleCount = f->sampleCount;
    duration = f->duration;
    regionStart = 0;
    regionEnd = duration;
    return 0;
}

int CstxAudio::AttachToDevice(CstxAudioDevice* d)
{
    return d ? d->AttachAudio(this) : kFail;
}

// Sets up one record per source channel; iProcess mixes nothing while there are none. Channel i
// starts at full gain and is routed to output i modulo 32, so channels 1 and 33 both get bit 1.
int CstxAudio::AllocChInc(int count)
{
    FreeChInc();
    if (count <= 0)
        return kFail;
    chInc = new (std::nothrow) estxAUDIO_CHINC[static_cast<size_t>(count)];
    if (!chInc)
        return kFail;
    for (int i = 0; i < count; ++i) {
        std::fill(std::begin(chInc[i].gains), std::end(chInc[i].gains), 1.0f);
        chInc[i].mute = 0;
        chInc[i].volume = 1.0f;
        chInc[i].peak = 0;
        chInc[i].routeMask = 1u << (i % 32);
    }
    chIncCount = count;
    return 0;
}

void CstxAudio::FreeChInc()
{
    delete[] chInc;
    chInc = nullptr;
    chIncCount = 0;
}

// Holds up to four commands until the next iEnter applies them in order. One more is dropped, and
// the result is 0 all the same.
int CstxAudio::queue(int kind, uint32_t arg)
{
    mutex.Lock();
    if (commandCount < 4)
        commands[commandCount++] = Command{kind, arg};
    mutex.Unlock();
    return 0;
}

// Looping needs the value 1 exactly; Play(2) plays once. The kinds 1 to 5 are the cases in
// applyCommands.
int CstxAudio::Play(int loop) { return queue(1, loop == 1 ? 1 : 0); }
int CstxAudio::Pause(int on) { return queue(2, on ? 1 : 0); }
int CstxAudio::Stop() { return queue(3, 0); }
// The position counts from the start of the region, not of the file, as iEnter adds
// regionStartSamples to it.
int CstxAudio::SetPos(uint32_t sample) { return queue(4, sample); }
int CstxAudio::SetPosByTime(float seconds) { return SetPos(static_cast<uint32_t>(sampleRate * std::max(seconds, 0.0f))); }

int CstxAudio::PlayWithFadeIn(int loop, double seconds)
{
    // The ramp is set before the play command is queued, so the first cycle that plays already
    // finds it. Two seconds at 44100 make 88200 steps.
    fadeInTotal = static_cast<int32_t>(sampleRate * seconds);
    fadeInRemaining = fadeInTotal.load();
    return Play(loop);
}

int CstxAudio::FadeAndStop(double seconds)
{
    fadeOutLength = static_cast<int32_t>(sampleRate * seconds);
    return queue(5, 0);
}

// Gives seconds since the region's start, not ticks: 66150 samples at 44100 are 1.5. Without a
// sample rate it gives 0.
double CstxAudio::GetTickCount() const
{
    return sampleRate ? static_cast<double>(position.load()) / sampleRate : 0;
}

double CstxAudio::GetLenghtTime() const
{
    return sampleRate ? static_cast<double>(sampleCount) / sampleRate : 0;
}

int CstxAudio::SetMainVolume(float v)
{
    mainVolume = std::clamp(v, 0.0f, 100.0f);
    return 0;
}

// Real-time side: a command call holding the mutex only delays the
// commands to the next cycle, never the cycle.
void CstxAudio::applyCommands()
{
    if (mutex.TryLock() != 0)
        return;
    for (int i = 0; i < commandCount; ++i) {
        const Command& c = commands[i];
        // Bit 1 means playing, 2 paused, 4 looping and 8 fading out. Play builds the flags anew,
        // which also ends a pause or a fade-out left over from before.
        uint32_t f = flags.load();
        switch (c.kind) {
        case 1:
            position = 0;
            f = 1u | (c.arg == 1 ? 4u : 0u);
            break;
        case 2:
            f = c.arg ? (f | 2u) : (f & ~2u);
            break;
        case 3:
            f &= ~(1u | 8u);
            position = 0;
            break;
        case 4:
            position = c.arg;
            break;
        case 5:
            fadeOutRemaining = fadeOutTotal = fadeOutLength.load();
            f |= 8u;
            break;
        }
        flags = f;
        // An end noted earlier is forgotten, otherwise iLeave would stop a newly started sound
        // after its first cycle.
        endFlag = 0;
    }
    commandCount = 0;
    mutex.Unlock();
}

// Prepares a cycle of count samples for the iProcess calls that follow. entered makes a second
// call harmless until iLeave, so the position and the fades advance once per cycle.
int CstxAudio::iEnter(CstxAudioDevice*, int count)
{
    if (entered)
        return 0;
    cyclePeak = 0;
    applyCommands();
    regionStartSamples = static_cast<uint32_t>(sampleRate * regionStart);
    regionEndSamples = static_cast<uint32_t>(sampleRate * regionEnd);
    const uint32_t L = regionEndSamples > regionStartSamples ? regionEndSamples - regionStartSamples : 0;
    const uint32_t f = flags.load();
    const auto n = static_cast<uint32_t>(std::clamp(count, 0, kstxAudioBusSamples));
    uint32_t pos = position.load();
    if ((f & 1) && !(f & 2) && L > 0) {
        // A position past the region (SetPos) must not make the segment
        // lengths below negative.
        if (pos >= L) {
            // With a region of 1000 samples, position 1200 becomes 200 when looping; otherwise it
            // becomes 1000, which leaves nothing to play and ends the sound below.
            if (f & 4)
                pos %= L;
            else
                pos = L;
        }
        cycleCount = n;
        readPos1 = regionStartSamples + pos;
        readPos2 = regionStartSamples;
        segment1 = n;
        segment2 = 0;
        nextPosition = pos + n;
        const float vol = 1.0f;
        if (f & 8) {
            for (uint32_t j = 0; j < n; ++j) {
                // Falls in a straight line: with 100 of 400 samples remaining, the value is 0.25
                // at j = 0 and 0 at j = 100, where the sound is also marked as ended.
                float v = fadeOutTotal > 0 ? static_cast<float>(fadeOutRemaining - static_cast<int64_t>(j)) * vol / fadeOutTotal : 0;
                if (v <= 0) {
                    v = 0;
                    endFlag = 1;
                }
                envelope[j] = v;
            }
            fadeOutRemaining -= static_cast<int32_t>(n);
        } else {
            const int32_t inRemaining = fadeInRemaining.load(), inTotal = fadeInTotal.load();
            for (uint32_t j = 0; j < n; ++j) {
                float v = vol;
                if (inRemaining > 0 && inTotal > 0)
                    v = std::clamp(vol - static_cast<float>(inRemaining - static_cast<int64_t>(j)) * vol / inTotal, 0.0f, vol);
                envelope[j] = v;
            }
            if (inRemaining > 0)
                fadeInRemaining = inRemaining - static_cast<int32_t>(n);
        }
        // The cycle reaches the region's end. With L = 1000, pos = 900 and n = 256, a loop plays
        // 100 samples, then 156 from the region's start, and goes on at 156; without a loop it
        // plays 100 and ends.
        if (pos + n >= L) {
            if (f & 4) {
                segment1 = L - pos;
                segment2 = nextPosition = (pos + n) % L;
            } else {
                segment1 = cycleCount = L - pos;
                nextPosition = 0;
                endFlag = 1;
            }
        }
    } else {
        // A sound that is playing over an empty region ends at once, while a paused or stopped one
        // keeps its position.
        if ((f & 1) && !(f & 2))
            endFlag = 1;  // nothing to play
        cycleCount = segment1 = segment2 = readPos1 = readPos2 = 0;
        nextPosition = pos;
    }
    entered = 1;
    return 0;
}

// Adds this sound to one output channel. It changes neither the position nor the envelope, so
// several buses in a cycle hear the same stretch of sound.
int CstxAudio::iProcess(CstxAudioDevice*, CstxAudioChannel* bus, float* samples, uint32_t count)
{
    const uint32_t f = flags.load();
    if (!entered || !(f & 1) || (f & 2) || channels == 0 || !chInc || !bus || !samples)
        return 0;
    const uint32_t segEnd = std::min(segment1 + segment2, count);
    const int chans = std::min<int>(channels, chIncCount);
    const bool whole = file && file->bufferCount == 0 && view;
    for (int i = 0; i < chans; ++i) {
        estxAUDIO_CHINC& rec = chInc[i];
        const float gain = rec.volume * bus->mainVolume * mainVolume * rec.gains[bus->index & 255];
        if (gain == 0) {
            rec.peak = 0;
            continue;
        }
        if (whole) {
            if (i >= view->channels || view->capacity == 0)
                continue;
            const float* src = view->ch[i];
            for (uint32_t j = 0; j < segEnd; ++j) {
                // The first segment runs on from readPos1 and the second from the region's start:
                // with segment1 = 100, j = 150 reads readPos2 + 50. The modulo keeps the index
                // inside the array if the region is longer than the samples.
                const uint32_t at = j < segment1 ? (readPos1 + j) % view->capacity : (readPos2 + j - segment1) % view->capacity;
                const float s = src[at];
                const float g = s * envelope[j] * gain, a = samples[j];
                // The last term damps the sum where there is already signal: with a = 0.5, s = 0.5
                // and a gain of 1, the result is 0.9375 instead of 1.
                samples[j] = clampUnit(a + g - a * a * s * g);
            }
            continue;
        }
        estxAUDIO_ST_BUFFER* b = file ? file->stGetByPos(readPos1) : nullptr;
        if (!b) {
            // The block is not ready, so this cycle adds nothing and asks for it and the one
            // after. Asking on channel 0 alone avoids the same request for each further channel.
            if (i == 0 && file) {
                file->stAddQueue(readPos1);
                file->stAddQueue(readPos1 + file->blockSize);
            }
            continue;
        }
        if (i == 0)
            file->stAddQueue(readPos1 + file->blockSize);
        if (i >= b->mem->channels)
            continue;
        const uint32_t offset = readPos1 - b->start;
        // Limits the mix to samples the buffer really holds. At 50000 in a buffer starting at
        // 44100, offset is 5900 and 82300 of 88200 valid samples remain.
        const uint32_t usable = b->valid > 0 && offset < static_cast<uint32_t>(b->valid)
                                    ? std::min(segment1, static_cast<uint32_t>(b->valid) - offset)
                                    : 0;
        const float* src = b->mem->ch[i] + offset;
        float p = 0;
        for (uint32_t j = 0; j < usable; ++j)
            p = std::max(p, std::fabs(src[j]));
        // Measured before the tests for mute, route and solo, so a silenced channel of a stream
        // still shows its level. Gain and envelope are not part of it.
        rec.peak = p;
        cyclePeak = std::max(cyclePeak, p);
        if (soundMute || rec.mute || !(rec.routeMask & (1u << (bus->index & 31))) || (soloChannel >= 0 && soloChannel != i))
            continue;
        for (uint32_t j = 0; j < usable && j < count; ++j) {
            const float g = gain * src[j] * envelope[j], a = samples[j];
            samples[j] = clampUnit(a + g - a * a * g);
        }
    }
    return 0;
}

// Closes the cycle and allows the next iEnter. SetPos goes through the command queue, so writing
// the position here cannot overwrite a seek made during the cycle.
int CstxAudio::iLeave(CstxAudioDevice*)
{
    if (!entered)
        return 0;
    position = nextPosition;
    if (endFlag) {
        // Clears playing and paused but keeps the loop bit, and rewinds to the region's start.
        flags = flags.load() & ~3u;
        position = 0;
    }
    lastPeak = cyclePeak;
    entered = 0;
    return 0;
}

// The file is opened without being attached to the instance and is not freed with the sound; it
// remains reachable through the sound's file. With loadAll 0 no stream is started here, so the
// caller has to arrange for the samples.
CstxAudio* CstxAudio::LoadFromFile(CstxAudioInstance* inst, CstxAudioDevice* d, char* filePath, int loadAll)
{
    CstxAudioFile* f = inst ? inst->OpenAudioFile(filePath, 0) : nullptr;
    if (!f)
        return nullptr;
    if (loadAll)
        f->LoadAllIntoMem();
    auto* s = new CstxAudio(inst);
    s->AttachToFile(f);
    if (d)
        s->AttachToDevice(d);
    return s;
}

CstxSimpleAudio::CstxSimpleAudio() : sound(nullptr), file(nullptr), instance(nullptr), device(nullptr)
{
    settype("CstxSimpleAudio");
}

CstxSimpleAudio::~CstxSimpleAudio()
{
    Destroy();
}

int CstxSimpleAudio::Load(CstxAudioInstance* inst, CstxAudioDevice* d, char* filePath, int loadAll)
{
    Destroy();
    if (!inst || !d)
        return kFail;
    // Attached to the instance, because the stream started below needs its queue.
    file = inst->OpenAudioFile(filePath, 1);
    if (!file) {
        log("[ERROR] Cannot open audio file (%s)", filePath ? filePath : "");
        return kFail;
    }
    instance = inst;
    device = d;
    if (loadAll)
        file->LoadAllIntoMem();
    else
        file->StartStreaming(3, 44100);
    sound = new CstxAudio(inst);
    sound->AttachToFile(file);
    sound->AttachToDevice(d);
    sound->SetMainVolume(1.0f);
    log("[OK] audio file (%s)", filePath);
    return 0;
}

int CstxSimpleAudio::Destroy()
{
    // The cycle must be done with the sound before its file goes.
    if (sound) {
        if (device)
            device->DetachAudio(sound);
        delete sound;
    }
    // DeleteAudioFile also takes the file off the instance's list and waits for the worker to let
    // go of it.
    if (file) {
        file->StopStreaming();
        if (instance)
            instance->DeleteAudioFile(file);
        else
            delete file;
    }
    sound = nullptr;
    file = nullptr;
    instance = nullptr;
    device = nullptr;
    return 0;
}

int CstxSimpleAudio::Play(int loop)
{
    return sound ? sound->Play(loop) : kFail;
}

int CstxSimpleAudio::Stop()
{
    return sound ? sound->Stop() : kFail;
}

// Writes hours, minutes, seconds and milliseconds, cutting off fractions: 3725.5 gives 1, 62 - 60
// = 2, 5 and 500.
void stxAudioConvertSecondsToHMSMS(int out[4], double seconds)
{
    if (!out)
        return;
    const int s = static_cast<int>(seconds);
    const int hours = s / 3600;
    out[0] = hours;
    out[1] = s / 60 - hours * 60;
    out[2] = s % 60;
    out[3] = static_cast<int>((seconds - s) * 1000);
}

// Returns the largest absolute value, so -0.8 counts as 0.8; a null buffer or a count of 0 gives
// 0.
float stxAudioCalculateAmpFromBuffer(float* samples, int count)
{
    float p = 0;
    for (int i = 0; samples && i < count; ++i)
        p = std::max(p, std::fabs(samples[i]));
    return p;
}
