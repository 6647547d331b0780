// The engine's list of loaded media objects, in load order. The handlers
// own the objects; the list holds plain pointers.
//
// The GL thread adds and removes; network threads look objects up. `mtx`
// guards the vector and is a leaf but for the media objects' own locks
// (list → media object), so forEach may call into the objects.
//
// An object is freed by its handler only after the engine has removed it
// from this list (message 210 removes it and asks its unload; the handler
// frees it in a later frame). So a pointer stays valid while the caller
// holds `mtx` (forEach), or holds the show lock under which the GL thread
// runs its messages.
#pragma once
#include "media/EMedia.h"
#include "tb/log.h"

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

namespace orx {

class EMediaList : public tb::log::Obj {
public:
    const char* logObjName() const override { return "EMediaList"; }

    void add(EMedia* m);
    // False when the object is not in the list.
    bool remove(EMedia* m);
    size_t size() const;
    // Null past the end.
    EMedia* at(size_t index) const;

    // The first object whose uid equals `uid` exactly.
    EMedia* FindByUID(const std::string& uid) const;
    // By uid when it is not empty; else by path (compared as file-system
    // paths) when that is not empty; else by position.
    EMedia* Find(const std::string& uid, const std::string& path, long long index) const;

    // Takes every object for which `pred` answers true out of the list in
    // one pass, keeping the order of the rest; how many went. `pred` runs
    // with the list locked and must not change it.
    template <class Pred>
    size_t removeIf(Pred&& pred)
    {
        std::lock_guard lk(mtx);
        return std::erase_if(items, pred);
    }

    // Calls `fn` for every object in list order with the list locked; `fn`
    // must not change the list.
    template <class Fn>
    void forEach(Fn&& fn) const
    {
        std::lock_guard lk(mtx);
        for (EMedia* m : items)
            fn(m);
    }

private:
    mutable std::mutex mtx;
    std::vector<EMedia*> items; // guarded by mtx
};

} // namespace orx
