// Style sources as the resource instance reads them: any bytes, one line
// feed appended, parsed and typed, then the Process pass (no GL).
#include "tb-ui/res/Node.h"
#include "tb-ui/res/SrcFile.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<uint8_t> text(data, data + size);
    text.push_back('\n');
    tbui::res::Node root("root");
    tbui::res::SrcFile src;
    src.Process(&root, text);
    root.Preprocess(0);
    for (tbui::res::Node* c : root.children)
        c->Process();
    std::vector<tbui::res::Node::e_repitem> report;
    root.generateReport(report, 0);
    return 0;
}
