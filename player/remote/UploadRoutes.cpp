// The thumbnail, verbose and upload routes.
//
// An upload is read from the connection as it arrives: the file part goes
// to a temporary file beside its destination (or in the first write folder
// when the form names the destination only after the file), and is renamed
// onto its final name once the whole form has arrived and the destination
// turned out to be a plain file name inside a write folder. A failed or
// refused upload leaves nothing behind.
#include "engine/PlaylistHost.h"
#include "engine/ProjectHost.h"
#include "orx/json_nesting.h"
#include "orx/utf8.h"
#include "remote/FileRoutes.h"
#include "remote/FolderGuard.h"
#include "remote/FormStream.h"
#include "remote/RouteKit.h"
#include "remote/ShowFolders.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orx::route {

namespace {

// The value of the first query pair of that name, when there is one.
std::optional<std::string> queryValue(const net::http::Conn& conn, const char* name)
{
    for (const auto& [key, value] : conn.queryPairs)
        if (key == name)
            return value;
    return std::nullopt;
}

// The upload's request part is one small JSON object.
constexpr size_t kMaxRequestPart = size_t{64} << 10;
constexpr size_t kUploadPiece = size_t{64} << 10;

// What the form brought: the request part, the latest non-empty file part
// (already on disk under a temporary name) and the log lines of the parts.
class UploadSink : public FormStream::Sink {
public:
    UploadSink(const tb::log::Obj& logger, std::vector<fs::path> roots) : logger(logger), roots(std::move(roots)) {}

    void partBegin(const FormStream::Part& p) override
    {
        part = p;
        partSize = 0;
        text.clear();
        current = Kind::Other;
        if (part.name == "request") {
            current = Kind::Request;
        } else if (part.name == "file") {
            current = Kind::File;
            incoming = std::make_unique<StagedFile>();
            if (!incoming->open(stagingFolder()))
                stagingFailed = true;
        }
    }
    void partData(const char* data, size_t n) override
    {
        partSize += n;
        if (current == Kind::Request && partSize <= kMaxRequestPart)
            text.append(data, n);
        // A file that could not be made still counts what came, so the log
        // says what was not written.
        else if (current == Kind::File && incoming && !incoming->write(data, n))
            writeFailed = true;
    }
    void partEnd() override
    {
        logger.log("(%d) name=[%s] filename=[%s] size=[%llu]", index++, part.name.c_str(), part.filename.c_str(),
                   static_cast<unsigned long long>(partSize));
        if (current == Kind::Request && partSize > 0)
            takeRequest();
        if (current == Kind::File && partSize > 0) {
            file = std::move(incoming);
            filename = part.filename;
            filenameBroken = part.filenameBroken;
            fileWriteFailed = writeFailed || stagingFailed;
        }
        incoming.reset();
        writeFailed = false;
        stagingFailed = false;
        current = Kind::Other;
    }

    // The destination folder, once the request named one inside the roots.
    std::optional<fs::path> destination() const
    {
        if (!request)
            return std::nullopt;
        // The interface writes folders either way; a name with a backslash
        // in it is no write folder.
        std::string path = textOr(*request, "path");
        std::replace(path.begin(), path.end(), '\\', '/');
        return folderInside(path, roots);
    }

    std::optional<json> request;
    std::unique_ptr<StagedFile> file;
    std::string filename;
    bool filenameBroken = false;
    bool fileWriteFailed = false;

private:
    enum class Kind { Request, File, Other };

    void takeRequest()
    {
        if (partSize > kMaxRequestPart)
            return (void)logger.error("Request part too large");
        logger.log("src=[%s]", text.c_str());
        // The server refuses a held body nesting this deep; a streamed form
        // is read here.
        if (!jsonNestingFits(text))
            return (void)logger.error("Request part nests too deep");
        try {
            request = json::parse(text);
        } catch (const json::parse_error& e) {
            logger.error("parse at byte %d", static_cast<int>(e.byte));
        }
    }
    // Beside the destination when the form named it already, so that the
    // final rename stays on one file system.
    fs::path stagingFolder() const
    {
        if (const auto folder = destination())
            return *folder;
        for (const fs::path& root : roots)
            if (const auto folder = folderInside(root.string(), roots))
                return *folder;
        return {};
    }

    const tb::log::Obj& logger;
    std::vector<fs::path> roots;
    FormStream::Part part;
    Kind current = Kind::Other;
    uint64_t partSize = 0;
    std::string text;
    std::unique_ptr<StagedFile> incoming;
    bool writeFailed = false;
    bool stagingFailed = false;
    int index = 0;
};

bool finishUpload(const tb::log::Obj& logger, net::http::Conn& conn, UploadSink& form)
{
    if (!form.request) {
        logger.error("Request JSON missing...");
        return conn.replyStatus(400);
    }
    if (!form.file) {
        logger.error("File missing or empty...");
        return conn.replyStatus(400);
    }
    const std::string path = textOr(*form.request, "path");
    if (path.empty()) {
        logger.error("Path is empty");
        return conn.replyStatus(400);
    }
    if (!kindsFit(logger, *form.request, {{"path", Kind::Path}}))
        return conn.replyStatus(400);
    // A name cut short is refused, never saved under the part that came.
    if (form.filenameBroken) {
        logger.error("Filename is no well-formed quoted string");
        return conn.replyStatus(400);
    }
    if (form.filename.empty()) {
        logger.error("Filename is empty");
        return conn.replyStatus(400);
    }
    // Stored as it came, a name that is not UTF-8 would be listed with
    // replacement characters under which it can be neither found nor
    // deleted.
    if (!isValidUtf8(form.filename)) {
        logger.error("Filename is not UTF-8");
        return conn.replyStatus(400);
    }
    // A name of the upload's own temporary files would be removed by the next start.
    if (!isPlainName(form.filename) || isStagingName(form.filename)) {
        logger.error("Filename is no plain file name [%s]", form.filename.c_str());
        return conn.replyStatus(400);
    }
    const std::optional<fs::path> folder = form.destination();
    if (!folder) {
        logger.error("Path is no folder inside the write folders [%s]", path.c_str());
        return conn.replyStatus(403);
    }
    const fs::path target = *folder / form.filename;
    const auto size = static_cast<unsigned long long>(form.file->size());
    logger.log("Write %llu bytes to %s", size, target.c_str());
    if (form.fileWriteFailed || !form.file->commit(target)) {
        const int error = form.file->error();
        const std::string why = error ? std::string(": ") + std::strerror(error) : std::string();
        logger.error("Cannot write %s%s", target.c_str(), why.c_str());
        return replyJson(conn, 500, json{{"error", "Cannot write " + target.string() + why}});
    }
    logger.ok("%llu bytes written", size);
    return conn.replyEmptyOK();
}

} // namespace

bool getThumbnail(ProjectHost& host, net::http::Conn& conn)
{
    const tb::log::Obj& logger = host.showLog();
    // Pictures are made only of files whose real place is inside the media
    // folders or the project folder; anything else gets the default
    // picture, as a file that cannot be read does, and nothing is written.
    const auto thumbnailOf = [&host](const std::string& source) {
        std::vector<fs::path> roots = mediaRoots(host);
        const std::vector<fs::path> project = projectRoots(host);
        roots.insert(roots.end(), project.begin(), project.end());
        if (const std::optional<fs::path> file = existingFileInside(source, roots))
            return host.makeThumbnail(*file);
        return host.showDataFolder() / "default_thumbnail.jpg";
    };
    return guarded(logger, conn, "Thumbnail request", [&] {
        if (const auto source = queryValue(conn, "gen")) {
            logger.log("Generate thumbnail for %s", source->c_str());
            const fs::path thumbnail = thumbnailOf(*source);
            return replyJson(conn, 200, {{"path", *source}, {"imgpath", thumbnail.string()}, {"response", "OK"}});
        }
        if (const auto source = queryValue(conn, "path"))
            return conn.replyJpeg(thumbnailOf(*source).string());
        if (const auto uid = queryValue(conn, "uid")) {
            std::string media;
            bool found = false;
            {
                const ShowLock held(host.showState());
                if (const PlayListItem* item = held.project().findItemByUID(*uid)) {
                    found = true;
                    media = item->media_path;
                }
            }
            if (found)
                return conn.replyJpeg(thumbnailOf(media).string());
            // Both names of the default picture are in use; the newer first.
            const fs::path data = host.showDataFolder();
            return conn.replyJpeg((data / "thumbnails" / "default.jpg").string()) ||
                   conn.replyJpeg((data / "default_thumbnail.jpg").string());
        }
        return replyJson(conn, 200, {{"response", "OK"}});
    });
}

bool getVerbose(PlaylistHost& host, net::http::Conn& conn)
{
    const tb::log::Obj& logger = host.showLog();
    // Any web page can make a browser send this GET (an <img> will do), so
    // what plays, stops or writes must not come from another site.
    const auto changesShow = [&conn] {
        for (const char* name : {"playitem", "playcal", "showmode", "showstats"})
            if (queryValue(conn, name))
                return true;
        const auto op = queryValue(conn, "dict");
        return op && (*op == "set" || *op == "erase");
    };
    return guarded(logger, conn, "Verbose request", [&] {
        if (changesShow() && conn.fromAnotherSite())
            return conn.replyStatus(403);
        ShowState& show = host.showState();
        for (const auto& [name, noPlay] : {std::pair{"playitem", false}, std::pair{"playcal", true}}) {
            const auto value = queryValue(conn, name);
            if (!value)
                continue;
            const int index = readNumber(*value);
            const ShowLock held(show);
            if (held.project().playlists.empty() || !held.project().playlists.front())
                continue;
            auto& items = held.project().playlists.front()->items;
            if (index >= 0 && static_cast<size_t>(index) < items.size() && items[static_cast<size_t>(index)])
                host.playItemLocked(held, items[static_cast<size_t>(index)].get(), 1, noPlay);
        }
        if (const auto value = queryValue(conn, "showmode"))
            host.setShowMode(*value == "on");
        if (const auto value = queryValue(conn, "showstats"))
            host.setShowStats(*value == "on");

        json reply = json::object();
        bool failed = false;
        if (const auto op = queryValue(conn, "dict")) {
            const std::string uid = conn.query("uid");
            const std::string key = conn.query("key");
            const std::string value = conn.query("value");
            reply["op"] = *op;
            reply["uid"] = uid;
            const ShowLock held(show);
            if (PlayListItem* item = held.project().findItemByUID(uid)) {
                reply["key"] = key;
                if (*op == "set") {
                    item->dict[key] = value;
                    reply["value"] = value;
                } else if (*op == "get") {
                    const auto it = item->dict.find(key);
                    reply["value"] = it == item->dict.end() ? std::string() : it->second;
                } else if (*op == "erase") {
                    item->dict.erase(key);
                }
            } else {
                reply["error"] = "Item with UID not found";
                failed = true;
            }
        }
        reply["response"] = failed ? "ERROR" : "OK";
        return replyJson(conn, 200, reply);
    });
}

bool postUpload(ProjectHost& host, net::http::Conn& conn)
{
    const tb::log::Obj& logger = host.showLog();
    return guarded(logger, conn, "Upload request", [&] {
        logger.log("op_upload");
        UploadSink form(logger, writeRoots(host));
        FormStream stream(conn.header("Content-Type"), form);
        std::vector<char> piece(kUploadPiece);
        bool intact = true;
        long r = 0;
        while (intact && (r = conn.readBodyPiece(piece.data(), piece.size())) > 0)
            intact = stream.feed(piece.data(), static_cast<size_t>(r));
        if (r < 0) {
            // The peer went away or stalled: nothing of it is kept.
            logger.error("Upload cut short");
            return conn.replyStatus(400);
        }
        if (!intact)
            logger.error("Upload form is broken");
        return finishUpload(logger, conn, form);
    });
}

} // namespace orx::route
