// Opening files so that a name cannot lead out of the folder it is meant
// to stay in.
#pragma once
#include "plat/export.h"

#include <string>

namespace plat {

// Opens the regular file `relative` names inside `folder` for reading and
// returns its descriptor (close-on-exec), or -1. No step of the name may
// leave the folder: not "..", not an absolute name, not a link pointing
// elsewhere; where the system cannot check links during the lookup, no link
// is followed at all. Anything but a regular file (a folder, a device, a
// pipe) is refused without blocking.
PLAT_API int openFileBeneath(const std::string& folder, const std::string& relative);

// The same with the folder opened once beforehand (openFolder), for a
// caller that opens many files in one folder. The folder's handle stays
// valid (and names the same folder) until closeFolder, whatever is renamed.
PLAT_API int openFolder(const std::string& folder);
PLAT_API int openFileBeneathAt(int folder, const std::string& relative);
PLAT_API void closeFolder(int folder);

// Opens the folder an absolute name gives, for files to be made in it
// (readable, close-on-exec), and returns its descriptor, or -1 when it is no
// folder or a step of the name is a link or "..": a name checked once
// cannot lead elsewhere later through a folder swapped for a link.
PLAT_API int openFolderWithoutLinks(const std::string& folder);

} // namespace plat
