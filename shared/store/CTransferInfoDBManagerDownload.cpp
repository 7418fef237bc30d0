// Download file and slice rows, the resume look-up of downloads, web-page domain rows.
#include "shared/store/CTransferInfoDBManager.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <sys/stat.h>

#include "common/core/CorvUtility.h"
#include "common/datamodel/CDecryptFileSlice.h"
#include "common/datamodel/CDownloadFileInfo.h"
#include "common/datamodel/CDownloadFileSlice.h"
#include "common/datamodel/CFileInfoList.h"
#include "shared/store/CStoreCipher.h"
#include "shared/store/CTransferInfoDBManagerSql.h"
#include "shared/store/TransferFileColumns.h"
#include "shared/requests/TransferInfoColumns.h"

using namespace transferstore;

namespace {

bool WriteDownloadSlice(sqlite3* db, const std::string& transferId, const CDownloadFileInfo& file,
                        const CFileSlice& slice)
{
    std::string uniqueId = file.GetUniqueId();
    std::string start = Decimal(slice.GetTransferStartOffset());
    std::string decryptWriteSize, current, next;
    bool readyDecrypt = false;
    const CDecryptFileSlice* decrypt = dynamic_cast<const CDecryptFileSlice*>(&slice);
    if (file.IsCrypt() && decrypt != nullptr) {
        decryptWriteSize = Decimal(decrypt->GetDecryptWriteSize());
        readyDecrypt = decrypt->IsReadyDecrypt();
        CIVBytes iv = decrypt->GetDecryptIV();
        if (!ProtectArray(DECRYPTFILESLICE_DECRYPT_IV_COLUMN_NAME, uniqueId, iv.data(),
                          static_cast<unsigned int>(iv.size()), current))
            return false;
        iv = decrypt->GetNextDecryptIV();
        if (!ProtectArray(DECRYPTFILESLICE_NEXT_DECRYPT_IV_COLUMN_NAME, uniqueId, iv.data(),
                          static_cast<unsigned int>(iv.size()), next))
            return false;
    }
    std::vector<SColumn> columns = TransferSliceColumns(transferId, uniqueId, start, slice);
    columns.insert(columns.end(),
                   {{DOWNLOADFILEINFO_DOWNLOAD_FULL_PATH_COLUMN_NAME, WideToUtf8(file.GetDownloadFullPath())},
                    {DOWNLOADFILEINFO_CORVANE_FILE_NAME_COLUMN_NAME, WideToUtf8(file.GetCorvaneFileName())},
                    {DOWNLOADFILEINFO_CORVANE_FILE_PATH_COLUMN_NAME, WideToUtf8(file.GetCorvaneFilePath())},
                    {DECRYPTFILESLICE_DECRYPT_WRITE_SIZE_COLUMN_NAME, decryptWriteSize},
                    {DECRYPTFILESLICE_IS_READY_DECRYPT_COLUMN_NAME, readyDecrypt},
                    {DECRYPTFILESLICE_DECRYPT_IV_COLUMN_NAME, current},
                    {DECRYPTFILESLICE_NEXT_DECRYPT_IV_COLUMN_NAME, next}});
    static const CFixedSql sql(ReplaceText(TRANSFERFILESLICE_DOWNLOAD_TABLE_NAME, columns));
    return ReplaceRow(db, sql, columns);
}

void ApplyRow(CFileInfo& file, const SRow& row)
{
    for (std::size_t i = 0; i < row.names.size(); ++i) {
        if (!row.isNull[i])
            ApplyColumn(file, row.names[i], row.values[i]);
    }
}

// 1 something exists at path, 0 nothing does, -1 its state cannot be read.
int PathState(const std::string& path)
{
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0)
        return 1;
    return (errno == ENOENT || errno == ENOTDIR) ? 0 : -1;
}

}  // namespace

bool CTransferInfoDBManager::InsertDownloadFileInfo(std::string transferId, CFileInfoPtr file)
{
    boost::recursive_mutex::scoped_lock lock(m_transferFileInfoDBMutex);
    CDownloadFileInfo* download = dynamic_cast<CDownloadFileInfo*>(file.get());
    if (m_transferFileInfoDB == nullptr || download == nullptr)
        return false;
    std::vector<SColumn> columns = TransferFileColumns(transferId, *download);
    columns.insert(columns.end(),
                   {{DOWNLOADFILEINFO_DOWNLOAD_FULL_PATH_COLUMN_NAME, WideToUtf8(download->GetDownloadFullPath())},
                    {DOWNLOADFILEINFO_EXECUTE_COLUMN_NAME, download->IsExecute()},
                    {DOWNLOADFILEINFO_FIRST_SCHEDULE_COLUMN_NAME, download->GetFirstSchedule()},
                    {DOWNLOADFILEINFO_CREATED_SLICE_SIZE_COLUMN_NAME, Decimal(download->GetCreatedSliceSize())},
                    {DOWNLOADFILEINFO_DOWNLOAD_PATH_COLUMN_NAME, WideToUtf8(download->GetDownloadPath())},
                    {DOWNLOADFILEINFO_CORVANE_FILE_NAME_COLUMN_NAME, WideToUtf8(download->GetCorvaneFileName())},
                    {DOWNLOADFILEINFO_CORVANE_FILE_PATH_COLUMN_NAME, WideToUtf8(download->GetCorvaneFilePath())}});
    static const CFixedSql sql(ReplaceText(TRANSFERFILEINFO_DOWNLOAD_TABLE_NAME, columns));
    return ReplaceRow(m_transferFileInfoDB, sql, columns);
}

bool CTransferInfoDBManager::InsertDownloadFileSlice(std::string transferId, CFileInfoPtr file, CFileSlicePtr slice)
{
    boost::recursive_mutex::scoped_lock lock(m_transferFileSliceDBMutex);
    CDownloadFileInfo* download = dynamic_cast<CDownloadFileInfo*>(file.get());
    if (m_transferFileSliceDB == nullptr || download == nullptr || !slice)
        return false;
    return WriteDownloadSlice(m_transferFileSliceDB, transferId, *download, *slice);
}

bool CTransferInfoDBManager::InsertDownloadFileSlices(std::string transferId, CFileInfoPtr file)
{
    CDownloadFileInfo* download = dynamic_cast<CDownloadFileInfo*>(file.get());
    if (download == nullptr)
        return false;
    int count = download->GetFileSliceCount();
    if (count == 0) {
        RemoveDownloadFileSlice(transferId, file);
        return true;
    }
    boost::recursive_mutex::scoped_lock lock(m_transferFileSliceDBMutex);
    if (m_transferFileSliceDB == nullptr)
        return false;
    return WriteSliceRows(m_transferFileSliceDB, count, [&](int i) {
        CFileSlicePtr slice = download->GetFileSliceFromIndex(i);
        return slice && WriteDownloadSlice(m_transferFileSliceDB, transferId, *download, *slice);
    });
}

bool CTransferInfoDBManager::LoadDownloadFileInfoByTransferId(std::string transferId, CFileInfoPtr file)
{
    boost::recursive_mutex::scoped_lock lock(m_transferFileInfoDBMutex);
    CDownloadFileInfo* download = dynamic_cast<CDownloadFileInfo*>(file.get());
    if (m_transferFileInfoDB == nullptr || download == nullptr)
        return false;
    std::string sql =
        std::string("SELECT ") +
        JoinNames({FILEINFO_UNIQUE_ID_COLUMN_NAME, FILEINFO_IS_FOLDER_COLUMN_NAME,
                   TRANSFERFILEINFO_NEWFILENAME_COLUMN_NAME, TRANSFERFILEINFO_FOLDERNAME_COLUMN_NAME,
                   TRANSFERFILEINFO_SLICESIZE_COLUMN_NAME, TRANSFERFILEINFO_IS_TRANSFER_COMPLETED_COLUMN_NAME,
                   DOWNLOADFILEINFO_CREATED_SLICE_SIZE_COLUMN_NAME, DOWNLOADFILEINFO_FIRST_SCHEDULE_COLUMN_NAME,
                   DOWNLOADFILEINFO_CORVANE_FILE_NAME_COLUMN_NAME,
                   TRANSFERFILEINFO_IS_SEND_MFT_STARTED_FILE_COLUMN_NAME,
                   TRANSFERFILEINFO_IS_FIRST_TRANSFER_COMPLETED_COLUMN_NAME}) +
        " FROM " + TRANSFERFILEINFO_DOWNLOAD_TABLE_NAME + " WHERE " +
        Where({TRANSFERFILEINFO_TRANSFERID_COLUMN_NAME, FILEINFO_URL_COLUMN_NAME, FILEINFO_FILENAME_COLUMN_NAME,
               DOWNLOADFILEINFO_DOWNLOAD_PATH_COLUMN_NAME, FILEINFO_FILESIZE_COLUMN_NAME}) +
        " ORDER BY _rowid_ DESC LIMIT 1";
    bool found = false;
    if (!Query(m_transferFileInfoDB, sql,
               {transferId, WideToUtf8(download->GetUrlToString()), WideToUtf8(download->GetFileName()),
                WideToUtf8(download->GetDownloadPath()), Decimal(download->GetFileSize())},
               [&](const SRow& row) {
                   ApplyRow(*file, row);
                   found = true;
               })) {
        return false;
    }
    return found;
}

bool CTransferInfoDBManager::LoadDownloadFileInfoByUniqueId(std::string uniqueId, CFileInfoPtr file)
{
    boost::recursive_mutex::scoped_lock lock(m_transferFileInfoDBMutex);
    if (m_transferFileInfoDB == nullptr || !file)
        return false;
    std::string sql =
        std::string("SELECT ") +
        JoinNames({TRANSFERFILEINFO_NEWFILENAME_COLUMN_NAME, TRANSFERFILEINFO_FOLDERNAME_COLUMN_NAME,
                   TRANSFERFILEINFO_SLICESIZE_COLUMN_NAME, DOWNLOADFILEINFO_CREATED_SLICE_SIZE_COLUMN_NAME,
                   DOWNLOADFILEINFO_CORVANE_FILE_NAME_COLUMN_NAME}) +
        " FROM " + TRANSFERFILEINFO_DOWNLOAD_TABLE_NAME + " WHERE " + FILEINFO_UNIQUE_ID_COLUMN_NAME + "=?";
    bool found = false;
    if (!Query(m_transferFileInfoDB, sql, {uniqueId}, [&](const SRow& row) {
            ApplyRow(*file, row);
            found = true;
        })) {
        return false;
    }
    return found;
}

bool CTransferInfoDBManager::LoadDownloadFileSlice(std::string uniqueId, CFileInfoPtr& file)
{
    boost::recursive_mutex::scoped_lock lock(m_transferFileSliceDBMutex);
    CDownloadFileInfo* download = dynamic_cast<CDownloadFileInfo*>(file.get());
    if (m_transferFileSliceDB == nullptr || download == nullptr)
        return false;
    std::string sql = std::string("SELECT * FROM ") + TRANSFERFILESLICE_DOWNLOAD_TABLE_NAME + " WHERE " +
                      Where({DOWNLOADFILEINFO_CORVANE_FILE_PATH_COLUMN_NAME, FILEINFO_UNIQUE_ID_COLUMN_NAME}) +
                      " ORDER BY _rowid_";
    CFileSlice* (*newSlice)() = download->IsCrypt() ? [] { return static_cast<CFileSlice*>(new CDecryptFileSlice()); }
                                                    : [] { return static_cast<CFileSlice*>(new CDownloadFileSlice()); };
    return LoadSliceRows(m_transferFileSliceDB, sql, {WideToUtf8(download->GetCorvaneFilePath()), uniqueId}, uniqueId,
                         DECRYPTFILESLICE_DECRYPT_IV_COLUMN_NAME, DECRYPTFILESLICE_NEXT_DECRYPT_IV_COLUMN_NAME,
                         newSlice, *download);
}

std::string CTransferInfoDBManager::GetUniqueIdOfResumeDownloadFileInfo(CFileInfoListPtr fileList, CFileInfoPtr file,
                                                                        const std::string& runningTransferIds)
{
    return GetUniqueIdOfResumeDownloadFileInfo(fileList, file, ParseTransferIdList(runningTransferIds));
}

std::string CTransferInfoDBManager::GetUniqueIdOfResumeDownloadFileInfo(
    CFileInfoListPtr fileList, CFileInfoPtr file, const std::vector<std::string>& runningTransferIds)
{
    CDownloadFileInfo* download = dynamic_cast<CDownloadFileInfo*>(file.get());
    if (download == nullptr)
        return std::string();

    // The unfinished rows of the same target, size and kind in the order written, each with
    // whether it has the file's URL; the other running jobs' rows are left out.
    static const CFixedSql select(std::string("SELECT ") + FILEINFO_UNIQUE_ID_COLUMN_NAME + "," +
                                  DOWNLOADFILEINFO_CORVANE_FILE_PATH_COLUMN_NAME + "," +
                                  TRANSFERFILEINFO_TRANSFERID_COLUMN_NAME + "," + FILEINFO_URL_COLUMN_NAME +
                                  "=? FROM " + TRANSFERFILEINFO_DOWNLOAD_TABLE_NAME + " WHERE " +
                                  Where({DOWNLOADFILEINFO_DOWNLOAD_FULL_PATH_COLUMN_NAME, FILEINFO_FILESIZE_COLUMN_NAME,
                                         FILEINFO_IS_FOLDER_COLUMN_NAME}) +
                                  " AND " + TRANSFERFILEINFO_IS_TRANSFER_COMPLETED_COLUMN_NAME + "=0 ORDER BY _rowid_");
    const std::vector<SValue> binds = {WideToUtf8(download->GetUrlToString()),
                                       WideToUtf8(download->GetDownloadFullPath()), Decimal(download->GetFileSize()),
                                       download->IsFolder()};
    struct SCandidate {
        std::string id;
        std::string path;
        bool sameUrl;
    };
    std::vector<SCandidate> candidates;
    bool anySameUrl = false;
    auto collect = [&](const SRow& row) {
        // As "transferId NOT IN (...)": a row without an id is left out too.
        const auto& running = runningTransferIds;
        if (!running.empty() &&
            (row.isNull[2] || std::find(running.begin(), running.end(), row.values[2]) != running.end()))
            return;
        const bool sameUrl = !row.isNull[3] && row.values[3] == "1";
        anySameUrl = anySameUrl || sameUrl;
        candidates.push_back(
            {row.isNull[0] ? std::string() : row.values[0], row.isNull[1] ? std::string() : row.values[1], sameUrl});
    };
    {
        boost::recursive_mutex::scoped_lock lock(m_transferFileInfoDBMutex);
        if (m_transferFileInfoDB == nullptr || !Query(m_transferFileInfoDB, select, binds, collect))
            return std::string();
    }

    // Another URL is considered only when no row has the same one.
    std::string ownId = download->GetUniqueId();
    for (const SCandidate& candidate : candidates) {
        if (anySameUrl && !candidate.sameUrl)
            continue;
        const std::string& id = candidate.id;
        const std::string& path = candidate.path;
        if (id != ownId && fileList && fileList->HasUniqueId(id))
            continue;  // another file of this job
        if (path.empty())
            continue;
        int state = PathState(path);
        if (state > 0)
            return id;
        if (state < 0)
            continue;  // unreadable state: keep the rows
        // The partial file is gone: its rows go too.
        boost::recursive_mutex::scoped_lock lock(m_transferFileInfoDBMutex);
        DeleteWhere(m_transferFileInfoDB, TRANSFERFILEINFO_DOWNLOAD_TABLE_NAME,
                    {DOWNLOADFILEINFO_CORVANE_FILE_PATH_COLUMN_NAME}, {path});
        boost::recursive_mutex::scoped_lock sliceLock(m_transferFileSliceDBMutex);
        RemoveDownloadFileSliceByPathLocked(path);
    }
    return std::string();
}

bool CTransferInfoDBManager::RemoveDownloadFileSliceByPathLocked(const std::string& corvaneFilePath)
{
    return DeleteWhere(m_transferFileSliceDB, TRANSFERFILESLICE_DOWNLOAD_TABLE_NAME,
                       {DOWNLOADFILEINFO_CORVANE_FILE_PATH_COLUMN_NAME}, {corvaneFilePath});
}

bool CTransferInfoDBManager::RemoveDownloadFileSlice(std::string transferId, CFileInfoPtr file)
{
    boost::recursive_mutex::scoped_lock lock(m_transferFileSliceDBMutex);
    if (!file)
        return false;
    return DeleteWhere(m_transferFileSliceDB, TRANSFERFILESLICE_DOWNLOAD_TABLE_NAME,
                       {TRANSFERFILEINFO_TRANSFERID_COLUMN_NAME, FILEINFO_UNIQUE_ID_COLUMN_NAME},
                       {transferId, file->GetUniqueId()});
}

bool CTransferInfoDBManager::RemoveDownloadFileSlice(std::string transferId)
{
    boost::recursive_mutex::scoped_lock lock(m_transferFileSliceDBMutex);
    return DeleteWhere(m_transferFileSliceDB, TRANSFERFILESLICE_DOWNLOAD_TABLE_NAME,
                       {TRANSFERFILEINFO_TRANSFERID_COLUMN_NAME}, {transferId});
}

bool CTransferInfoDBManager::RemoveDownloadFileSlice(std::wstring corvaneFilePath)
{
    boost::recursive_mutex::scoped_lock lock(m_transferFileSliceDBMutex);
    return RemoveDownloadFileSliceByPathLocked(WideToUtf8(corvaneFilePath));
}

bool CTransferInfoDBManager::RemoveDownloadFileSliceByUniqueId(std::string uniqueId)
{
    boost::recursive_mutex::scoped_lock lock(m_transferFileSliceDBMutex);
    return DeleteWhere(m_transferFileSliceDB, TRANSFERFILESLICE_DOWNLOAD_TABLE_NAME, {FILEINFO_UNIQUE_ID_COLUMN_NAME},
                       {uniqueId});
}

bool CTransferInfoDBManager::RemoveDownloadFileInfo(std::string transferId)
{
    boost::recursive_mutex::scoped_lock lock(m_transferFileInfoDBMutex);
    return DeleteWhere(m_transferFileInfoDB, TRANSFERFILEINFO_DOWNLOAD_TABLE_NAME,
                       {TRANSFERFILEINFO_TRANSFERID_COLUMN_NAME}, {transferId});
}

bool CTransferInfoDBManager::RemoveDownloadFileInfo(std::wstring corvaneFilePath)
{
    boost::recursive_mutex::scoped_lock lock(m_transferFileInfoDBMutex);
    return DeleteWhere(m_transferFileInfoDB, TRANSFERFILEINFO_DOWNLOAD_TABLE_NAME,
                       {DOWNLOADFILEINFO_CORVANE_FILE_PATH_COLUMN_NAME}, {WideToUtf8(corvaneFilePath)});
}

bool CTransferInfoDBManager::RemoveDownloadFileInfoByUniqueId(std::string uniqueId)
{
    boost::recursive_mutex::scoped_lock lock(m_transferFileInfoDBMutex);
    return DeleteWhere(m_transferFileInfoDB, TRANSFERFILEINFO_DOWNLOAD_TABLE_NAME, {FILEINFO_UNIQUE_ID_COLUMN_NAME},
                       {uniqueId});
}

namespace {

bool DeleteByUniqueIds(sqlite3* db, const char* table, const std::vector<std::string>& uniqueIds)
{
    CTransaction transaction(db);
    bool ok = true;
    for (const std::string& id : uniqueIds) {
        if (!DeleteWhere(db, table, {FILEINFO_UNIQUE_ID_COLUMN_NAME}, {id}))
            ok = false;
    }
    if (transaction.IsStarted() && !transaction.Commit())
        ok = false;
    return ok;
}

}  // namespace

bool CTransferInfoDBManager::RemoveDownloadFilesByUniqueIds(const std::vector<std::string>& uniqueIds)
{
    if (uniqueIds.empty())
        return true;
    bool ok = false;
    {
        boost::recursive_mutex::scoped_lock lock(m_transferFileInfoDBMutex);
        ok = m_transferFileInfoDB != nullptr &&
             DeleteByUniqueIds(m_transferFileInfoDB, TRANSFERFILEINFO_DOWNLOAD_TABLE_NAME, uniqueIds);
    }
    boost::recursive_mutex::scoped_lock lock(m_transferFileSliceDBMutex);
    return m_transferFileSliceDB != nullptr &&
           DeleteByUniqueIds(m_transferFileSliceDB, TRANSFERFILESLICE_DOWNLOAD_TABLE_NAME, uniqueIds) && ok;
}

std::vector<std::string> CTransferInfoDBManager::GetUniqueIdByCorvaneFilePath(std::wstring corvaneFilePath)
{
    boost::recursive_mutex::scoped_lock lock(m_transferFileInfoDBMutex);
    std::vector<std::string> ids;
    if (m_transferFileInfoDB == nullptr)
        return ids;
    std::vector<std::string> found;
    static const CFixedSql select(std::string("SELECT ") + FILEINFO_UNIQUE_ID_COLUMN_NAME + " FROM " +
                                  TRANSFERFILEINFO_DOWNLOAD_TABLE_NAME + " WHERE " +
                                  DOWNLOADFILEINFO_CORVANE_FILE_PATH_COLUMN_NAME + "=? ORDER BY _rowid_");
    if (!Query(m_transferFileInfoDB, select, {WideToUtf8(corvaneFilePath)}, [&](const SRow& row) {
            if (!row.isNull[0] && !row.values[0].empty())
                found.push_back(row.values[0]);
        })) {
        return ids;
    }
    return found;
}

bool CTransferInfoDBManager::IsDownloadTransferCompleted(std::string transferId, std::wstring downloadFullPath)
{
    boost::recursive_mutex::scoped_lock lock(m_transferFileInfoDBMutex);
    if (m_transferFileInfoDB == nullptr)
        return false;
    bool answer = false;
    Query(m_transferFileInfoDB,
          std::string("SELECT ") + TRANSFERFILEINFO_IS_TRANSFER_COMPLETED_COLUMN_NAME + " FROM " +
              TRANSFERFILEINFO_DOWNLOAD_TABLE_NAME + " WHERE " +
              Where({TRANSFERFILEINFO_TRANSFERID_COLUMN_NAME, DOWNLOADFILEINFO_DOWNLOAD_FULL_PATH_COLUMN_NAME}) +
              " ORDER BY _rowid_",
          {transferId, WideToUtf8(downloadFullPath)}, [&](const SRow& row) {
              if (!row.isNull[0])
                  answer = row.values[0] == "1";
          });
    return answer;
}

// ---- Web-page domain rows ----

bool CTransferInfoDBManager::InsertDomainInfo(std::wstring domain, std::string transferId, std::wstring fileInfo,
                                              bool isUpload)
{
    return InsertDomainInfo(domain, transferId, WideToUtf8(fileInfo), isUpload);
}

bool CTransferInfoDBManager::InsertDomainInfo(const std::wstring& domain, const std::string& transferId,
                                              const std::string& fileInfo, bool isUpload)
{
    boost::mutex::scoped_lock lock(m_domainDBMutex);
    if (m_domainDB == nullptr || domain.empty())
        return false;
    // The files text can be long: it is copied once into its column's value, not again
    // through an initializer list.
    std::vector<SColumn> columns;
    columns.reserve(4);
    columns.push_back({DOMAIN_NAME_COLUMN_NAME, WideToUtf8(domain)});
    columns.push_back({DOMAIN_TRANSFERID_COLUMN_NAME, transferId});
    columns.push_back({DOMAIN_FILEINFO_COLUMN_NAME, fileInfo});
    columns.push_back({DOMAIN_ISUPLOAD_COLUMN_NAME, isUpload});
    return ReplaceRow(m_domainDB, DOMAIN_TABLE_NAME, columns);
}

bool CTransferInfoDBManager::GetDomainInfo(std::wstring domain, std::string& transferId, std::wstring& fileInfo,
                                           bool isUpload)
{
    boost::mutex::scoped_lock lock(m_domainDBMutex);
    if (m_domainDB == nullptr || domain.empty())
        return false;
    bool found = false;
    std::string id;
    std::string files;
    if (!Query(m_domainDB,
               std::string("SELECT ") + DOMAIN_TRANSFERID_COLUMN_NAME + "," + DOMAIN_FILEINFO_COLUMN_NAME + " FROM " +
                   DOMAIN_TABLE_NAME + " WHERE " + Where({DOMAIN_NAME_COLUMN_NAME, DOMAIN_ISUPLOAD_COLUMN_NAME}),
               {WideToUtf8(domain), isUpload}, [&](const SRow& row) {
                   id = row.values[0];
                   files = row.values[1];
                   found = true;
               })) {
        return false;
    }
    if (!found)
        return false;
    transferId = id;
    fileInfo = Utf8ToWide(files);
    return true;
}

bool CTransferInfoDBManager::RemoveDomainInfo(std::wstring domain, bool isUpload)
{
    boost::mutex::scoped_lock lock(m_domainDBMutex);
    return DeleteWhere(m_domainDB, DOMAIN_TABLE_NAME, {DOMAIN_NAME_COLUMN_NAME, DOMAIN_ISUPLOAD_COLUMN_NAME},
                       {WideToUtf8(domain), isUpload});
}
