// Upload file and slice rows, resume look-ups of uploads.
#include "shared/store/CTransferInfoDBManager.h"

#include <cstring>

#include <boost/pointer_cast.hpp>

#include "common/core/CorvUtility.h"
#include "common/datamodel/CEncryptFileSlice.h"
#include "common/datamodel/CFileSlice.h"
#include "common/datamodel/CTransferFileInfo.h"
#include "common/datamodel/CUploadFileInfo.h"
#include "shared/store/CStoreCipher.h"
#include "shared/store/CTransferInfoDBManagerSql.h"
#include "shared/store/TransferFileColumns.h"
#include "shared/requests/TransferInfoColumns.h"

using namespace transferstore;

namespace {

bool WriteUploadSlice(sqlite3* db, const std::string& transferId, const CFileInfo& file, const CFileSlice& slice)
{
    std::string uniqueId = file.GetUniqueId();
    std::string start = Decimal(slice.GetTransferStartOffset());
    std::string encryptStart, encryptEnd, beginning, last;
    const CEncryptFileSlice* encrypted = dynamic_cast<const CEncryptFileSlice*>(&slice);
    if (file.IsCrypt() && encrypted != nullptr) {
        encryptStart = Decimal(encrypted->GetEncryptStartOffset());
        encryptEnd = Decimal(encrypted->GetEncryptEndOffset());
        CIVBytes iv = encrypted->GetBeginningEncryptIV();
        if (!ProtectArray(ENCRYPTFILESLICE_BEGINNING_IV_COLUMN_NAME, uniqueId, iv.data(),
                          static_cast<unsigned int>(iv.size()), beginning))
            return false;
        iv = encrypted->GetEncryptIV();
        if (!ProtectArray(ENCRYPTFILESLICE_LAST_IV_COLUMN_NAME, uniqueId, iv.data(),
                          static_cast<unsigned int>(iv.size()), last))
            return false;
    }
    std::vector<SColumn> columns = TransferSliceColumns(transferId, uniqueId, start, slice);
    columns.insert(columns.end(), {{ENCRYPTFILESLICE_START_OFFSET_COLUMN_NAME, encryptStart},
                                   {ENCRYPTFILESLICE_END_OFFSET_COLUMN_NAME, encryptEnd},
                                   {ENCRYPTFILESLICE_BEGINNING_IV_COLUMN_NAME, beginning},
                                   {ENCRYPTFILESLICE_LAST_IV_COLUMN_NAME, last}});
    static const CFixedSql sql(ReplaceText(TRANSFERFILESLICE_UPLOAD_TABLE_NAME, columns));
    return ReplaceRow(db, sql, columns);
}

// Applies every non-NULL cell but the key columns of one stored file row.
void ApplyFileRow(CFileInfo& file, const SRow& row, bool withUniqueId)
{
    for (std::size_t i = 0; i < row.names.size(); ++i) {
        if (row.isNull[i])
            continue;
        if (!withUniqueId && std::strcmp(row.names[i], FILEINFO_UNIQUE_ID_COLUMN_NAME) == 0)
            continue;
        ApplyColumn(file, row.names[i], row.values[i]);
    }
}

}  // namespace

bool CTransferInfoDBManager::InsertUploadFileInfo(std::string transferId, CFileInfoPtr file)
{
    boost::recursive_mutex::scoped_lock lock(m_transferFileInfoDBMutex);
    if (m_transferFileInfoDB == nullptr || !file)
        return false;
    CTransferFileInfo* transfer = dynamic_cast<CTransferFileInfo*>(file.get());
    CUploadFileInfo* upload = dynamic_cast<CUploadFileInfo*>(file.get());
    if (transfer == nullptr)
        return false;
    std::string dropId, serverFilePath, rootFolderName, uploadId;
    if (upload != nullptr) {
        dropId = upload->GetDropId();
        serverFilePath = WideToUtf8(upload->GetServerFilePath());
        rootFolderName = WideToUtf8(upload->GetRootFolderName());
        uploadId = WideToUtf8(upload->GetUploadId());
    }
    std::vector<SColumn> columns = TransferFileColumns(transferId, *transfer);
    columns.insert(
        columns.end(),
        {{TRANSFERFILEINFO_IS_SIGNAL_ATTACH_FILE_COMPLETED_COLUMN_NAME, transfer->IsSignalAttachFileCompleted()},
         {UPLOADFILEINFO_DROPID_COLUMN_NAME, dropId},
         {UPLOADFILEINFO_SERVER_FILEPATH_COLUMN_NAME, serverFilePath},
         {UPLOADFILEINFO_ROOTFOLDERNAME_COLUMN_NAME, rootFolderName},
         {UPLOADFILEINFO_UPLOAD_ID_COLUMN_NAME, uploadId},
         {TRANSFERFILEINFO_CUSTOMVALUE_COLUMN_NAME, transfer->GetCustomValueToString()},
         {TRANSFERFILEINFO_IS_SHOULD_TRANSFER_PASS_COLUMN_NAME, transfer->IsShouldTransferPass()},
         {TRANSFERFILEINFO_IS_TRANSFER_PASS_COLUMN_NAME, transfer->IsTransferPass()}});
    static const CFixedSql sql(ReplaceText(TRANSFERFILEINFO_UPLOAD_TABLE_NAME, columns));
    return ReplaceRow(m_transferFileInfoDB, sql, columns);
}

std::string CTransferInfoDBManager::LoadUploadFileInfo(CFileInfoPtr file)
{
    boost::recursive_mutex::scoped_lock lock(m_transferFileInfoDBMutex);
    std::string result;
    if (m_transferFileInfoDB == nullptr || !file)
        return result;
    std::wstring serverFilePath;
    if (CUploadFileInfo* upload = dynamic_cast<CUploadFileInfo*>(file.get())) {
        serverFilePath = upload->GetServerFilePath();
    }
    // The unfinished row first, then the latest written one.
    std::string sql =
        std::string("SELECT ") +
        JoinNames({FILEINFO_UNIQUE_ID_COLUMN_NAME, TRANSFERFILEINFO_NEWFILENAME_COLUMN_NAME,
                   TRANSFERFILEINFO_SLICESIZE_COLUMN_NAME, TRANSFERFILEINFO_IS_SIGNAL_ATTACH_FILE_COMPLETED_COLUMN_NAME,
                   TRANSFERFILEINFO_IS_TRANSFER_COMPLETED_COLUMN_NAME,
                   TRANSFERFILEINFO_IS_SHOULD_TRANSFER_PASS_COLUMN_NAME, TRANSFERFILEINFO_IS_TRANSFER_PASS_COLUMN_NAME,
                   TRANSFERFILEINFO_IS_FIRST_TRANSFER_COMPLETED_COLUMN_NAME}) +
        " FROM " + TRANSFERFILEINFO_UPLOAD_TABLE_NAME + " WHERE " +
        Where({FILEINFO_URL_COLUMN_NAME, UPLOADFILEINFO_SERVER_FILEPATH_COLUMN_NAME, FILEINFO_FILEPATH_COLUMN_NAME,
               FILEINFO_FILESIZE_COLUMN_NAME}) +
        " ORDER BY (" + TRANSFERFILEINFO_IS_TRANSFER_COMPLETED_COLUMN_NAME + " IS 1), _rowid_ DESC LIMIT 1";
    Query(m_transferFileInfoDB, sql,
          {WideToUtf8(file->GetUrlToString()), WideToUtf8(serverFilePath), WideToUtf8(file->GetFilePath()),
           Decimal(file->GetFileSize())},
          [&](const SRow& row) {
              for (std::size_t i = 0; i < row.names.size(); ++i) {
                  if (row.isNull[i])
                      continue;
                  if (std::strcmp(row.names[i], FILEINFO_UNIQUE_ID_COLUMN_NAME) == 0) {
                      result = row.values[i];
                  }
              }
              ApplyFileRow(*file, row, false);
          });
    return result;
}

bool CTransferInfoDBManager::LoadUploadFileInfo(std::string transferId, CFileInfoPtr file)
{
    boost::recursive_mutex::scoped_lock lock(m_transferFileInfoDBMutex);
    if (m_transferFileInfoDB == nullptr || !file)
        return false;
    std::string select =
        std::string("SELECT ") +
        JoinNames({FILEINFO_UNIQUE_ID_COLUMN_NAME, TRANSFERFILEINFO_NEWFILENAME_COLUMN_NAME,
                   UPLOADFILEINFO_SERVER_FILEPATH_COLUMN_NAME, TRANSFERFILEINFO_SLICESIZE_COLUMN_NAME,
                   TRANSFERFILEINFO_IS_SIGNAL_ATTACH_FILE_COMPLETED_COLUMN_NAME,
                   TRANSFERFILEINFO_IS_TRANSFER_COMPLETED_COLUMN_NAME,
                   TRANSFERFILEINFO_IS_SHOULD_TRANSFER_PASS_COLUMN_NAME, TRANSFERFILEINFO_IS_TRANSFER_PASS_COLUMN_NAME,
                   TRANSFERFILEINFO_IS_SEND_MFT_STARTED_FILE_COLUMN_NAME,
                   TRANSFERFILEINFO_IS_FIRST_TRANSFER_COMPLETED_COLUMN_NAME, UPLOADFILEINFO_UPLOAD_ID_COLUMN_NAME}) +
        " FROM " + TRANSFERFILEINFO_UPLOAD_TABLE_NAME + " WHERE ";
    std::string filePath = WideToUtf8(file->GetFilePath());
    std::vector<SRow> rows;
    auto collect = [&](const SRow& row) { rows.push_back(row); };
    if (!Query(m_transferFileInfoDB,
               select +
                   Where({TRANSFERFILEINFO_TRANSFERID_COLUMN_NAME, FILEINFO_FILEPATH_COLUMN_NAME,
                          FILEINFO_ROW_ID_COLUMN_NAME}) +
                   " ORDER BY _rowid_ DESC LIMIT 1",
               {transferId, filePath, file->GetRowId()}, collect)) {
        return false;
    }
    if (rows.empty() &&
        !Query(m_transferFileInfoDB,
               select + Where({TRANSFERFILEINFO_TRANSFERID_COLUMN_NAME, FILEINFO_FILEPATH_COLUMN_NAME}) +
                   " ORDER BY _rowid_ DESC LIMIT 1",
               {transferId, filePath}, collect)) {
        return false;
    }
    if (rows.empty())
        return false;
    ApplyFileRow(*file, rows.front(), true);
    return true;
}

bool CTransferInfoDBManager::LoadUploadFileSlice(std::string uniqueId, CFileInfoPtr& file)
{
    boost::recursive_mutex::scoped_lock lock(m_transferFileSliceDBMutex);
    if (m_transferFileSliceDB == nullptr || !file)
        return false;
    CTransferFileInfo* transfer = dynamic_cast<CTransferFileInfo*>(file.get());
    if (transfer == nullptr)
        return false;
    std::string sql = std::string("SELECT * FROM ") + TRANSFERFILESLICE_UPLOAD_TABLE_NAME + " WHERE " +
                      FILEINFO_UNIQUE_ID_COLUMN_NAME + "=? ORDER BY _rowid_";
    CFileSlice* (*newSlice)() = file->IsCrypt() ? [] { return static_cast<CFileSlice*>(new CEncryptFileSlice()); }
                                                : [] { return new CFileSlice(); };
    return LoadSliceRows(m_transferFileSliceDB, sql, {uniqueId}, uniqueId, ENCRYPTFILESLICE_BEGINNING_IV_COLUMN_NAME,
                         ENCRYPTFILESLICE_LAST_IV_COLUMN_NAME, newSlice, *transfer);
}

bool CTransferInfoDBManager::LoadUploadFileSlice(CFileInfoPtr& file)
{
    if (!file)
        return false;
    return LoadUploadFileSlice(file->GetUniqueId(), file);
}

bool CTransferInfoDBManager::RemoveUploadFileSlice(std::string transferId, CFileInfoPtr file)
{
    boost::recursive_mutex::scoped_lock lock(m_transferFileSliceDBMutex);
    if (!file)
        return false;
    return DeleteWhere(m_transferFileSliceDB, TRANSFERFILESLICE_UPLOAD_TABLE_NAME,
                       {TRANSFERFILEINFO_TRANSFERID_COLUMN_NAME, FILEINFO_UNIQUE_ID_COLUMN_NAME},
                       {transferId, file->GetUniqueId()});
}

bool CTransferInfoDBManager::RemoveUploadFileSlice(std::string transferId)
{
    boost::recursive_mutex::scoped_lock lock(m_transferFileSliceDBMutex);
    return DeleteWhere(m_transferFileSliceDB, TRANSFERFILESLICE_UPLOAD_TABLE_NAME,
                       {TRANSFERFILEINFO_TRANSFERID_COLUMN_NAME}, {transferId});
}

bool CTransferInfoDBManager::RemoveUploadFileInfo(std::string transferId)
{
    boost::recursive_mutex::scoped_lock lock(m_transferFileInfoDBMutex);
    return DeleteWhere(m_transferFileInfoDB, TRANSFERFILEINFO_UPLOAD_TABLE_NAME,
                       {TRANSFERFILEINFO_TRANSFERID_COLUMN_NAME}, {transferId});
}

bool CTransferInfoDBManager::InsertUploadFileSlice(std::string transferId, CFileInfoPtr file, CFileSlicePtr slice)
{
    boost::recursive_mutex::scoped_lock lock(m_transferFileSliceDBMutex);
    if (m_transferFileSliceDB == nullptr || !file || !slice)
        return false;
    return WriteUploadSlice(m_transferFileSliceDB, transferId, *file, *slice);
}

bool CTransferInfoDBManager::InsertUploadFileSlices(std::string transferId, CFileInfoPtr file)
{
    CTransferFileInfo* transfer = dynamic_cast<CTransferFileInfo*>(file.get());
    if (transfer == nullptr)
        return false;
    int count = transfer->GetFileSliceCount();
    if (count == 0) {
        RemoveUploadFileSlice(transferId, file);
        return true;
    }
    boost::recursive_mutex::scoped_lock lock(m_transferFileSliceDBMutex);
    if (m_transferFileSliceDB == nullptr)
        return false;
    return WriteSliceRows(m_transferFileSliceDB, count, [&](int i) {
        CFileSlicePtr slice = transfer->GetFileSliceFromIndex(i);
        return slice && WriteUploadSlice(m_transferFileSliceDB, transferId, *file, *slice);
    });
}

bool CTransferInfoDBManager::LoadNewFileName(CFileInfoPtr file)
{
    boost::recursive_mutex::scoped_lock lock(m_transferFileInfoDBMutex);
    if (m_transferFileInfoDB == nullptr || !file)
        return false;
    bool found = false;
    std::string sql = std::string("SELECT ") + TRANSFERFILEINFO_NEWFILENAME_COLUMN_NAME + " FROM " +
                      TRANSFERFILEINFO_UPLOAD_TABLE_NAME + " WHERE " + FILEINFO_URL_COLUMN_NAME + "=? AND " +
                      FILEINFO_FILEPATH_COLUMN_NAME + "=? AND " + TRANSFERFILEINFO_IS_TRANSFER_COMPLETED_COLUMN_NAME +
                      "=0 AND " + FILEINFO_FILESIZE_COLUMN_NAME + "=? ORDER BY _rowid_";
    Query(m_transferFileInfoDB, sql,
          {WideToUtf8(file->GetUrlToString()), WideToUtf8(file->GetFilePath()), Decimal(file->GetFileSize())},
          [&](const SRow& row) {
              if (row.isNull[0] || row.values[0].empty())
                  return;
              ApplyColumn(*file, TRANSFERFILEINFO_NEWFILENAME_COLUMN_NAME, row.values[0]);
              found = true;
          });
    return found;
}

bool CTransferInfoDBManager::IsUploadTransferCompleted(std::string transferId, std::wstring filePath)
{
    boost::recursive_mutex::scoped_lock lock(m_transferFileInfoDBMutex);
    if (m_transferFileInfoDB == nullptr)
        return false;
    bool answer = false;
    std::string sql = std::string("SELECT ") + TRANSFERFILEINFO_IS_TRANSFER_COMPLETED_COLUMN_NAME + " FROM " +
                      TRANSFERFILEINFO_UPLOAD_TABLE_NAME + " WHERE " + TRANSFERFILEINFO_TRANSFERID_COLUMN_NAME +
                      "=? AND " + FILEINFO_FILEPATH_COLUMN_NAME + "=? ORDER BY _rowid_";
    Query(m_transferFileInfoDB, sql, {transferId, WideToUtf8(filePath)}, [&](const SRow& row) {
        if (!row.isNull[0])
            answer = row.values[0] == "1";
    });
    return answer;
}
