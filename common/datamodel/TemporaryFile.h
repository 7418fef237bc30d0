// Removal of a slice's temporary piece file.
#pragma once

#include <string>

namespace datamodel {

// Removes path when it exists; an empty path, a missing file and any error do nothing.
void RemoveTemporaryFile(const std::wstring& path);

}  // namespace datamodel
