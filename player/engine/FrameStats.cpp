#include "engine/FrameStats.h"

namespace orx {

std::vector<OutputFrameReport> frameReport(const EOutList& outputs)
{
    std::vector<OutputFrameReport> report;
    report.reserve(outputs.size());
    for (const auto& out : outputs)
        report.push_back({out->name, out->frames.drawn(), out->frames.late(), out->frames.dropped()});
    return report;
}

} // namespace orx
