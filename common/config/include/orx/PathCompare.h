// Folder entries come from users, remote clients and files written on other
// systems, so one folder may be spelled with "/" or "\\" and with doubled
// separators. Every list of folders compares its entries with this one rule.
#pragma once

#include <filesystem>

namespace orx {

// Component by component and case-sensitive; "/" and "\\" are the same
// separator and a run of separators counts as one. Nothing else is
// normalised: "." and ".." are components like any other, and a trailing
// separator leaves an empty last component.
bool pathsEqual(const std::filesystem::path& a, const std::filesystem::path& b);

} // namespace orx
