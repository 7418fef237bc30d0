// The file records of one transfer job, by unique id and in insertion order.
//
// Lock order: map lock, then order lock, then any record's own locks. The finish flag
// has its own lock; the record count is read without one. Callbacks are set before the list is shared and are not locked.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <string>

#include <boost/shared_ptr.hpp>
#include <boost/thread/shared_mutex.hpp>

#include "common/datamodel/DataModelTypes.h"
#include "common/datamodel/FileListCallbacks.h"

class CFileInfo;
class CFileSlice;
class CUploadFileInfo;
class CDownloadFileInfo;

class CFileInfoList {
public:
    typedef boost::shared_ptr<CFileInfo> CFileInfoPtr;
    typedef boost::shared_ptr<CFileSlice> CFileSlicePtr;
    typedef boost::shared_ptr<CUploadFileInfo> CUploadFileInfoPtr;
    typedef boost::shared_ptr<CDownloadFileInfo> CDownloadFileInfoPtr;
    typedef std::deque<std::string> FileInfoOrder;

    CFileInfoList();
    ~CFileInfoList();
    CFileInfoList(const CFileInfoList&) = delete;
    CFileInfoList& operator=(const CFileInfoList&) = delete;

    void SetExcludeFileCallback(const CExcludeFileCallback& callback);
    void SetLoadFromFileCallback(const CLoadFromFileCallback& callback);
    // False when no callback is set.
    bool CallExcludeFile(const std::wstring& url, const std::wstring& path, const std::wstring& name,
                         const std::wstring& folder, uint64_t size, std::wstring& message) const;
    bool CallLoadFromFile(const CFileInfoPtr& file) const;

    // Runs the load-from-file callback under both locks, then files the record under its id
    // (a duplicate id keeps the record already there) and appends the id to the order.
    // file must not be empty.
    void InsertFileInfo(const CFileInfoPtr& file);
    // Hands the slice to the record's InsertFileSlices; an unknown id or a record that
    // holds no slices does nothing.
    void InsertFileSlice(const std::string& uniqueId, const CFileSlicePtr& slice);
    // Removes the record and the first order position holding the id.
    void EraseFileInfo(const std::string& uniqueId);
    // Removes the order position and the record of the id found there; out of range: nothing.
    void EraseFileInfo(int position);
    // Empties map and order; keeps the callbacks and the finish flag.
    void Clear();

    CFileInfoPtr GetFileInfo(const std::string& uniqueId) const;
    // Empty when out of range or when the id at the position has no record.
    CFileInfoPtr GetFileInfo(int position) const;
    bool HasUniqueId(const std::string& uniqueId) const;
    int FileInfoListCount() const;

    bool IsFinishAdditionFile() const;
    void IsFinishAdditionFile(bool value);

    FileInfoOrder GetFileInfoOrder() const;
    int GetFileInfoOrderSize() const;
    // Empty text when out of range.
    std::string GetUniqueIdFromFileInfoOrder(int position) const;
    bool HasFileInfoOrder(const std::string& uniqueId) const;
    // Appends the id when the map holds it.
    void InsertFileInfoOrder(const std::string& uniqueId);

    // New, unregistered records of the mode's kind: 1 encryption (key 32 bytes and IV 16
    // bytes copied when not null), 2 compression, anything else plain.
    static CUploadFileInfoPtr CreateUploadFileInfo(eTransferMode mode, const unsigned char* key,
                                                   const unsigned char* iv);
    static CDownloadFileInfoPtr CreateDownloadFileInfo(eTransferMode mode, const unsigned char* key,
                                                       const unsigned char* iv);
    // A download record kept apart and never fetched (a refused name, sub-folder or size):
    // the request's fields under a new unique id, marked failed with the reason as message.
    static CDownloadFileInfoPtr CreateRefusedDownloadFileInfo(eTransferMode mode, const unsigned char* key,
                                                              const unsigned char* iv, const std::wstring& url,
                                                              const std::wstring& name, const std::wstring& folder,
                                                              const std::wstring& subFolder, bool isFolder,
                                                              const std::string& rowId, const std::string& controlId,
                                                              const std::wstring& reason);

    // Turns a local file or folder into upload records: a file gives one record, an empty
    // folder one folder record, a folder with content one record per entry that is not a
    // folder and per empty sub-folder. Entries that cannot be read give records marked to
    // be passed over and marked as failed (transfer error with the reason as message), and
    // the reason goes to the error log. Returns false when any file-system error occurred;
    // an empty URL or path, or a path that does not exist, inserts nothing and returns true.
    bool InsertUploadFileInfo(eTransferMode mode, const std::wstring& url, const std::wstring& viaUrl,
                              std::wstring localPath, const std::wstring& newFileName, const CDataModelWValue& postData,
                              const CDataModelWValue& mrtInfo, bool createParentFolder, bool sliceTransfer,
                              const unsigned char* key, const unsigned char* iv, const std::wstring& baseFolder,
                              const std::wstring& rootFolderName, const std::string& rowId,
                              const std::string& controlId);
    // Without mrtInfo.
    bool InsertUploadFileInfo(eTransferMode mode, const std::wstring& url, const std::wstring& viaUrl,
                              std::wstring localPath, const std::wstring& newFileName, const CDataModelWValue& postData,
                              bool createParentFolder, bool sliceTransfer, const unsigned char* key,
                              const unsigned char* iv, const std::wstring& baseFolder,
                              const std::wstring& rootFolderName, const std::string& rowId,
                              const std::string& controlId);
    // Without post data and mrtInfo.
    bool InsertUploadFileInfo(eTransferMode mode, const std::wstring& url, const std::wstring& viaUrl,
                              std::wstring localPath, const std::wstring& newFileName, bool createParentFolder,
                              bool sliceTransfer, const unsigned char* key, const unsigned char* iv,
                              const std::wstring& baseFolder, const std::wstring& rootFolderName,
                              const std::string& rowId, const std::string& controlId);

    // One placeholder upload record (new UUID as id, a second one as file name and path);
    // the exclude-file callback is not asked.
    void InsertVirtualUploadFileInfo(eTransferMode mode, const std::wstring& url, uint64_t size,
                                     const unsigned char* key, const unsigned char* iv);

    // One download record unless the exclude-file callback leaves it out.
    void InsertDownloadFileInfo(eTransferMode mode, const std::wstring& url, const std::wstring& viaUrl,
                                const std::wstring& fileName, uint64_t fileSize, const std::wstring& downloadPath,
                                const std::wstring& folderName, bool isFolder, const CDataModelWValue& mrtInfo,
                                const std::string& rowId, const std::string& controlId, bool sliceTransfer,
                                const unsigned char* key, const unsigned char* iv, bool execute,
                                const std::wstring& serverHost, const std::wstring& serverId,
                                const std::wstring& serverGroupId, const std::wstring& serverLatitude,
                                const std::wstring& serverLongitude);
    // Without mrtInfo.
    void InsertDownloadFileInfo(eTransferMode mode, const std::wstring& url, const std::wstring& viaUrl,
                                const std::wstring& fileName, uint64_t fileSize, const std::wstring& downloadPath,
                                const std::wstring& folderName, bool isFolder, const std::string& rowId,
                                const std::string& controlId, bool sliceTransfer, const unsigned char* key,
                                const unsigned char* iv, bool execute, const std::wstring& serverHost,
                                const std::wstring& serverId, const std::wstring& serverGroupId,
                                const std::wstring& serverLatitude, const std::wstring& serverLongitude);

private:
    class CUploadWalk;
    friend class CUploadWalk;

    // Under the map's write lock, after it changed.
    void PublishCount();

    mutable boost::shared_mutex m_mapMutex;
    mutable boost::shared_mutex m_orderMutex;
    FileInfoOrder m_fileInfoOrder;                      // guarded by m_orderMutex
    std::map<std::string, CFileInfoPtr> m_fileInfoMap;  // guarded by m_mapMutex
    std::atomic<int> m_count;                           // its size, set under m_mapMutex
    CExcludeFileCallback m_excludeFileCallback;
    CLoadFromFileCallback m_loadFromFileCallback;
    mutable boost::shared_mutex m_finishMutex;
    bool m_finishAdditionFile;  // guarded by m_finishMutex
};

typedef boost::shared_ptr<CFileInfoList> CFileInfoListPtr;
