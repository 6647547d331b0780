// Custom targets: named rectangles on the desktop that a cue can play on
// instead of a whole display. Each ".ect" file of the target folder is one
// set; a target is addressed as "<set file name>/<target name>".
//
// No lock of its own: the engine's show lock guards its list. SaveAll writes
// files, so callers save a copy taken under the lock, not the list itself.
#pragma once
#include "tb/log.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace orx {

class CTarget : public tb::log::Obj {
public:
    const char* logObjName() const override { return "orx::CTarget"; }

    // setName + "/" + name: the key of routes, listings and target paths.
    std::string getFullName() const;

    std::string name;
    int32_t x = 0;
    int32_t y = 0;
    int32_t w = 0;
    int32_t h = 0;
    std::string setName; // file name of the holding set, e.g. "wall.ect"
};

class CTargetSet : public tb::log::Obj, public std::vector<CTarget> {
public:
    const char* logObjName() const override { return "orx::CTargetSet"; }
    // The printers begin/end and the container's begin/end share names;
    // both stay usable (range-for picks the container's, which take no text).
    using tb::log::Obj::begin;
    using tb::log::Obj::end;
    using std::vector<CTarget>::begin;
    using std::vector<CTarget>::end;

    // A non-empty `p` becomes the set's path. The targets are replaced by
    // those of the file; false when it cannot be read, is not XML or has no
    // "ctarget_set" element (the set is then empty).
    bool Load(const std::filesystem::path& p);
    // Writes the set to `p`, or to its own path when `p` is empty; a set
    // without targets deletes that file instead. False when the file could
    // not be written or deleted, or when a file that failed to load would be
    // overwritten, with `why` naming the file and the reason.
    bool Save(const std::filesystem::path& p, std::string* why = nullptr) const;

    std::filesystem::path path;
    // The file exists but did not load. What it holds was never understood,
    // so Save neither writes over it nor deletes it.
    bool unreadable = false;
};

class CTargetSetList : public tb::log::Obj, public std::vector<CTargetSet> {
public:
    const char* logObjName() const override { return "orx::CTargetSetList"; }
    using tb::log::Obj::begin;
    using tb::log::Obj::end;
    using std::vector<CTargetSet>::begin;
    using std::vector<CTargetSet>::end;

    // A non-empty `f` becomes the list's folder. The list is rebuilt from
    // the ".ect" files found in it (hidden ones and sub-folders are skipped);
    // a file that does not load still gives an (empty) set. False, with an
    // error line and an empty list, when the folder cannot be listed.
    bool Load(const std::filesystem::path& f);
    // The first target whose full name is `fullName`; an empty target (no
    // names, all zero) when there is none.
    CTarget find(const std::string& fullName) const;
    // Puts a copy into the set named by the target's set name, or by its
    // name + ".ect" when the set name is empty; that set is made (and read
    // from the folder, if such a file exists) when not in the list. False
    // when the set already holds that name, or when the name that becomes
    // the file name is not a plain file name. Writes nothing.
    bool add(const CTarget& target);
    // Creates the folder and saves every set into it. False when the folder
    // cannot be created or any set failed to save (the others are saved),
    // with `why` naming the first file or folder and the reason.
    bool SaveAll(std::string* why = nullptr) const;

    std::filesystem::path folder;
};

} // namespace orx
