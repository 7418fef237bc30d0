#include "common/datamodel/TemporaryFile.h"

#include <boost/filesystem/operations.hpp>

#include "common/core/CorvUtility.h"

namespace datamodel {

void RemoveTemporaryFile(const std::wstring& path)
{
    if (path.empty())
        return;
    const boost::filesystem::path target(WideToUtf8(path));
    boost::system::error_code error;
    const boost::filesystem::file_status status = boost::filesystem::symlink_status(target, error);
    if (error || !boost::filesystem::exists(status))
        return;
    boost::filesystem::remove(target, error);
}

}  // namespace datamodel
