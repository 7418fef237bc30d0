// The transfer store: requests, their file and slice rows and web-page domain rows in four SQLite
// files of the folder "transferInfo" under the database directory. One process-wide instance;
// each file has one mutex that every operation on it holds from start to end.
#pragma once

#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/thread/recursive_mutex.hpp>

struct sqlite3;
class CTransferBaseInfo;
class CFileInfo;
class CFileSlice;
class CFileInfoList;

class CTransferInfoDBManager {
public:
    typedef boost::shared_ptr<CTransferBaseInfo> CTransferBaseInfoPtr;
    typedef boost::shared_ptr<CFileInfo> CFileInfoPtr;
    typedef boost::shared_ptr<CFileSlice> CFileSlicePtr;
    typedef boost::shared_ptr<CFileInfoList> CFileInfoListPtr;

    CTransferInfoDBManager();
    ~CTransferInfoDBManager();
    CTransferInfoDBManager(const CTransferInfoDBManager&) = delete;
    CTransferInfoDBManager& operator=(const CTransferInfoDBManager&) = delete;

    static boost::shared_ptr<CTransferInfoDBManager> Instance();
    static void FreeInstance();

    // One transaction on the file-row and the slice-row file for the thread that makes it:
    // both files stay held for that thread, and its row writes meanwhile are committed
    // together when the batch ends (each operation's own transaction joins it). Other
    // threads wait for the two files while a batch is open: keep batches short. A failed
    // commit drops the batch's writes.
    class CRowBatch {
    public:
        explicit CRowBatch(boost::shared_ptr<CTransferInfoDBManager> store);
        ~CRowBatch();
        CRowBatch(const CRowBatch&) = delete;
        CRowBatch& operator=(const CRowBatch&) = delete;

    private:
        boost::shared_ptr<CTransferInfoDBManager> m_store;
        boost::recursive_mutex::scoped_lock m_fileLock;
        boost::recursive_mutex::scoped_lock m_sliceLock;
        bool m_fileStarted = false;
        bool m_sliceStarted = false;
    };

    // ---- Opening and schema ----
    // Opens and upgrades all four files (each step whatever the others gave) and the
    // installation secret of the protected columns; true when all four files were created.
    bool CreateTable(std::string dbDir);
    bool CreateTransferInfoTable(std::string dbDir);
    bool CreateFileInfoTable(std::string dbDir);
    bool CreateFileSliceTable(std::string dbDir);
    bool CreateDomainTable(std::string dbDir);
    void AddColumnToTransferInfoTable();
    void AddColumnToFileInfoTable();
    void AddColumnToFileSliceTable();
    void AddColumnToDomainTable();

    bool DropTransferInfoTable();
    bool DropFileInfoTable();
    bool DropFileSliceTable();
    bool DropDomainTable();
    bool DeleteTransferInfoTable();
    bool DeleteFileInfoTable();
    bool DeleteFileSliceTable();
    bool DeleteDomainTable();

    // ---- Protected columns (no lock, no handle) ----
    std::string EncryptText(std::string id, std::wstring text);
    std::wstring DecryptText(std::string id, std::string text);
    std::string EncryptArray(std::string id, unsigned char* data, unsigned int length);
    // An empty, damaged or foreign text leaves out unchanged.
    void DecryptArray(std::string id, std::string text, unsigned char* out, unsigned int length);

    // ---- Upload file and slice rows ----
    bool InsertUploadFileInfo(std::string transferId, CFileInfoPtr file);
    // Stored row of the same file and destination (url, server path, local path, size): the
    // unfinished one first, then the latest written. Loads its resume fields and returns its id.
    std::string LoadUploadFileInfo(CFileInfoPtr file);
    // The file's row of the transfer (same row id, else same path); the record takes its id.
    bool LoadUploadFileInfo(std::string transferId, CFileInfoPtr file);
    bool LoadUploadFileSlice(std::string uniqueId, CFileInfoPtr& file);
    bool LoadUploadFileSlice(CFileInfoPtr& file);
    bool RemoveUploadFileSlice(std::string transferId, CFileInfoPtr file);
    bool RemoveUploadFileSlice(std::string transferId);
    bool RemoveUploadFileInfo(std::string transferId);
    bool InsertUploadFileSlice(std::string transferId, CFileInfoPtr file, CFileSlicePtr slice);
    bool InsertUploadFileSlices(std::string transferId, CFileInfoPtr file);
    bool LoadNewFileName(CFileInfoPtr file);
    bool IsUploadTransferCompleted(std::string transferId, std::wstring filePath);

    // ---- Web-page domain rows ----
    // One row per domain; a write replaces the domain's row whatever its direction. Reads and
    // removals take the row only when it is of the given direction.
    bool InsertDomainInfo(std::wstring domain, std::string transferId, std::wstring fileInfo, bool isUpload);
    // The same with the files text in UTF-8.
    bool InsertDomainInfo(const std::wstring& domain, const std::string& transferId, const std::string& fileInfo,
                          bool isUpload);
    bool GetDomainInfo(std::wstring domain, std::string& transferId, std::wstring& fileInfo, bool isUpload);
    bool RemoveDomainInfo(std::wstring domain, bool isUpload);

    // ---- Download file and slice rows ----
    bool InsertDownloadFileInfo(std::string transferId, CFileInfoPtr file);
    bool InsertDownloadFileSlice(std::string transferId, CFileInfoPtr file, CFileSlicePtr slice);
    bool InsertDownloadFileSlices(std::string transferId, CFileInfoPtr file);
    bool LoadDownloadFileInfoByTransferId(std::string transferId, CFileInfoPtr file);
    bool LoadDownloadFileInfoByUniqueId(std::string uniqueId, CFileInfoPtr file);
    bool LoadDownloadFileSlice(std::string uniqueId, CFileInfoPtr& file);
    // runningTransferIds: the other running download jobs' ids; each is bound on its own.
    std::string GetUniqueIdOfResumeDownloadFileInfo(CFileInfoListPtr fileList, CFileInfoPtr file,
                                                    const std::vector<std::string>& runningTransferIds);
    // The same with the ids in the job manager's text form "'id1','id2',".
    std::string GetUniqueIdOfResumeDownloadFileInfo(CFileInfoListPtr fileList, CFileInfoPtr file,
                                                    const std::string& runningTransferIds);
    bool RemoveDownloadFileSlice(std::string transferId, CFileInfoPtr file);
    bool RemoveDownloadFileSlice(std::string transferId);
    bool RemoveDownloadFileSlice(std::wstring corvaneFilePath);
    bool RemoveDownloadFileSliceByUniqueId(std::string uniqueId);
    bool RemoveDownloadFileInfo(std::string transferId);
    bool RemoveDownloadFileInfo(std::wstring corvaneFilePath);
    bool RemoveDownloadFileInfoByUniqueId(std::string uniqueId);
    // The file rows and slice rows of these download files, one transaction per store.
    bool RemoveDownloadFilesByUniqueIds(const std::vector<std::string>& uniqueIds);
    std::vector<std::string> GetUniqueIdByCorvaneFilePath(std::wstring corvaneFilePath);
    bool IsDownloadTransferCompleted(std::string transferId, std::wstring downloadFullPath);

    // Splits "'id1','id2'," into its ids: each item starts with "'" and ends with "'," (the
    // last "," may be missing); an item may itself hold quotes. Empty ids are dropped.
    static std::vector<std::string> ParseTransferIdList(const std::string& text);

    // ---- Request rows ----
    // Base row and per-kind row in one transaction. False for kinds without a per-kind row
    // (0, 4, 8, 9), whose base row is kept.
    bool InsertTransferInfo(CTransferBaseInfoPtr info);
    // Empty when the row is missing or cannot be rebuilt (unknown kind, damaged value).
    CTransferBaseInfoPtr GetTransferInfo(std::string transferId);
    std::vector<std::string> GetTransferIdList();

    // Record of the kind named by a stored type text; empty for 8, 9, out-of-range numbers and
    // texts that are not a decimal int.
    static CTransferBaseInfoPtr CreateTransferBaseInfo(const char* typeText);
    static int GetTransferInfoTypeIndex(char** columnNames, int count);

    // Per-kind rows; run only under the request file's mutex (inside InsertTransferInfo and
    // GetTransferInfo). False when the record is not of the writer's or reader's class.
    bool InsertActivateTransferInfo(CTransferBaseInfoPtr info);
    bool InsertScheduleTransferInfo(CTransferBaseInfoPtr info);
    bool InsertScheduleDownloadTransferInfo(CTransferBaseInfoPtr info);
    bool InsertDirectoryMonitoringTransferInfo(CTransferBaseInfoPtr info);
    bool InsertSendTransferInfo(CTransferBaseInfoPtr info);
    bool InsertSendDownloadTransferInfo(CTransferBaseInfoPtr info);
    bool InsertDailyBackupTransferInfo(CTransferBaseInfoPtr info);
    bool InsertRestoreTransferInfo(CTransferBaseInfoPtr info);
    bool SelectActivateTransferInfo(CTransferBaseInfoPtr info);
    bool SelectScheduleTransferInfo(CTransferBaseInfoPtr info);
    bool SelectScheduleDownloadTransferInfo(CTransferBaseInfoPtr info);
    bool SelectDirectoryMonitoringTransferInfo(CTransferBaseInfoPtr info);
    bool SelectSendTransferInfo(CTransferBaseInfoPtr info);
    bool SelectSendDownloadTransferInfo(CTransferBaseInfoPtr info);
    bool SelectDailyBackupTransferInfo(CTransferBaseInfoPtr info);
    bool SelectRestoreTransferInfo(CTransferBaseInfoPtr info);

    // ---- Request flags, duplicate answers, removal ----
    bool IsStopRetry(std::string transferId);
    bool IsStopRetry(std::string transferId, bool flag);
    bool IsSentFileInfoList(std::string transferId);
    bool InsertSentFileInfoList(std::string transferId, bool flag);
    bool InsertFirstTransferCompleted(bool isUpload, std::string uniqueId, bool flag);
    bool InsertDuplicationInfo(std::string transferId, bool isAllCheck, int duplicationType);
    // Out-parameters keep the caller's values when nothing is found.
    void GetDuplicationInfo(std::string transferId, bool& isAllCheck, int& duplicationType);
    bool RemoveDuplicationInfo(std::string transferId);
    // The six request tables in one transaction (not DuplicationInfo_table).
    bool RemoveTransferInfo(std::string transferId);

private:
    bool OpenDatabase(sqlite3*& db, const std::string& dbDir, const char* fileName);
    bool SelectKindRow(CTransferBaseInfoPtr info, const char* table, const std::vector<const char*>& columns);
    bool UpdateRequestFlag(const std::string& transferId, const char* column, bool flag);
    bool ReadRequestFlag(const std::string& transferId, const char* column);
    bool RemoveDownloadFileSliceByPathLocked(const std::string& corvaneFilePath);

    static boost::shared_ptr<CTransferInfoDBManager> m_transferInfoDBManager;

    boost::mutex m_transferInfoDBMutex;
    // Recursive for the thread of a CRowBatch.
    boost::recursive_mutex m_transferFileInfoDBMutex;
    boost::recursive_mutex m_transferFileSliceDBMutex;
    boost::mutex m_domainDBMutex;
    sqlite3* m_transferInfoDB;
    sqlite3* m_transferFileInfoDB;
    sqlite3* m_transferFileSliceDB;
    sqlite3* m_domainDB;
};
