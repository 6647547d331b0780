// The UI toolkit's resource side: parsing a large style source, looking up
// deep keys, and reading an archive entry, each beside the plain standard
// library doing the least the same job needs.
#include "tb-ui/res/Instance.h"
#include "tb-ui/res/Node.h"
#include "tb-ui/res/ResFile.h"
#include "tb-ui/res/SrcFile.h"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

namespace fs = std::filesystem;

namespace {

// 5 000 lines: blocks of keyed values, colours, functions and flags.
std::string styleSource()
{
    // Each block adds ten lines, so the loop stops after 500 blocks, block0 to block499.
    std::string s;
    int lines = 0;
    for (int b = 0; lines < 5000; ++b) {
        s += "block" + std::to_string(b) + " {\n";
        s += "  size: 12,14\n  colour: #336699\n  tint: rgba(10,20,30,255)\n  flag\n";
        s += "  inner {\n    text: \"a quoted value\"\n    n: 42\n  }\n}\n";
        lines += 10;
    }
    return s;
}

// The path depends only on the process id, so every caller in one run gets the same folder.
// Fixtures that use it remove the whole folder when destroyed, and so must not be alive at the
// same time.
fs::path scratch()
{
    fs::path p = fs::temp_directory_path() / ("tbui_res_bench_" + std::to_string(getpid()));
    fs::create_directories(p);
    return p;
}

// Each iteration starts from an empty tree: the source is parsed into root, root is preprocessed,
// then its children are processed one by one. Destroying the tree falls inside the timed loop too.
void BM_ParseAndProcessStyleSource(benchmark::State& state)
{
    std::string text = styleSource();
    std::vector<uint8_t> bytes(text.begin(), text.end());
    for (auto _ : state) {
        tbui::res::Node root("root");
        tbui::res::SrcFile src;
        src.Process(&root, bytes);
        root.Preprocess(0);
        for (tbui::res::Node* c : root.children)
            c->Process();
        benchmark::DoNotOptimize(root.children.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(BM_ParseAndProcessStyleSource)->Unit(benchmark::kMillisecond);

// The floor for the parser: the same text is only copied into a stream and cut into one string per
// line, with no keys or values made of it.
void BM_SplitLinesWithGetline(benchmark::State& state)
{
    std::string text = styleSource();
    for (auto _ : state) {
        std::istringstream in(text);
        std::vector<std::string> lines;
        std::string line;
        while (std::getline(in, line))
            lines.push_back(line);
        benchmark::DoNotOptimize(lines.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_SplitLinesWithGetline)->Unit(benchmark::kMillisecond);

// Holds a loaded instance whose theme block comes after the 500 generated ones, giving the lookups
// a four-level key in a large tree.
struct DeepKeys {
    DeepKeys() : dir(scratch())
    {
        // The stream is a temporary and is flushed and closed at the semicolon, before Load is
        // called on the file.
        std::ofstream(dir / "main.style") << styleSource()
                                          << "theme {\n  panel {\n    title {\n      colour: #ff8800\n      size: 18\n"
                                             "    }\n  }\n}\n";
        instance = std::make_unique<tbui::res::Instance>(dir.string(), "");
        instance->Load("main.style", false);
    }
    ~DeepKeys()
    {
        // Members are destroyed only after this body ends, so the instance is released by hand to
        // be gone before its folder is.
        instance.reset();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    fs::path dir;
    std::unique_ptr<tbui::res::Instance> instance;
};

// Loading the file happens in the fixture, outside the loop, so the time is that of the lookup by
// dotted key alone.
void BM_InstanceColourOfFourLevelKey(benchmark::State& state)
{
    DeepKeys k;
    for (auto _ : state)
        benchmark::DoNotOptimize(k.instance->color("theme.panel.title.colour"));
}
BENCHMARK(BM_InstanceColourOfFourLevelKey);

void BM_InstanceValue1iOfFourLevelKey(benchmark::State& state)
{
    DeepKeys k;
    for (auto _ : state)
        benchmark::DoNotOptimize(k.instance->value1i("theme.panel.title.size", 0));
}
BENCHMARK(BM_InstanceValue1iOfFourLevelKey);

// The map holds 501 flat keys. As find takes a std::string here, each pass also builds one from
// the literal; at 22 characters it exceeds the 15 that libstdc++ keeps inline, so an allocation is
// part of this floor.
void BM_UnorderedMapOfTheSameKey(benchmark::State& state)
{
    std::unordered_map<std::string, int> map;
    for (int i = 0; i < 500; ++i)
        map["block" + std::to_string(i) + ".inner.n"] = i;
    map["theme.panel.title.size"] = 18;
    for (auto _ : state)
        benchmark::DoNotOptimize(map.find("theme.panel.title.size"));
}
BENCHMARK(BM_UnorderedMapOfTheSameKey);

// Puts the same 1 MiB of bytes on disk twice, as a plain file and as an archive entry, so that
// both read benchmarks deliver equal data. The archive is written through a separate object and
// finished before it is opened for reading.
struct BigEntry {
    BigEntry() : dir(scratch())
    {
        std::vector<uint8_t> data(1 << 20, 0x5a);
        std::ofstream(dir / "raw.bin", std::ios::binary).write(reinterpret_cast<const char*>(data.data()), 1 << 20);
        tbui::res::ResFile w;
        w.BeginCreate(dir / "big.resf");
        w.Feed(data, "big.bin");
        w.Finish();
        archive.OpenFromFile(dir / "big.resf");
    }
    ~BigEntry()
    {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    fs::path dir;
    tbui::res::ResFile archive;
};

void BM_ReadEntryOf1MiB(benchmark::State& state)
{
    BigEntry e;
    std::vector<uint8_t> out;
    for (auto _ : state)
        benchmark::DoNotOptimize(e.archive.ReadEntry(out, "big.bin"));
    // Shifting by 20 multiplies the iteration count by 1 048 576, the size of the entry; three
    // iterations count as 3 145 728 bytes.
    state.SetBytesProcessed(int64_t(state.iterations()) << 20);
}
BENCHMARK(BM_ReadEntryOf1MiB)->Unit(benchmark::kMicrosecond);

// The file is opened and closed in every iteration, while the archive in the benchmark above is
// opened once by its fixture. The buffer is sized beforehand, so no allocation of it is timed.
void BM_FreadOf1MiB(benchmark::State& state)
{
    BigEntry e;
    std::vector<uint8_t> out(1 << 20);
    std::string path = (e.dir / "raw.bin").string();
    for (auto _ : state) {
        FILE* f = std::fopen(path.c_str(), "rb");
        benchmark::DoNotOptimize(std::fread(out.data(), 1, out.size(), f));
        std::fclose(f);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) << 20);
}
BENCHMARK(BM_FreadOf1MiB)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
