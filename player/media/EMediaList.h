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
#include <unordered_map>
#include <vector>

namespace orx {

class EMediaList : public tb::log::Obj {
public:
    const char* logObjName() const override { return "EMediaList"; }

    void add(EMedia* m);
    // As add for each, in order, taking the lock once.
    void addAll(const std::vector<EMedia*>& fresh);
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
        const size_t removed = std::erase_if(items, [&pred](EMedia* m) {
            if (!pred(m))
                return false;
            m->list_order.store(0);
            return true;
        });
        if (removed > 0)
            reindex();
        return removed;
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

    // Appends the listed objects that no handler owns: nothing tells when
    // they start, so they are looked at every frame.
    void appendUnowned(std::vector<EMedia*>& out) const;

private:
    // mtx held: byUid and unowned anew from items.
    void reindex();
    // mtx held.
    void addLocked(EMedia* m);

    mutable std::mutex mtx;
    std::vector<EMedia*> items; // guarded by mtx
    // The first object of each uid in list order, so that a look-up costs
    // the same in a show of ten thousand cues as in one of ten. Guarded by
    // mtx.
    std::unordered_map<std::string, EMedia*> byUid;
    std::vector<EMedia*> unowned; // guarded by mtx
    uint64_t added = 0;           // guarded by mtx
};

} // namespace orx
