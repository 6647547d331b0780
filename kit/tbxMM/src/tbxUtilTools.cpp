// The outside tool runners.
#include "tbxMM/tbxUtilTools.h"

#include "plat/process.h"
#include "tbx_64/appmsg.h"
#include "KitFail.h"

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace {

using tbxmm_internal::kFail;

// The runners start the tool in its own folder, so a relative path has to be resolved here,
// against the caller's current folder, or the tool would look for it beside itself. Nothing need
// exist on disk: a destination not yet written resolves as well. If resolving fails, the text goes
// on as given.
std::string absolute(const char* path)
{
    std::error_code ec;
    std::filesystem::path p = std::filesystem::absolute(path, ec);
    return ec ? std::string(path) : p.lexically_normal().string();
}

// The folder and exactly one separator before the tool's name.
std::string toolPath(const std::string& folder, const char* tool)
{
    // "/opt/sox" and "/opt/sox/" both give "/opt/sox/sox".
    return !folder.empty() && folder.back() == '/' ? folder + tool : folder + "/" + tool;
}

// The argument list as a person would type it, for the log only.
std::string shown(const std::vector<std::string>& argv)
{
    std::string out;
    // Starts at 1 because run() logs the program itself on a line of its own.
    for (size_t i = 1; i < argv.size(); ++i) {
        if (i > 1)
            out += ' ';
        // An empty argument gets quotes too, or it would vanish from the log line. Quotes inside
        // an argument are not escaped.
        bool quote = argv[i].find_first_of(" \t\"'") != std::string::npos || argv[i].empty();
        out += quote ? "\"" + argv[i] + "\"" : argv[i];
    }
    return out;
}

// Takes the program as argv[0], which must be there, and passes the arguments as a list, so blanks
// and quotes in paths need no escaping.
int run(const std::string& folder, const std::vector<std::string>& argv, int wait)
{
    appmsg("cmdfilepath          [%s]", argv[0].c_str());
    appmsg("cmdpar               [%s]", shown(argv).c_str());
    plat::SpawnOptions o;
    o.workingFolder = folder;
    o.wait = wait != 0;
    int status = 0;
    o.exitCode = &status;
    if (!plat::spawn(argv, o)) {
        appmsg("[ERROR] cannot start [%s]", argv[0].c_str());
        return kFail;
    }
    // Without waiting, the status is not looked at, and a result of 0 then means just that the
    // tool started.
    if (o.wait && status != 0) {
        appmsg("[ERROR] [%s] ended with status %d", argv[0].c_str(), status);
        return kFail;
    }
    return 0;
}

} // namespace

int tbxUtil_FFMPEG_CreateFile(const char* ffmpegFolder, const char* videoPath, const char* audioPath,
                              const char* destPath, int wait)
{
    if (!ffmpegFolder || !videoPath || !audioPath || !destPath)
        return kFail;
    std::string folder = absolute(ffmpegFolder), video = absolute(videoPath), audio = absolute(audioPath),
                dest = absolute(destPath);
    appmsg("ffmpeg_folder        [%s]", folder.c_str());
    appmsg("src_video_filepath   [%s]", video.c_str());
    appmsg("src_audio_filepath   [%s]", audio.c_str());
    appmsg("dest_filepath        [%s]", dest.c_str());
    // The -y lets ffmpeg replace an existing destination; without it ffmpeg would stop to ask or
    // refuse.
    return run(folder, {toolPath(folder, "ffmpeg"), "-i", video, "-i", audio, "-pix_fmt", "yuv420p", "-y", dest},
               wait);
}

int tbxUtil_SOX_ConvertFile(const char* soxFolder, const char* srcPath, const char* destPath, int wait)
{
    if (!soxFolder || !srcPath || !destPath)
        return kFail;
    std::string folder = absolute(soxFolder), src = absolute(srcPath), dest = absolute(destPath);
    appmsg("sox_folder           [%s]", folder.c_str());
    appmsg("src_filepath         [%s]", src.c_str());
    appmsg("dest_filepath        [%s]", dest.c_str());
    // sox applies format options to the file name that follows them, so these three must stay
    // between source and destination to describe the output.
    return run(folder, {toolPath(folder, "sox"), src, "-r", "44100", "-b", "16", "-c", "2", dest}, wait);
}
