// The resource instance: the style tree of one UI instance, where its files
// come from (a folder or a compiled archive), the lookups by dotted key with
// their fall-backs, the font cache, and the live reloading of edited files.
#pragma once
#include "tb-ui/api.h"
#include "tb-ui/res/Image.h"
#include "tb-ui/res/Node.h"
#include "tb-ui/res/ResFile.h"

#include "tb-gl/Font.h"

#include <glm/vec4.hpp>

#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace tbui::res {

class TBUI_API Instance {
public:
    static constexpr const char* kDefaultFont = "Fonts/verdana.ttf";
    static constexpr int kDefaultFontSize = 20;

    // What the folder-file table keeps of an entry below the folder.
    struct FileRec {
        std::filesystem::file_time_type time{};
        bool regular = false;  // as seen when it was found
    };

    // The folder gets a final '/' when it has none; an archive that opens
    // with at least one entry puts the instance in archive mode for good.
    Instance(std::string folder, std::string archive);
    ~Instance();
    // Nodes point at their instance: it stays where it was made.
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    bool Load(std::string source, bool fromFolder);
    bool isOK() const { return loadState == 100; }
    bool usingComp() const { return archive.isOK(); }
    Node* getRoot() { return root; }
    int getLoadState() const { return loadState; }
    const std::string& getFolder() const { return folder; }

    Node* findNode(const std::string& key);
    bool getvalue(std::string& out, std::string key);
    bool getvalue(std::string& out, std::string key, int index);
    std::string& getvalue(const std::string& key);
    std::string value(const std::string& key);
    std::string value(const std::string& key, std::string def);
    int value1i(std::string key, int def);
    float value1f(std::string key, float def);
    bool valueiv(std::vector<int>& out, const std::string& key, int count, int def);
    bool valuefv(std::vector<float>& out, const std::string& key, int count, float def);
    bool valueiv(int* out, const std::string& key, int count, int def);
    bool valuefv(float* out, const std::string& key, int count, float def);
    float* color(const std::string& key);
    glm::vec4 colorvec4(const std::string& key);
    tb::gl::Font* font(const std::string& key);
    tb::gl::Font* getGLFont(const std::string& path, int size);
    tb::gl::Font* loadFont(const std::string& path, int size);
    Img image(const std::string& key);
    void drawImg(std::string key, float* mvp, float x, float y, float w, float h, float* color, int flags,
                 int version, int alignX, int alignY, float scale);

    size_t loadResource(Node* user, std::vector<uint8_t>& out, const std::string& name, bool fromFolder);
    size_t loadResourceFromCompilation(std::vector<uint8_t>& out, const std::string& name);
    static size_t loadResourceFromExternal(std::vector<uint8_t>& out, const std::string& path);
    bool decodeImage(std::vector<uint8_t>& out, unsigned& width, unsigned& height, unsigned& bitsPerPixel,
                     std::vector<uint8_t>& in, std::string ext);

    // Resource watcher thread: each waits while an apply runs.
    bool checkForResSourceChange();
    bool checkForChangesInFolderFiles();
    // GL worker thread.
    void CallResSourceChange();
    void CallForChangesInFolderFiles();
    bool Compile(std::filesystem::path archivePath);

    // The relative name ('/' between folders) of a path below the folder.
    std::string relativeName(const std::filesystem::path& p) const;

private:
    template <class T>
    T* typed(const std::string& key);
    bool typedImage(Node* n) const;
    void populateFolderFiles();
    // Adds the entries the table does not hold yet; a walk that fails part
    // way keeps what it found.
    void addNewFolderEntries();
    void PropagateFileChange(bool flag, const std::string& name);
    // Parse, preprocess, process and load `text` into `into`.
    bool buildTree(Node* into, std::vector<uint8_t>& text, bool reportStages);

    Node* root = nullptr;
    float defaultColor[4] = {1, 1, 1, 1};
    std::string folder;
    std::string sourceName;
    std::filesystem::file_time_type sourceTime{};  // guarded by watchMutex
    std::filesystem::path sourcePath;
    int loadState = 0;
    // The watcher's checks and the GL worker's apply passes both walk and
    // update the table and the source time; one pass at a time.
    std::mutex watchMutex;
    std::map<std::filesystem::path, FileRec> folderFiles;  // guarded by watchMutex
    std::vector<std::pair<std::string, std::string>> resUsers;  // GL worker only
    tb::gl::FontList fonts;
    ResFile archive;
};

} // namespace tbui::res
