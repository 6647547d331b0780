// What a media object and its handler may reach of the program that plays
// them: the place their events go. The engine owns the one sink and hands it
// to the media manager, which hands it to every handler it installs and they
// to their objects. Their clock is tb::syo::clockSeconds, the engine's too.
#pragma once
#include <string>
#include <unordered_set>

namespace orx {

class EMedia;

// The events a media object posts. These are also the codes the engine's
// message ring carries them under.
enum MediaEventCode : int {
    msg_cb_media_start = 1000, // playback started; iPar[0] the object's start_param
    msg_cb_media_end = 1001,   // playback ended; iPar[0] the object's end_param
    // The file cannot be shown as it should (damaged frames, a read that
    // fails): path the file, par what is wrong as the operator is told.
    // A kind posts it at most once per play. Posted again with iPar[0]
    // kMediaFaultOver once what it said no longer holds (the picture came
    // after all, the play ended): the message goes unless another has
    // replaced it.
    msg_cb_media_fault = 1002,
};
constexpr int kMediaFaultOver = 1;

class MediaSink {
public:
    // Any thread. Appends one record; false, and the record is lost, when
    // there is no room.
    virtual bool postMsg(int code, std::string uid, std::string path, std::string par, int iPar0, int iPar1) = 0;
    // GL thread, as a handler frees the objects of `gone`: whatever kept a
    // pointer to one of them from frame to frame lets go of it now, before
    // the memory goes back (the pool hands it to the next object made).
    virtual void mediaFreed(const std::unordered_set<const EMedia*>& gone) { (void)gone; }

protected:
    ~MediaSink() = default;
};

} // namespace orx
