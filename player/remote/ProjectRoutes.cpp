// The project routes: the project as a table or as JSON, saving and
// loading it, new and clear, its target and audio level, its folders, and
// the custom targets.
//
// Edits happen under the show lock; the lock is let go before the project
// or the target sets are written (each save writes a copy taken under it).
// A project is saved and loaded only inside the project folder, as a
// ".kdn" file, and never in a write folder.
#include "engine/EngineMsg.h"
#include "engine/ProjectHost.h"
#include "orx/util.h"
#include "remote/FileRoutes.h"
#include "remote/FolderGuard.h"
#include "remote/RemoteLimits.h"
#include "remote/RouteKit.h"
#include "remote/ShowFolders.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace orx::route {

namespace {

constexpr const char* kCustomTargetRoot = "$[custom_target]/";
constexpr size_t kCustomTargetRootLength = 17;

// Orders the writes of the target sets, so that an older copy is never
// written over a newer one. Taken before the show lock, never inside it.
std::mutex targetSaveMutex;

bool readTarget(const json& body, CTarget& target)
{
    return readText(body, "name", target.name) && readInt(body, "x", target.x) && readInt(body, "y", target.y) &&
           readInt(body, "w", target.w) && readInt(body, "h", target.h);
}

bool endsWithKdn(const std::string& path)
{
    if (path.size() < 4)
        return false;
    std::string ext = path.substr(path.size() - 4);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext == ".kdn";
}

std::string projectTable(const Project& project)
{
    std::string text;
    util_AppendLine(text, "%s", "PROJECT LIST");
    util_AppendLine(text, "TargetPath=%s", project.target_path.c_str());
    for (const auto& list : project.playlists) {
        util_AppendLine(text, "    PLAYLIST uid=%s name=%s", list->uid.c_str(), list->name.c_str());
        util_AppendLine(text, "    TargetPath=%s", list->getTargetPath().c_str());
        int number = 0;
        for (const auto& item : list->items) {
            util_AppendFormat(text, "(%2d)[uid=%-8s][type=%-8s][label=%-8s][next=%-8s]        ", ++number,
                              item->uid.c_str(), item->type.c_str(), item->label.c_str(), item->next_label.c_str());
            if (item->type == "media")
                util_AppendFormat(text, "Path(%s) ", item->media_path.c_str());
            util_AppendFormat(text, "TargetPath(%s) ", item->getTargetPath().c_str());
            util_AppendFormat(text, "Next(%s) ", item->getNextUID().c_str());
            util_AppendLine(text, "%s", "");
        }
    }
    return text;
}

class ProjectRequest {
public:
    ProjectRequest(ProjectHost& host, net::http::Conn& conn)
        : host(host), show(host.showState()), logger(host.showLog()), conn(conn)
    {
        util_SplitString(conn.rest, tokens, '/');
        tokens.resize(std::max<size_t>(tokens.size(), 2));
    }

    bool post();

private:
    bool save(const json& body);
    bool load(const json& body);
    bool update(const json& body);
    bool folder(const json& body);
    bool customTarget(const json& body);
    bool addTarget(const json& body);
    bool removeTarget(const json& body);
    bool updateTarget(const json& body);
    // The key of a custom target path, or nothing (answered 400 then).
    std::optional<std::string> targetKey(const json& body, const char* line);
    // The target sets as they are, to put back when an edit is not saved.
    std::vector<CTargetSet> targetsBefore();
    // Saves a copy of the target sets taken under the show lock; when it
    // cannot be written the sets become `before` again.
    // Saves the target sets; false with `why` (the file and the reason)
    // when they could not be written, the sets as they were `before`.
    bool saveTargets(std::unique_lock<std::mutex>& saving, std::vector<CTargetSet>& before, std::string& why);
    // Saves the project; an edit it could not write is answered 500 with why.
    bool saved()
    {
        std::string why;
        return host.saveProject(&why) ? conn.replyEmptyOK() : replyNotSaved(conn, why);
    }

    ProjectHost& host;
    ShowState& show;
    const tb::log::Obj& logger;
    net::http::Conn& conn;
    std::vector<std::string> tokens;
};

bool ProjectRequest::post()
{
    logger.log("MURI POST (%s) uri=[%s]", "project", conn.target().c_str());
    if (const int refusal = remoteBodyRefusal(conn.body()))
        return conn.replyStatus(refusal);
    if (!bodyIsUtf8(logger, conn))
        return conn.replyStatus(400);
    // Each operation here reads or writes a file of the show (a project
    // file, a target set, the uid file an edit's uid may need).
    const std::shared_ptr<void> waiting = route::holdForWrite(conn);
    if (!waiting)
        return true;
    const std::string& op = tokens[0];
    if (op == "remove" || op == "clear" || op == "new") {
        // Posted as an edit. A new project's playlist takes the uid drawn
        // here, from this thread's reserve: the GL thread draws none. One
        // the full ring refused never happens: the desk is told to ask
        // again, as for a load.
        bool posted = false;
        {
            const ShowLock held = lockForEdit(host);
            const std::string uid = op == "new" ? std::to_string(held.project().context->nextUID()) : "";
            posted = host.postMsg(msg_project_op, uid, op, "", 0, 0);
        }
        if (!posted) {
            logger.error("The project is not changed (%s): the player is busy", op.c_str());
            return conn.replyStatus(503);
        }
        return conn.replyEmptyOK();
    }
    const bool folderOp = conn.rest == "folder/media/add" || conn.rest == "folder/media/remove" ||
                          conn.rest == "folder/target/add" || conn.rest == "folder/target/remove";
    if (op != "custom_target" && op != "save" && op != "load" && op != "update" && !folderOp)
        return conn.replyStatus(404);
    // A body it cannot read is not taken for one without keys: a save or
    // a load would otherwise go to the show's own file.
    const json body = parseBody(logger, conn);
    if (!bodyIsObjectOrEmpty(logger, conn, body))
        return conn.replyStatus(400);
    if (op == "custom_target")
        return customTarget(body);
    if (op == "save")
        return save(body);
    if (op == "load")
        return load(body);
    if (op == "update")
        return update(body);
    return folder(body);
}

// The file is a plain ".kdn" name in the project folder, or a ".kdn" path
// inside it; an empty path is the project's own file.
bool ProjectRequest::save(const json& body)
{
    if (!kindsFit(logger, body, {{"path", Kind::Path}}))
        return conn.replyStatus(400);
    const std::string path = textOr(body, "path");
    tb::log::Obj::ScopeLog scope(&logger, "SaveProject(%s)", path.c_str());
    std::filesystem::path file;
    if (!path.empty()) {
        // The project folder is the player's own: made when first needed.
        std::error_code ec;
        std::filesystem::create_directories(host.projectFileFolder(), ec);
        const std::optional<std::filesystem::path> inside = fileInside(path, projectRoots(host));
        if (!inside || !endsWithKdn(path) || inWriteFolder(host, *inside)) {
            logger.error("A project is saved only as a .kdn file inside the project folder (%s)",
                         path.c_str());
            return conn.replyStatus(400);
        }
        file = *inside;
    }
    std::string why;
    return host.saveProjectAs(file, &why) ? conn.replyEmptyOK() : replyNotSaved(conn, why);
}

// The file is named as for a save and is an existing ".kdn" file whose
// real place, past every link, is inside the project folder and outside the
// write folders: a peer's upload is no show to open. It is read
// whole before the show is touched: a file that does not read leaves the
// show playing.
bool ProjectRequest::load(const json& body)
{
    if (!kindsFit(logger, body, {{"path", Kind::Path}}))
        return conn.replyStatus(400);
    const std::string path = textOr(body, "path");
    logger.log("LoadProject(%s) - 1 (COMM)", path.c_str());
    const std::optional<std::filesystem::path> file = existingFileInside(path, projectRoots(host));
    if (!file || !endsWithKdn(path) || !endsWithKdn(file->string()) || inWriteFolder(host, *file)) {
        logger.error("A project is loaded only from a .kdn file inside the project folder (%s)", path.c_str());
        return conn.replyStatus(400);
    }
    // A load the full ring refused never happens: the desk is told to ask
    // again, as for a cue command, rather than that the file is damaged.
    const uint64_t refusedBefore = host.refusedMessages();
    if (!host.LoadProject(*file)) {
        if (host.refusedMessages() != refusedBefore) {
            logger.error("The project file (%s) is not loaded: the player is busy", file->string().c_str());
            return conn.replyStatus(503);
        }
        logger.error("The project file (%s) cannot be loaded", file->string().c_str());
        return conn.replyStatus(400);
    }
    return conn.replyEmptyOK();
}

bool ProjectRequest::update(const json& body)
{
    // A body that is no JSON object, or a value of the wrong kind, is
    // refused before anything changes.
    if (!body.is_object() || !kindsFit(logger, body, {{"action", Kind::Text}}))
        return conn.replyStatus(400);
    const std::string action = textOr(body, "action");
    if (action == "target" && !kindsFit(logger, body, {{"target_name", Kind::Text}, {"target_path", Kind::FilePath}})) {
        logger.error("Wrong path");
        return replyRefused(conn);
    }
    if (action == "audio_level" && !kindsFit(logger, body, {{"audio_level", Kind::Decimal}}))
        return replyRefused(conn);
    // A target without its values changes nothing: not answered as done.
    bool unchanged = false;
    {
        const ShowLock held = lockForEdit(host, action == "target" ? &body : nullptr);
        Project& project = held.project();
        if (action == "target") {
            logger.log("PROJECT> Set Target");
            std::string name;
            std::string path;
            if (!readText(body, "target_name", name) || !readText(body, "target_path", path)) {
                logger.error("Wrong path");
                unchanged = true;
            } else {
                path = forwardSlashes(std::move(path));
                project.target_name = name;
                project.target_path = path;
                if (!path.empty())
                    host.postMsg(LoadCal, "", path, "", 0, 0);
                logger.ok("TARGET> name=[%s] path=[%s]", name.c_str(), path.c_str());
            }
        } else if (action == "remove_target") {
            logger.log("Project> Remove Target");
            project.target_name.clear();
            project.target_path.clear();
        } else if (action == "audio_level") {
            logger.log("Set Audio Level");
            readText(body, "audio_level", project.audio_level);
            logger.ok("Project Audio level set to [%s]", project.audio_level.c_str());
        }
    }
    if (unchanged)
        return conn.replyStatus(400);
    return saved();
}

bool ProjectRequest::folder(const json& body)
{
    if (!kindsFit(logger, body, {{"folder", Kind::Path}}))
        return conn.replyStatus(400);
    std::string folder;
    if (!readText(body, "folder", folder))
        logger.error("Cannot find folder");
    const std::string& rest = conn.rest;
    bool done = false;
    {
        const ShowLock held = lockForEdit(host);
        Project& project = held.project();
        if (rest == "folder/media/add") {
            logger.ok("folder/media/add (%s)", folder.c_str());
            if (!folder.empty()) {
                if (std::find(project.mediaFolders.begin(), project.mediaFolders.end(), folder) ==
                    project.mediaFolders.end())
                    project.mediaFolders.push_back(folder);
                done = true;
            }
        } else if (rest == "folder/media/remove") {
            done = project.removeMediaFolder(folder);
            if (done)
                logger.ok("folder/media/remove (%s)", folder.c_str());
            else
                logger.error("Cannot remove folder (%s)", folder.c_str());
        } else if (rest == "folder/target/add") {
            logger.ok("folder/target/add (%s)", folder.c_str());
            done = project.addTargetFolder(folder);
        } else {
            logger.ok("folder/target/remove (%s)", folder.c_str());
            done = project.removeTargetFolder(folder);
        }
    }
    if (!done)
        return conn.replyStatus(400);
    if (std::string why; !host.saveProject(&why))
        return replyNotSaved(conn, why);
    if (rest == "folder/media/remove")
        host.postSysMessage("sync");
    return conn.replyEmptyOK();
}

bool ProjectRequest::customTarget(const json& body)
{
    const std::string& cmd = tokens[1];
    logger.log("CUSTOM TARGET : cmd=[%s]", cmd.c_str());
    if (cmd == "add" || cmd.empty())
        return addTarget(body);
    if (cmd == "remove")
        return removeTarget(body);
    if (cmd == "update" || cmd == "edit")
        return updateTarget(body);
    return saved();
}

std::vector<CTargetSet> ProjectRequest::targetsBefore()
{
    const ShowLock held(show, ShowLock::kReadOnly);
    return held.customTargets();
}

bool ProjectRequest::saveTargets(std::unique_lock<std::mutex>& saving, std::vector<CTargetSet>& before,
                                 std::string& why)
{
    CTargetSetList copy;
    {
        const ShowLock held(show, ShowLock::kReadOnly);
        const CTargetSetList& sets = held.customTargets();
        copy.assign(sets.begin(), sets.end());
        copy.folder = sets.folder;
    }
    const bool ok = copy.SaveAll(&why);
    // The sets go back to what they were before the edit: no other target
    // edit ran in between, as each holds the save lock from its change on.
    if (!ok) {
        const ShowLock held(show);
        static_cast<std::vector<CTargetSet>&>(held.customTargets()) = std::move(before);
    }
    saving.unlock();
    return ok;
}

bool ProjectRequest::addTarget(const json& body)
{
    CTarget target;
    if (!readTarget(body, target))
        return conn.replyStatus(400);
    std::unique_lock saving(targetSaveMutex);
    std::vector<CTargetSet> before = targetsBefore();
    bool added = false;
    {
        const ShowLock held(show);
        added = held.customTargets().add(target);
    }
    if (!added)
        return conn.replyStatus(400);
    std::string why;
    if (!saveTargets(saving, before, why))
        return replyNotSaved(conn, why);
    return saved();
}

std::optional<std::string> ProjectRequest::targetKey(const json& body, const char* line)
{
    std::string path;
    if (!readText(body, "path", path)) {
        logger.error("Path not found for custom target");
        return std::nullopt;
    }
    logger.log(line, path.c_str());
    if (path.size() < kCustomTargetRootLength) {
        logger.error("Invalid UID for custom target");
        return std::nullopt;
    }
    return path.substr(kCustomTargetRootLength);
}

// What the system message said of the target `path` no longer holds once
// it is edited or removed; what it says of anything else (a cue's sound, a
// file) still does.
void forgetSaidOf(const ShowLock& held, const std::string& path)
{
    if (held.sysMessage().find("(" + path + ")") != std::string::npos)
        held.sysMessage().clear();
}

// The first target of the sets whose full name is `key`.
CTarget* findTarget(CTargetSetList& sets, const std::string& key, CTargetSet** holder = nullptr)
{
    for (CTargetSet& set : sets) {
        for (CTarget& target : set) {
            if (target.getFullName() == key) {
                if (holder)
                    *holder = &set;
                return &target;
            }
        }
    }
    return nullptr;
}

bool ProjectRequest::removeTarget(const json& body)
{
    const std::optional<std::string> key = targetKey(body, "Remove Target (%s)");
    if (!key)
        return conn.replyStatus(400);
    std::unique_lock saving(targetSaveMutex);
    std::vector<CTargetSet> before = targetsBefore();
    bool found = false;
    {
        const ShowLock held(show);
        CTargetSet* set = nullptr;
        if (CTarget* target = findTarget(held.customTargets(), *key, &set)) {
            set->erase(set->begin() + (target - set->data()));
            found = true;
        }
    }
    if (!found) {
        logger.error("Remove custom target [%s]", key->c_str());
        return conn.replyStatus(400);
    }
    std::string why;
    if (!saveTargets(saving, before, why)) {
        logger.error("Remove custom target [%s]: %s", key->c_str(), why.c_str());
        return replyNotSaved(conn, why);
    }
    logger.ok("Remove custom target [%s]", key->c_str());
    {
        const ShowLock held(show);
        forgetSaidOf(held, textOr(body, "path"));
    }
    host.postSysMessage("sync");
    return saved();
}

bool ProjectRequest::updateTarget(const json& body)
{
    const std::optional<std::string> key = targetKey(body, "Update Target (%s)");
    if (!key)
        return conn.replyStatus(400);
    logger.log("TUID=[%s]", key->c_str());
    CTarget changed;
    if (!readTarget(body, changed))
        return conn.replyStatus(400);
    // The name is the second half of the target's key: one path component.
    if (!isPlainName(changed.name)) {
        logger.error("Update custom target [%s]", key->c_str());
        return conn.replyStatus(400);
    }
    std::unique_lock saving(targetSaveMutex);
    std::vector<CTargetSet> before = targetsBefore();
    bool found = false;
    {
        const ShowLock held(show);
        if (CTarget* target = findTarget(held.customTargets(), *key)) {
            target->name = changed.name;
            target->x = changed.x;
            target->y = changed.y;
            target->w = changed.w;
            target->h = changed.h;
            found = true;
        }
    }
    if (!found) {
        logger.error("Update custom target [%s]", key->c_str());
        return conn.replyStatus(400);
    }
    std::string why;
    if (!saveTargets(saving, before, why)) {
        logger.error("Update custom target [%s]: %s", key->c_str(), why.c_str());
        return replyNotSaved(conn, why);
    }
    logger.ok("Update custom target [%s]", key->c_str());
    {
        // Taken back before the target plays again in its new place: what
        // that play says (a place where it cannot show) stays said.
        const ShowLock held(show);
        forgetSaidOf(held, textOr(body, "path"));
        host.retargetCalibrations(held, textOr(body, "path"), changed.x, changed.y, changed.w, changed.h);
    }
    host.postSysMessage("sync");
    return saved();
}

} // namespace

bool getProject(ProjectHost& host, net::http::Conn& conn)
{
    const tb::log::Obj& logger = host.showLog();
    return guarded(logger, conn, "Project request", [&] {
        ShowState& show = host.showState();
        const bool list = std::any_of(conn.queryPairs.begin(), conn.queryPairs.end(),
                                      [](const auto& pair) { return pair.first == "list"; });
        std::string text;
        json j;
        {
            const ShowLock held(show, ShowLock::kReadOnly);
            if (list)
                text = projectTable(held.project());
            else
                held.project().toJSON(j, false);
        }
        return list ? conn.reply(200, text, "text/plain") : replyJson(conn, 200, j);
    });
}

bool postProject(ProjectHost& host, net::http::Conn& conn)
{
    return guarded(host.showLog(), conn, "Project request", [&] { return ProjectRequest(host, conn).post(); });
}

} // namespace orx::route
