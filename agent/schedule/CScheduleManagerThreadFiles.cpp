// File rules of scheduled jobs: which files a run leaves out, and the record of the files
// a run completed.
#include "agent/schedule/CScheduleManagerThread.h"

#include "agent/schedule/CScheduleFileNameRule.h"
#include "common/core/CCorvIntegrity.h"
#include "common/datamodel/CFileInfo.h"
#include "shared/requests/CTransferBaseInfo.h"
#include "shared/schedule/CFileData.h"
#include "shared/store/CScheduleDBManager.h"

namespace {

const int MD5_CHUNK_SIZE = 20480;

}  // namespace

bool CScheduleManagerThread::ExcludeFile(const boost::shared_ptr<CTransferBaseInfo>& request,
                                         const std::wstring& scheduleId, const std::wstring& url,
                                         const std::wstring& path, const std::wstring& name, uint64_t size,
                                         std::wstring& integrity, const CScheduleFileNameRule* rule)
{
    if (!request)
        return false;
    const int code = static_cast<int>(request->GetSpecificFile());
    if (code == SPECIFIC_FILE_ALL)
        return false;
    if (code == SPECIFIC_FILE_NAME) {
        if (rule != nullptr)
            return !rule->Matches(name);
        return !CScheduleFileNameRule(request->GetRegularExpression(), request->GetIgnoreCase()).Matches(name);
    }
    if (!m_scheduleDB)
        return false;
    CFileData data;
    const bool found = m_scheduleDB->SelectFileData(scheduleId, url, path, data);
    if (code == SPECIFIC_FILE_MD5)
        integrity = CCorvIntegrity(path).GetMD5(0, 0, MD5_CHUNK_SIZE);
    if (!found)
        return false;
    switch (code) {
    case SPECIFIC_FILE_SIZE:
        return data.GetFileSize() == size;
    case SPECIFIC_FILE_NEW:
        return true;
    case SPECIFIC_FILE_MD5:
        return data.GetIntegrity() == integrity;
    default:
        return false;
    }
}

void CScheduleManagerThread::InsertTransferCompletedFileDB(const std::wstring& scheduleId,
                                                           const boost::shared_ptr<CFileInfo>& file)
{
    if (!m_scheduleDB || !file)
        return;
    m_scheduleDB->InsertFileData(scheduleId, file->GetUrlToString(), file->GetFilePath(), file->GetFileName(),
                                 file->GetFileSize(), file->GetIntegrity());
}
