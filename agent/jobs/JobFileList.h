// The file list of a job and the items it adds, wired to the job's own exclude test and
// file loading (the job's overrides, called for as long as the list lives with the job).
#pragma once

#include <cstdint>
#include <string>

#include <boost/shared_ptr.hpp>

#include "common/datamodel/CFileInfoList.h"

class CFileInfo;

namespace job_files {

// target: a file list or an addition item.
template <class TTarget, class TJob>
void SetExcludeTest(TTarget& target, TJob& job)
{
    target.SetExcludeFileCallback(
        [&job](std::wstring url, std::wstring path, std::wstring name, std::wstring folder, uint64_t size,
               std::wstring& message) { return job.ExcludeFile(url, path, name, folder, size, message); });
}

template <class TJob>
boost::shared_ptr<CFileInfoList> NewFileList(TJob& job)
{
    boost::shared_ptr<CFileInfoList> list(new CFileInfoList());
    SetExcludeTest(*list, job);
    list->SetLoadFromFileCallback([&job](boost::shared_ptr<CFileInfo> file) { return job.LoadFromFileInfo(file); });
    return list;
}

}  // namespace job_files
