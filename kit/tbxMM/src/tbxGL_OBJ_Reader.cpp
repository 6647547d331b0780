/*
 * Reads a Wavefront OBJ file with its material libraries and turns its faces into vertex arrays
 * for OpenGL. LoadFromFile passes each line to processLine, which appends numbers to the reader's
 * shared element arrays and creates groups and materials as children of the reader. A group marks
 * its faces as a range in those arrays, so its mesh methods work only while it is attached: they
 * go back through reader() and resolve 1-based indexes into interleaved floats. Load first, then
 * ask for meshes; CreateTriVAO also needs a current GL context.
 */
#include "tbxMM/tbxGL_OBJ_Reader.h"

#include "tbxMM/tbxGL_Simple3D.h"
#include "tbx_64/CstFile.h"
#include "tbx_64/appmsg.h"
#include "tbx_64/stString.h"

#include <GL/glew.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace {

// Type tags handed to the tbx base. istype is asked for them before a child is cast to its real
// class, so tag and class must stay paired.
constexpr const char* kReaderType = "CtbxGL_OBJ_Reader";
constexpr const char* kGroupType = "CtbxGL_OBJ_Reader_Group";
constexpr const char* kMatType = "CtbxGL_OBJ_Reader_Mat";
constexpr size_t kWordRoom = 512;

// The next word of at most 511 characters: the rest of a longer word is
// skipped, never written. Null at the end of the line.
const char* nextWord(const char* p, char (&word)[kWordRoom])
{
    // The unsigned cast keeps bytes above 127, as in UTF-8 names, from turning negative and
    // passing for blanks. Tabs and a carriage return do count as blanks.
    while (*p && static_cast<unsigned char>(*p) <= 32)
        ++p;
    if (!*p)
        return nullptr;
    size_t n = 0;
    for (; *p && static_cast<unsigned char>(*p) > 32; ++p)
        if (n < kWordRoom - 1)
            word[n++] = *p;
    word[n] = 0;
    return p;
}

// The rest of the line from its next non-blank character, without the
// blanks at its end, cut to fit `room`.
void restOfLine(const char* p, char* out, size_t room)
{
    while (*p && static_cast<unsigned char>(*p) <= 32)
        ++p;
    size_t n = std::strlen(p);
    while (n && static_cast<unsigned char>(p[n - 1]) <= 32)
        --n;
    if (n >= room)
        n = room - 1;
    std::memcpy(out, p, n);
    out[n] = 0;
}

void copyCut(char* dst, size_t room, const char* src)
{
    std::snprintf(dst, room, "%s", src ? src : "");
}

// Component k of item `index` (1-based) of an element array; 0 beyond the
// item's values or the array.
float component(const CtbxMem_IndexedArray& a, int index, uint32_t k)
{
    // Index 0 stands for a part the face line left out, as in 4//6, and must not become a read
    // before the array.
    if (index <= 0)
        return 0;
    uint32_t bytes = 0;
    auto* values = static_cast<const float*>(a.Get(static_cast<uint64_t>(index - 1), &bytes));
    // The byte check covers short items: a vt line with one number holds 4 bytes, so k = 1 would
    // need 8 and yields 0.
    return values && (k + 1) * 4 <= bytes ? values[k] : 0.0f;
}

// Floats per vertex for the chosen parts: position and texture coordinates give 3 + 2 = 5. build
// must write no more than this for the same flags, as buffers are sized from it.
int strideOf(unsigned long flags)
{
    return (flags & tbxOBJ_POSITION ? 3 : 0) + (flags & tbxOBJ_NORMAL ? 3 : 0) + (flags & tbxOBJ_TEXCOORD ? 2 : 0);
}

void readFloats(const char* text, float* out, int n)
{
    char word[kWordRoom];
    for (int i = 0; i < n; ++i) {
        out[i] = 0;
        // text turns null at the first missing word and stays so, leaving the rest at 0: "0.5 0.2"
        // with n = 4 gives 0.5, 0.2, 0, 0.
        if (text && (text = nextWord(text, word)))
            out[i] = static_cast<float>(std::atof(word));
    }
}

} // namespace

CtbxGL_OBJ_Reader_Mat::CtbxGL_OBJ_Reader_Mat() : tbx(kMatType, nullptr)
{
    name[0] = 0;
    Ns = Ni = d = Tr = 0;
    std::memset(Tf, 0, sizeof Tf);
    illum = 0;
    std::memset(Ka, 0, sizeof Ka);
    std::memset(Kd, 0, sizeof Kd);
    std::memset(Ks, 0, sizeof Ks);
    std::memset(Ke, 0, sizeof Ke);
    map_Ka[0] = map_Kd[0] = map_Ks[0] = map_Ke[0] = 0;
}

void CtbxGL_OBJ_Reader_Mat::SetName(const char* text)
{
    copyCut(name, sizeof name, text);
}

int CtbxGL_OBJ_Reader_Mat::IsName(const char* text) const
{
    return text && strcasecmp(name, text) == 0;
}

CtbxGL_OBJ_Reader_Group::CtbxGL_OBJ_Reader_Group() : tbx(kGroupType, nullptr)
{
    name[0] = 0;
    material = nullptr;
    firstFace = faceCount = firstLine = lineCount = 0;
    vao = vbo = 0;
    vertexCount = 0;
    vertexData = nullptr;
}

CtbxGL_OBJ_Reader_Group::~CtbxGL_OBJ_Reader_Group()
{
    std::free(vertexData);
}

void CtbxGL_OBJ_Reader_Group::SetName(const char* text)
{
    copyCut(name, sizeof name, text);
}

int CtbxGL_OBJ_Reader_Group::IsName(const char* text) const
{
    return text && strcasecmp(name, text) == 0;
}

CtbxGL_OBJ_Reader* CtbxGL_OBJ_Reader_Group::reader() const
{
    return parent && parent->istype(kReaderType) ? static_cast<CtbxGL_OBJ_Reader*>(parent) : nullptr;
}

// Gives the least and greatest number of stored ints per face. A corner takes three, so a mix of
// triangles and quads yields 9 and 12, and a group without faces 0 and 0.
int CtbxGL_OBJ_Reader_Group::GetFaceItemRange(uint64_t out[2])
{
    if (!out)
        return 0x10000000;
    out[0] = out[1] = 0;
    CtbxGL_OBJ_Reader* r = reader();
    if (!r)
        return 0x10000000;
    for (int f = 0; f < faceCount; ++f) {
        uint64_t values = r->faces.GetItemSize(static_cast<uint64_t>(firstFace + f)) / 4;
        if (f == 0 || values < out[0])
            out[0] = values;
        if (values > out[1])
            out[1] = values;
    }
    return 0;
}

// Tells whether the group has a single face shape: 9 values for triangles, 12 for quads. An empty
// or unattached group fails too, which spares callers that test.
bool CtbxGL_OBJ_Reader_Group::allFacesHave(uint32_t values) const
{
    CtbxGL_OBJ_Reader* r = reader();
    if (!r || faceCount <= 0)
        return false;
    for (int f = 0; f < faceCount; ++f)
        if (r->faces.GetItemSize(static_cast<uint64_t>(firstFace + f)) != values * 4)
            return false;
    return true;
}

// Writes up to `corners` corners of each face as position, normal, texture coordinates, and
// returns the number of vertices written. out is not bounds-checked: it needs faceCount * corners
// * strideOf(flags) floats.
uint64_t CtbxGL_OBJ_Reader_Group::build(float* out, int corners, unsigned long flags) const
{
    CtbxGL_OBJ_Reader* r = reader();
    uint64_t written = 0;
    for (int f = 0; r && f < faceCount; ++f) {
        uint32_t bytes = 0;
        auto* idx = static_cast<const int32_t*>(r->faces.Get(static_cast<uint64_t>(firstFace + f), &bytes));
        int n = static_cast<int>(bytes / 12);
        for (int c = 0; c < corners && c < n; ++c) {
            int v = idx[c * 3], t = idx[c * 3 + 1], nn = idx[c * 3 + 2];
            // Such a corner writes nothing at all, so the vertices after it move up into its
            // place.
            if (v <= 0)
                continue;
            if (flags & tbxOBJ_POSITION)
                for (uint32_t k = 0; k < 3; ++k)
                    *out++ = component(r->vertices, v, k);
            if (flags & tbxOBJ_NORMAL)
                for (uint32_t k = 0; k < 3; ++k)
                    *out++ = component(r->normals, nn, k);
            if (flags & tbxOBJ_TEXCOORD)
                for (uint32_t k = 0; k < 2; ++k)
                    *out++ = component(r->texCoords, t, k);
            ++written;
        }
    }
    return written;
}

// Takes the first three corners of each face, whatever its shape, into a block the caller releases
// with std::free. Two faces with all parts need 2 * 3 * 8 = 48 floats. The stride is given in
// floats, not bytes, and on failure neither output is touched.
void* CtbxGL_OBJ_Reader_Group::glCreateSimpleTriMesh(uint64_t* outFaces, uint64_t* outStride, unsigned long flags)
{
    int stride = strideOf(flags);
    if (!reader() || faceCount <= 0 || stride == 0)
        return nullptr;
    // Zeroed: slots of vertices left out stay 0.
    auto* out = static_cast<float*>(std::calloc(static_cast<size_t>(faceCount) * 3 * stride, sizeof(float)));
    if (!out)
        return nullptr;
    build(out, 3, flags);
    if (outFaces)
        *outFaces = static_cast<uint64_t>(faceCount);
    if (outStride)
        *outStride = static_cast<uint64_t>(stride);
    return out;
}

// Fills the caller's memory, which must hold faceCount * 3 * stride floats and is not cleared
// first. Returns 0 if any face is not a triangle.
int CtbxGL_OBJ_Reader_Group::CreateSimpleTriMeshToBuffer(float* buffer, unsigned long flags)
{
    if (!buffer || !allFacesHave(9))
        return 0;
    build(buffer, 3, flags);
    return faceCount;
}

// Each face must have exactly four corners, or the result is null. The caller releases the block
// with std::free.
void* CtbxGL_OBJ_Reader_Group::glCreateSimpleQuadMesh(uint64_t* outFaces, uint64_t* outStride, unsigned long flags)
{
    int stride = strideOf(flags);
    if (stride == 0 || !allFacesHave(12))
        return nullptr;
    auto* out = static_cast<float*>(std::calloc(static_cast<size_t>(faceCount) * 4 * stride, sizeof(float)));
    if (!out)
        return nullptr;
    build(out, 4, flags);
    if (outFaces)
        *outFaces = static_cast<uint64_t>(faceCount);
    if (outStride)
        *outStride = static_cast<uint64_t>(stride);
    return out;
}

// Feeds the buffer vertex by vertex instead of building an array. The result counts vertices, not
// faces: two complete triangles return 6.
int CtbxGL_OBJ_Reader_Group::glCreateSimpleTriMeshToSV(CtbxGL_SimpleVertBuffer* buffer, unsigned long flags)
{
    if (!buffer || !allFacesHave(9))
        return 0;
    CtbxGL_OBJ_Reader* r = reader();
    int fed = 0;
    const bool swap = flags & tbxOBJ_SWAP_YZ;
    for (int f = 0; f < faceCount; ++f) {
        auto* idx = static_cast<const int32_t*>(r->faces.Get(static_cast<uint64_t>(firstFace + f)));
        for (int c = 0; c < 3; ++c) {
            int v = idx[c * 3], t = idx[c * 3 + 1], n = idx[c * 3 + 2];
            if (v <= 0)
                continue;
            if (flags & tbxOBJ_POSITION) {
                float x = component(r->vertices, v, 0), y = component(r->vertices, v, 1), z = component(r->vertices, v, 2);
                // Swapping turns (1, 2, 3) into (1, 3, 2). Normals get the same exchange to keep
                // fitting the positions; texture coordinates stay as they are.
                swap ? buffer->Feed3f(x, z, y) : buffer->Feed3f(x, y, z);
            }
            if (flags & tbxOBJ_NORMAL) {
                float x = component(r->normals, n, 0), y = component(r->normals, n, 1), z = component(r->normals, n, 2);
                swap ? buffer->Feed3f(x, z, y) : buffer->Feed3f(x, y, z);
            }
            if (flags & tbxOBJ_TEXCOORD)
                buffer->Feed2f(component(r->texCoords, t, 0), component(r->texCoords, t, 1));
            ++fed;
        }
    }
    return fed;
}

// Uploads the group's triangles to a new vertex array and buffer. If no mesh can be built, it
// returns before any GL call and keeps its fields.
int CtbxGL_OBJ_Reader_Group::CreateTriVAO()
{
    uint64_t nfaces = 0, stride = 0;
    auto* data = static_cast<float*>(glCreateSimpleTriMesh(&nfaces, &stride, 7));
    if (!data)
        return 0;
    appmsg("nfaces=%d stride=%d", static_cast<int>(nfaces), static_cast<int>(stride));
    glGenVertexArrays(1, &vao);
    glBindVertexArray(vao);
    glGenBuffers(1, &vbo);
    glBindBuffer(GL_ARRAY_BUFFER, vbo);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(nfaces * 3 * 8 * sizeof(float)), data, GL_STATIC_DRAW);
    // Each pointer call records the buffer bound at that moment, so vbo is bound first. Flags 7
    // must select all three parts, as a vertex is taken to be 8 * 4 = 32 bytes: position at 0,
    // normal at 12, texture coordinates at 24.
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 32, reinterpret_cast<const void*>(0));
    glVertexAttribPointer(1, 3, GL_FLOAT, GL_FALSE, 32, reinterpret_cast<const void*>(12));
    glVertexAttribPointer(2, 2, GL_FLOAT, GL_FALSE, 32, reinterpret_cast<const void*>(24));
    for (GLuint a = 0; a < 3; ++a)
        glEnableVertexAttribArray(a);
    glBindVertexArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    vertexCount = static_cast<int>(nfaces * 3);
    // The group owns the new block from here on and frees it in its destructor.
    std::free(vertexData);
    vertexData = data;
    return 0;
}

CtbxGL_OBJ_Reader::CtbxGL_OBJ_Reader() : tbx(kReaderType, nullptr), state(0), totalLines(0), processedLines(0)
{
    path[0] = 0;
    kind = 0;
    group = nullptr;
}

CtbxGL_OBJ_Reader::~CtbxGL_OBJ_Reader()
{
    Destroy();
}

void CtbxGL_OBJ_Reader::Destroy()
{
    // Runs from the last child down, so that a child leaving the array does not shift those still
    // to be visited. Pointers to groups and materials held elsewhere are invalid afterwards.
    for (int i = childcount() - 1; i >= 0; --i) {
        tbx* c = childarray()[i];
        if (c->istype(kGroupType))
            delete static_cast<CtbxGL_OBJ_Reader_Group*>(c);
        else if (c->istype(kMatType))
            delete static_cast<CtbxGL_OBJ_Reader_Mat*>(c);
    }
    for (CtbxMem_IndexedArray* a : {&vertices, &normals, &texCoords, &paramVertices, &faces, &lines})
        a->Clear();
    path[0] = 0;
    group = nullptr;
    kind = 0;
    state = 0;
    totalLines = 0;
    processedLines = 0;
}

// 50 of 200 lines give 0.25. The result stays 0 until totalLines is set, which happens after the
// prescan.
double CtbxGL_OBJ_Reader::GetLoadProgress() const
{
    uint64_t total = totalLines.load();
    return total ? static_cast<double>(processedLines.load()) / static_cast<double>(total) : 0.0;
}

// Places a file name in the folder of the loaded OBJ file. out needs room for 256 bytes; a result
// that does not fit is refused, with out emptied, rather than cut to a wrong path.
int CtbxGL_OBJ_Reader::BuildPath(char* out, const char* fileName) const
{
    if (!out)
        return 0x10000000;
    char folder[260];
    stGetPathFromString(folder, path);
    size_t n = std::strlen(folder);
    const char* sep = n && folder[n - 1] != '/' ? "/" : "";
    int len = std::snprintf(out, 256, "%s%s%s", folder, n ? sep : "", fileName ? fileName : "");
    if (len < 0 || len >= 256) {
        out[0] = 0;
        return 0x10000000;
    }
    return 0;
}

// Drops the old content before anything else, so a failed load leaves the reader empty. state is 1
// while loading, then 2 when all lines are done or -1 on failure.
int CtbxGL_OBJ_Reader::LoadFromFile(const char* filePath, int prescan)
{
    Destroy();
    state = 1;
    CstqLineFile file;
    if (!filePath || std::strlen(filePath) >= sizeof path || file.Load(filePath)) {
        state = -1;
        return 0x10000000;
    }
    std::memcpy(path, filePath, std::strlen(filePath) + 1);
    const uint64_t n = static_cast<uint64_t>(file.GetLineCount());
    for (CtbxMem_IndexedArray* a : {&vertices, &normals, &texCoords, &paramVertices, &lines})
        a->SetMemAllocCount(n, static_cast<uint64_t>(static_cast<double>(n) * 1.6));
    faces.SetMemAllocCount(n, static_cast<uint64_t>(static_cast<double>(n) * 4.8));
    if (prescan) {
        uint64_t counts[6] = {};
        static const char* const keys[6] = {"v", "vn", "vt", "vp", "f", "l"};
        char word[kWordRoom];
        for (uint64_t i = 0; i < n; ++i)
            if (nextWord(file.GetLine(static_cast<int>(i)), word))
                for (int k = 0; k < 6; ++k)
                    if (strcasecmp(word, keys[k]) == 0)
                        ++counts[k];
        CtbxMem_IndexedArray* arrays[6] = {&vertices, &normals, &texCoords, &paramVertices, &faces, &lines};
        // Reserves by the counted keywords: 16 bytes per item for four 4-byte values, and 48 per
        // face (k = 4) for four corners of 12 bytes. The order of arrays must match that of keys.
        for (int k = 0; k < 6; ++k)
            arrays[k]->PreAlloc(counts[k], counts[k] * (k == 4 ? 48 : 16));
    }
    totalLines = n;
    for (uint64_t i = 0; i < n; ++i) {
        processLine(file.GetLine(static_cast<int>(i)));
        ++processedLines;
    }
    state = 2;
    return 0;
}

// Opens a group and makes it the target of the faces and lines that follow. As these go only to
// the newest group, its faces form one unbroken run from firstFace, which the mesh methods rely
// on.
CtbxGL_OBJ_Reader_Group* CtbxGL_OBJ_Reader::newGroup(const char* name)
{
    auto* g = new CtbxGL_OBJ_Reader_Group;
    appmsg("NEW GROUP (%s) mFace.GetCurrentIndex()=%d", name, static_cast<int>(faces.GetCurrentIndex()));
    attach(g);
    g->SetName(name);
    g->firstFace = static_cast<int>(faces.GetCurrentIndex());
    g->firstLine = static_cast<int>(lines.GetCurrentIndex());
    group = g;
    return g;
}

// Handles one line by its first word, ignoring case. Blank lines and unknown keywords, comments
// among them, change nothing.
void CtbxGL_OBJ_Reader::processLine(const char* line)
{
    char word[kWordRoom];
    const char* p = line ? nextWord(line, word) : nullptr;
    if (!p)
        return;
    static const char* const vectorKeys[4] = {"v", "vn", "vt", "vp"};
    CtbxMem_IndexedArray* vectorArrays[4] = {&vertices, &normals, &texCoords, &paramVertices};
    for (int k = 0; k < 4; ++k) {
        if (strcasecmp(word, vectorKeys[k]) != 0)
            continue;
        float values[kWordRoom / 2];
        uint32_t count = 0;
        for (const char* q = p; count < kWordRoom / 2 && (q = nextWord(q, word));)
            values[count++] = static_cast<float>(std::atof(word));
        vectorArrays[k]->Add(values, count * 4);
        kind = k + 1;
        return;
    }
    if (strcasecmp(word, "f") == 0 || strcasecmp(word, "l") == 0) {
        // Has to be taken before the loop below reuses word for the indexes.
        const bool face = word[0] == 'f' || word[0] == 'F';
        // Faces may come before any g line; an unnamed group then receives them.
        if (!group)
            newGroup("");
        int32_t values[3 * 128];
        uint32_t count = 0;
        for (const char* q = p; (q = nextWord(q, word)) && count + 3 <= sizeof values / sizeof values[0];) {
            if (!face) {
                values[count++] = std::atoi(word);
                continue;
            }
            const char* part = word;
            for (int k = 0; k < 3; ++k) {
                // Splits a corner at its slashes into vertex, texture and normal index, with 0 for
                // a part left out: 1/2/3 gives 1, 2, 3, while 4//6 gives 4, 0, 6 and 7 gives 7, 0,
                // 0.
                values[count + k] = part ? static_cast<int32_t>(std::strtol(part, nullptr, 10)) : 0;
                part = part ? std::strchr(part, '/') : nullptr;
                if (part)
                    ++part;
            }
            count += 3;
        }
        if (face) {
            faces.Add(values, count * 4);
            group->incFace();
            kind = 5;
        } else {
            lines.Add(values, count * 4);
            group->incLine();
            kind = 6;
        }
        return;
    }
    char text[256];
    restOfLine(p, text, sizeof text);
    if (strcasecmp(word, "g") == 0) {
        newGroup(text);
    } else if (strcasecmp(word, "mtllib") == 0) {
        char mtl[256];
        if (BuildPath(mtl, text) == 0)
            readMTL(mtl);
    } else if (strcasecmp(word, "usemtl") == 0) {
        // Looked up at once, so the mtllib line must come earlier; an unknown name sets null. The
        // material holds for the whole group, and a later usemtl in it replaces this one.
        if (group)
            group->material = FindMaterialByName(text);
    }
}

// newmtl opens a material and the lines after it fill it; properties ahead of the first newmtl are
// skipped. Materials from several libraries add up under the same reader.
int CtbxGL_OBJ_Reader::readMTL(const char* mtlPath)
{
    CstqLineFile file;
    if (!stosFileExists(mtlPath) || file.Load(mtlPath))
        return 0x10000000;
    CtbxGL_OBJ_Reader_Mat* mat = nullptr;
    char word[kWordRoom], text[256];
    for (int i = 0; i < file.GetLineCount(); ++i) {
        const char* p = nextWord(file.GetLine(i), word);
        if (!p)
            continue;
        restOfLine(p, text, sizeof text);
        if (strcasecmp(word, "newmtl") == 0) {
            mat = new CtbxGL_OBJ_Reader_Mat;
            attach(mat);
            mat->SetName(text);
            continue;
        }
        if (!mat)
            continue;
        struct Scalar {
            const char* key;
            float* value;
        };
        struct Vector {
            const char* key;
            float* value;
        };
        struct Map {
            const char* key;
            char* value;
        };
        const Scalar scalars[] = {{"Ns", &mat->Ns}, {"Ni", &mat->Ni}, {"d", &mat->d}, {"Tr", &mat->Tr}};
        const Vector vectors[] = {{"Tf", mat->Tf}, {"Ka", mat->Ka}, {"Kd", mat->Kd}, {"Ks", mat->Ks}, {"Ke", mat->Ke}};
        const Map maps[] = {{"map_Ka", mat->map_Ka}, {"map_Kd", mat->map_Kd}, {"map_Ks", mat->map_Ks},
                            {"map_Ke", mat->map_Ke}};
        for (const Scalar& s : scalars)
            if (strcasecmp(word, s.key) == 0)
                *s.value = static_cast<float>(std::atof(text));
        // Each of these arrays needs room for four floats. A line with three numbers sets the last
        // to 0.
        for (const Vector& v : vectors)
            if (strcasecmp(word, v.key) == 0)
                readFloats(text, v.value, 4);
        for (const Map& m : maps)
            if (strcasecmp(word, m.key) == 0)
                copyCut(m.value, 256, text);
        if (strcasecmp(word, "illum") == 0)
            mat->illum = std::atoi(text);
    }
    return 0;
}

namespace {

template <class T> int countOf(const tbx& parent, const char* type)
{
    int n = 0;
    for (int i = 0; i < parent.childcount(); ++i)
        n += parent.childarray()[i]->istype(type);
    return n;
}

// index counts only children of the wanted type: among material, group, material, index 1 of the
// materials is the third child. A negative or too large index gives null.
template <class T> T* childAt(const tbx& parent, const char* type, int index)
{
    for (int i = 0; i < parent.childcount(); ++i) {
        tbx* c = parent.childarray()[i];
        if (c->istype(type) && index-- == 0)
            return static_cast<T*>(c);
    }
    return nullptr;
}

// The first match wins when several children share a name.
template <class T> T* childNamed(const tbx& parent, const char* type, const char* name)
{
    if (!name)
        return nullptr;
    for (int i = 0; i < parent.childcount(); ++i) {
        tbx* c = parent.childarray()[i];
        if (c->istype(type) && static_cast<T*>(c)->IsName(name))
            return static_cast<T*>(c);
    }
    return nullptr;
}

} // namespace

// Materials and groups share one child list, so these accessors filter by type tag and number each
// kind from 0. What they return stays the reader's and ends with Destroy.
int CtbxGL_OBJ_Reader::GetMaterialCount() const
{
    return countOf<CtbxGL_OBJ_Reader_Mat>(*this, kMatType);
}

CtbxGL_OBJ_Reader_Mat* CtbxGL_OBJ_Reader::GetMaterialByIndex(int i) const
{
    return childAt<CtbxGL_OBJ_Reader_Mat>(*this, kMatType, i);
}

CtbxGL_OBJ_Reader_Mat* CtbxGL_OBJ_Reader::FindMaterialByName(const char* text) const
{
    return childNamed<CtbxGL_OBJ_Reader_Mat>(*this, kMatType, text);
}

int CtbxGL_OBJ_Reader::GetGroupCount() const
{
    return countOf<CtbxGL_OBJ_Reader_Group>(*this, kGroupType);
}

CtbxGL_OBJ_Reader_Group* CtbxGL_OBJ_Reader::GetGroupByIndex(int i) const
{
    return childAt<CtbxGL_OBJ_Reader_Group>(*this, kGroupType, i);
}

CtbxGL_OBJ_Reader_Group* CtbxGL_OBJ_Reader::FindGroupByName(const char* text) const
{
    return childNamed<CtbxGL_OBJ_Reader_Group>(*this, kGroupType, text);
}

int CtbxGL_OBJ_Reader::CreateTriVAO()
{
    for (int i = 0; i < GetGroupCount(); ++i)
        GetGroupByIndex(i)->CreateTriVAO();
    return 0;
}
