// The resource node tree: every style resource is a node with a name, an
// optional value, an optional function call and children.
#pragma once
#include "tb-ui/api.h"
#include "tb-ui/res/SrcFile.h"

#include <glm/vec4.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace tb::gl {
class Font;
}

namespace tb::util {

// A list of texts of which the items from `first` on count.
struct TBUI_API StrPar {
    std::vector<std::string> items;
    int first = 0;

    int count() const { return static_cast<int>(items.size()) - first; }
    // Item i counted from `first`; def when outside the list.
    std::string get(int i, const std::string& def) const;
};

} // namespace tb::util

namespace tbui::res {

class Instance;

class TBUI_API Node {
public:
    struct e_repitem {
        Node* node = nullptr;
        int depth = 0;
        std::string path;
    };

    explicit Node(std::string name);
    Node(std::string name, SrcLine* line);
    // Destroys every child: nodes live on the heap and are never copied.
    virtual ~Node();
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;

    virtual bool OnProcess() { return true; }
    virtual bool OnLoad() { return true; }
    virtual bool OnResourceChange(bool, const std::string&) { return true; }
    virtual bool OnSourceResUpdate(bool, Node*) { return true; }
    virtual bool isOK() { return true; }

    Node* add(Node* child);
    Node* getParent() { return parent; }
    Node* getRoot();
    void setInstance(Instance* i) { instance = i; }
    Instance* getInstance() { return instance; }
    uint32_t setFlags(uint32_t f) { return flags = f; }
    uint32_t addFlags(uint32_t f) { return flags |= f; }
    uint32_t removeFlags(uint32_t f) { return flags &= ~f; }
    uint32_t getFlags() const { return flags; }

    void setValue(std::string v) { valueText = std::move(v); }
    void setFunc(std::string name, tb::util::StrPar& p);
    bool hasFunc() const { return !func.empty(); }
    bool isName(const std::string& n) const { return name == n; }
    bool isFunc(const std::string& f) const { return func == f; }
    std::string getPar(int i, std::string def) const;
    int getIntPar(int i, int def) const;
    float getFloatPar(int i, float def) const;
    int getParCount() const { return par.count(); }

    bool isFlag() const { return children.empty(); }
    bool isFlag(const std::string& n) const { return children.empty() && name == n; }
    Node* getFlag(const std::string& n);
    bool hasFlag(const std::string& n) { return getFlag(n) != nullptr; }

    Node* getByName(const std::string& n);
    Node* findNode(const std::string& path);
    Node* findNode(std::vector<std::string>& parts, int from);
    Node* findNodeFromNode(const std::string& path, Node* start);
    Node* findNodeFromRoot(const std::string& path);
    bool has(const std::string& path) { return findNode(path) != nullptr; }
    bool hasValue(const std::string& n) { return getByName(n) != nullptr; }
    std::string value(const std::string& n, std::string def);
    std::string getValue(const std::string& n, std::string def) { return value(n, std::move(def)); }
    int value1i(const std::string& n, int def);
    float value1f(const std::string& n, float def);
    bool valueiv(std::vector<int>& out, const std::string& path, int count, int def);
    bool valuefv(std::vector<float>& out, const std::string& path, int count, float def);
    bool valueiv(int* out, const std::string& path, int count, int def);
    bool valuefv(float* out, const std::string& path, int count, float def);
    tb::util::StrPar splitValue(char sep) const;
    tb::util::StrPar splitNodeValue(const std::string& n, char sep);

    float* color(const std::string& path);
    glm::vec4 colorvec4(const std::string& path);
    tb::gl::Font* font(const std::string& path);

    Node* Preprocess(int depth);
    Node* Choose();
    bool grabNode(Node* from);
    bool Process();
    bool Load();

    bool error(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    bool error_string(const std::string& message);
    // "class tbui::res::<Kind>" of the most derived class.
    const char* className() const;

    std::string getPath();
    bool _r_getPath(std::vector<Node*>& out);
    void logtree(int depth);
    bool generateReport(std::vector<e_repitem>& out, int depth);
    bool IsEqual(Node* other) const;
    bool Copy(Node* other);

    std::vector<SrcLine> errors;  // used on the root only
    int line = -1;
    std::string name, valueText, func;
    tb::util::StrPar par;
    std::vector<Node*> children;
    Instance* instance = nullptr;
    Node* parent = nullptr;
    uint32_t flags = 0;

protected:
    Node* setParent(Node* p);

private:
    // The node of `path`, or the node its value names (followed `hops`
    // times), when its most derived class is T.
    template <class T>
    T* typed(const std::string& path, int hops);
    friend class Instance;
};

} // namespace tbui::res
