/*
 * Reads and writes an archive file made of a header, the data of the entries one after another,
 * and a table of fixed-size records. To read, OpenFromFile() checks the header and loads the
 * table, and ReadEntry() then fetches one entry by name. To write, call BeginCreate(), Feed() for
 * each entry, then Finish(), which adds the table and rewrites the header. Both directions share
 * the header and the table in memory, so starting an archive drops the table that was loaded.
 */
#include "tb-ui/res/ResFile.h"

#include "tbx_64/appmsg.h"

#include <bit>
#include <cstring>
#include <system_error>

static_assert(std::endian::native == std::endian::little, "the archive's records are read as raw blocks");

namespace tbui::res {

ResFile::ResFile()
{
    std::memset(&header, 0, sizeof header);
}

ResFile::~ResFile() = default;
ResFile::ResFile(ResFile&&) noexcept = default;
ResFile& ResFile::operator=(ResFile&&) noexcept = default;

// True means that the header was accepted, not that there are entries: a count of zero or above
// the limit, or a table that lies outside the file or cannot be read, gives true with an empty
// table.
bool ResFile::OpenFromFile(const std::filesystem::path& p)
{
    entries.clear();
    std::error_code ec;
    if (!std::filesystem::exists(p, ec))
        return false;
    path = p;
    std::ifstream in(p, std::ios::binary | std::ios::ate);
    if (!in)
        return false;
    std::streamoff size = in.tellg();
    if (size < static_cast<std::streamoff>(sizeof header))
        return false;
    in.seekg(0);
    if (!in.read(reinterpret_cast<char*>(&header), sizeof header))
        return false;
    if (std::memcmp(header.magic, "RESF", 4) != 0 || header.version != kVersion)
        return false;
    if (header.count == 0 || header.count > kMaxEntries)
        return true;
    // A table that claims more than the file holds is taken as far as it
    // goes: the count alone must not size the table.
    uint64_t fileSize = static_cast<uint64_t>(size);
    if (header.tablePosition >= fileSize)
        return true;
    // The division drops a partial record: with a count of 5 but bytes for two and a half records,
    // two are read.
    uint64_t fit = (fileSize - header.tablePosition) / sizeof(e_entry);
    uint64_t n = header.count < fit ? header.count : fit;
    entries.resize(n);
    in.seekg(static_cast<std::streamoff>(header.tablePosition));
    if (!in.read(reinterpret_cast<char*>(entries.data()), static_cast<std::streamsize>(n * sizeof(e_entry))))
        entries.clear();
    return true;
}

// A name that fills its whole field has no ending zero, hence strnlen. The pointer is valid only
// until the table changes.
ResFile::e_entry* ResFile::FindEntry(const std::string& name)
{
    for (e_entry& e : entries)
        if (strnlen(e.name, sizeof e.name) == name.size() && std::memcmp(e.name, name.data(), name.size()) == 0)
            return &e;
    return nullptr;
}

// Returns the number of bytes, with 0 for each failure; an entry of length zero counts as one. The
// file is opened anew for each call, so it must still be at its path.
size_t ResFile::ReadEntry(std::vector<uint8_t>& out, const std::string& name)
{
    out.clear();
    e_entry* e = FindEntry(name);
    if (!e) {
        appmsg("[ERROR] ReadEntry(%s) Entry not found", name.c_str());
        return 0;
    }
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) {
        appmsg("[ERROR] ReadEntry(%s) File not open", name.c_str());
        return 0;
    }
    if (e->position == 0 || e->unCompSize == 0) {
        appmsg("[ERROR] ReadEntry(%s) Position=%zu / unCompSize=%zu", name.c_str(), size_t(e->position),
               size_t(e->unCompSize));
        return 0;
    }
    // Only data stored as it is can be read: both sizes equal and no method named in the header.
    if (e->compSize != e->unCompSize || header.method[0] != 0) {
        // One byte more than the field, so the text printed below ends in a zero even if the field
        // is full.
        char method[sizeof header.method + 1] = {};
        std::memcpy(method, header.method, sizeof header.method);
        appmsg("[ERROR] ReadEntry(%s) Compression method not found (%zu,%zu,%s)", name.c_str(), size_t(e->compSize),
               size_t(e->unCompSize), method);
        return 0;
    }
    // The data lies between the header and the table; an entry that claims
    // bytes outside it is unreadable rather than read as zeros.
    uint64_t tableAt = header.tablePosition;
    uint64_t fileSize = static_cast<uint64_t>(in.tellg());
    uint64_t limit = tableAt < fileSize ? tableAt : fileSize;
    // The position is compared with the limit first, so the subtraction cannot wrap, and a sum of
    // position and size, which could, is avoided. With a limit of 1000, position 900 and size 200
    // are refused because 200 > 100.
    if (e->position < sizeof header || e->position > limit || e->unCompSize > limit - e->position) {
        appmsg("[ERROR] ReadEntry(%s) Position=%zu / unCompSize=%zu", name.c_str(), size_t(e->position),
               size_t(e->unCompSize));
        return 0;
    }
    out.resize(static_cast<size_t>(e->unCompSize));
    in.seekg(static_cast<std::streamoff>(e->position));
    if (!in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(out.size()))) {
        out.clear();
        return 0;
    }
    return out.size();
}

bool ResFile::BeginCreate(const std::filesystem::path& p)
{
    outStream = std::make_unique<std::ofstream>(p, std::ios::binary | std::ios::trunc);
    entries.clear();
    if (!*outStream) {
        outStream.reset();
        return false;
    }
    std::memset(&header, 0, sizeof header);
    std::memcpy(header.magic, "RESF", 4);
    header.version = kVersion;
    // Holds the place at the start of the file: table position and count are still zero and are
    // known only in Finish().
    outStream->write(reinterpret_cast<const char*>(&header), sizeof header);
    return true;
}

bool ResFile::Feed(std::vector<uint8_t>& data, const std::string& name)
{
    if (!outStream)
        return false;
    e_entry e;
    std::memset(&e, 0, sizeof e);
    // The field must also hold the ending zero, so a name as long as the field is refused.
    if (name.size() >= sizeof e.name)
        return false;
    std::memcpy(e.name, name.c_str(), name.size() + 1);
    // Taken before the data is written. The first entry starts right after the header, so no
    // position is 0, a value that ReadEntry() rejects.
    e.position = static_cast<uint64_t>(outStream->tellp());
    e.compSize = e.unCompSize = data.size();
    if (header.method[0] != 0)
        return false;
    outStream->write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    entries.push_back(e);
    return true;
}

bool ResFile::Finish()
{
    if (!outStream)
        return false;
    // The stream stands at the end of the data, which is where the table goes.
    header.tablePosition = static_cast<uint64_t>(outStream->tellp());
    header.count = static_cast<uint32_t>(entries.size());
    if (!entries.empty())
        outStream->write(reinterpret_cast<const char*>(entries.data()),
                         static_cast<std::streamsize>(entries.size() * sizeof(e_entry)));
    // The header has a fixed size, so writing it again at the start replaces the first one exactly
    // and leaves the data alone. Reading the new archive takes an OpenFromFile(), as creating does
    // not set path.
    outStream->seekp(0);
    outStream->write(reinterpret_cast<const char*>(&header), sizeof header);
    outStream->close();
    outStream.reset();
    return true;
}

} // namespace tbui::res
