// The engine's loaded calibrations, in load order. The list only points at
// them: each belongs to the handler that opened it.
#pragma once
#include "cal/ECal.h"
#include "tb/log.h"

#include <cstddef>
#include <string>
#include <vector>

namespace orx {

// GL thread only, like the calibrations: the engine adds a calibration when
// it opens one and removes it when it asks it to close, both while carrying
// out messages. Other threads reach calibrations through the message ring.
class ECalList : public tb::log::Obj {
public:
    ECalList() = default;
    virtual ~ECalList();
    ECalList(const ECalList&) = delete;
    ECalList& operator=(const ECalList&) = delete;

    const char* logObjName() const override { return "ECalList"; }

    void add(ECal* cal);
    // False when the calibration is not in the list.
    bool remove(ECal* cal);
    // The first calibration whose path names the same file: equal component
    // by component, case included, with "/" and "\\" alike and a run of
    // separators counting as one.
    ECal* findByPath(const std::string& path) const;
    // By uid when one is given (nothing else is looked at), else by path
    // when one is given, else the one at `index`.
    ECal* find(const std::string& uid, const std::string& path, int index) const;

    size_t size() const { return cals.size(); }
    bool empty() const { return cals.empty(); }
    ECal* at(size_t i) const { return i < cals.size() ? cals[i] : nullptr; }
    auto begin() const { return cals.begin(); }
    auto end() const { return cals.end(); }

    // Whether two calibration paths name the same file (see findByPath).
    static bool samePath(const std::string& a, const std::string& b);

private:
    std::vector<ECal*> cals;
};

} // namespace orx
