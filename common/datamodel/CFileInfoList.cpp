#include "common/datamodel/CFileInfoList.h"

#include <algorithm>

#include <boost/filesystem.hpp>
#include <boost/make_shared.hpp>
#include <boost/thread/locks.hpp>

#include "common/core/CCorvLog.h"
#include "common/core/CorvJson.h"
#include "common/core/CorvUtility.h"
#include "common/datamodel/CCompressFileInfo.h"
#include "common/datamodel/CDecompressFileInfo.h"
#include "common/datamodel/CDecryptFileInfo.h"
#include "common/datamodel/CDownloadFileInfo.h"
#include "common/datamodel/CEncryptFileInfo.h"
#include "common/datamodel/CFileSlice.h"
#include "common/datamodel/CTransferFileInfo.h"
#include "common/datamodel/CUploadFileInfo.h"

namespace fs = boost::filesystem;

namespace {
typedef boost::shared_lock<boost::shared_mutex> ReadLock;
typedef boost::unique_lock<boost::shared_mutex> WriteLock;

const WValue& NullJson()
{
    static const WValue null;
    return null;
}
}  // namespace

CFileInfoList::CFileInfoList() : m_count(0), m_finishAdditionFile(true) {}

CFileInfoList::~CFileInfoList()
{
    Clear();
    m_excludeFileCallback = CExcludeFileCallback();
    m_loadFromFileCallback = CLoadFromFileCallback();
}

void CFileInfoList::SetExcludeFileCallback(const CExcludeFileCallback& callback) { m_excludeFileCallback = callback; }

void CFileInfoList::SetLoadFromFileCallback(const CLoadFromFileCallback& callback)
{
    m_loadFromFileCallback = callback;
}

bool CFileInfoList::CallExcludeFile(const std::wstring& url, const std::wstring& path, const std::wstring& name,
                                    const std::wstring& folder, uint64_t size, std::wstring& message) const
{
    if (!m_excludeFileCallback)
        return false;
    return m_excludeFileCallback(url, path, name, folder, size, message);
}

bool CFileInfoList::CallLoadFromFile(const CFileInfoPtr& file) const
{
    if (!m_loadFromFileCallback)
        return false;
    return m_loadFromFileCallback(file);
}

// ---------------------------------------------------------------------------
// Records

void CFileInfoList::InsertFileInfo(const CFileInfoPtr& file)
{
    if (!file)
        return;
    WriteLock mapLock(m_mapMutex);
    WriteLock orderLock(m_orderMutex);
    CallLoadFromFile(file);
    const std::string id = file->GetUniqueId();
    m_fileInfoMap.insert(std::make_pair(id, file));
    m_fileInfoOrder.push_back(id);
    PublishCount();
}

void CFileInfoList::InsertFileSlice(const std::string& uniqueId, const CFileSlicePtr& slice)
{
    WriteLock mapLock(m_mapMutex);
    std::map<std::string, CFileInfoPtr>::iterator it = m_fileInfoMap.find(uniqueId);
    if (it == m_fileInfoMap.end())
        return;
    CTransferFileInfo* transfer = dynamic_cast<CTransferFileInfo*>(it->second.get());
    if (transfer != nullptr)
        transfer->InsertFileSlices(slice);
}

void CFileInfoList::EraseFileInfo(const std::string& uniqueId)
{
    WriteLock mapLock(m_mapMutex);
    WriteLock orderLock(m_orderMutex);
    FileInfoOrder::iterator it = std::find(m_fileInfoOrder.begin(), m_fileInfoOrder.end(), uniqueId);
    if (it != m_fileInfoOrder.end())
        m_fileInfoOrder.erase(it);
    m_fileInfoMap.erase(uniqueId);
    PublishCount();
}

void CFileInfoList::EraseFileInfo(int position)
{
    WriteLock mapLock(m_mapMutex);
    WriteLock orderLock(m_orderMutex);
    if (position < 0 || static_cast<std::size_t>(position) >= m_fileInfoOrder.size())
        return;
    m_fileInfoMap.erase(m_fileInfoOrder[position]);
    m_fileInfoOrder.erase(m_fileInfoOrder.begin() + position);
    PublishCount();
}

void CFileInfoList::Clear()
{
    // Records are released after the locks, so a record's destructor never runs under them.
    std::map<std::string, CFileInfoPtr> released;
    {
        WriteLock mapLock(m_mapMutex);
        WriteLock orderLock(m_orderMutex);
        released.swap(m_fileInfoMap);
        m_fileInfoOrder.clear();
        PublishCount();
    }
}

CFileInfoList::CFileInfoPtr CFileInfoList::GetFileInfo(const std::string& uniqueId) const
{
    ReadLock mapLock(m_mapMutex);
    std::map<std::string, CFileInfoPtr>::const_iterator it = m_fileInfoMap.find(uniqueId);
    return it != m_fileInfoMap.end() ? it->second : CFileInfoPtr();
}

CFileInfoList::CFileInfoPtr CFileInfoList::GetFileInfo(int position) const
{
    ReadLock mapLock(m_mapMutex);
    ReadLock orderLock(m_orderMutex);
    if (position < 0 || static_cast<std::size_t>(position) >= m_fileInfoOrder.size())
        return CFileInfoPtr();
    std::map<std::string, CFileInfoPtr>::const_iterator it = m_fileInfoMap.find(m_fileInfoOrder[position]);
    return it != m_fileInfoMap.end() ? it->second : CFileInfoPtr();
}

bool CFileInfoList::HasUniqueId(const std::string& uniqueId) const
{
    ReadLock mapLock(m_mapMutex);
    return m_fileInfoMap.find(uniqueId) != m_fileInfoMap.end();
}

int CFileInfoList::FileInfoListCount() const { return m_count.load(std::memory_order_relaxed); }

void CFileInfoList::PublishCount() { m_count.store(static_cast<int>(m_fileInfoMap.size()), std::memory_order_relaxed); }

bool CFileInfoList::IsFinishAdditionFile() const
{
    ReadLock lock(m_finishMutex);
    return m_finishAdditionFile;
}

void CFileInfoList::IsFinishAdditionFile(bool value)
{
    WriteLock lock(m_finishMutex);
    m_finishAdditionFile = value;
}

CFileInfoList::FileInfoOrder CFileInfoList::GetFileInfoOrder() const
{
    ReadLock orderLock(m_orderMutex);
    return m_fileInfoOrder;
}

int CFileInfoList::GetFileInfoOrderSize() const
{
    ReadLock orderLock(m_orderMutex);
    return static_cast<int>(m_fileInfoOrder.size());
}

std::string CFileInfoList::GetUniqueIdFromFileInfoOrder(int position) const
{
    ReadLock orderLock(m_orderMutex);
    if (position < 0 || static_cast<std::size_t>(position) >= m_fileInfoOrder.size())
        return std::string();
    return m_fileInfoOrder[position];
}

bool CFileInfoList::HasFileInfoOrder(const std::string& uniqueId) const
{
    ReadLock orderLock(m_orderMutex);
    return std::find(m_fileInfoOrder.begin(), m_fileInfoOrder.end(), uniqueId) != m_fileInfoOrder.end();
}

void CFileInfoList::InsertFileInfoOrder(const std::string& uniqueId)
{
    ReadLock mapLock(m_mapMutex);
    if (m_fileInfoMap.find(uniqueId) == m_fileInfoMap.end())
        return;
    WriteLock orderLock(m_orderMutex);
    m_fileInfoOrder.push_back(uniqueId);
}

// ---------------------------------------------------------------------------
// Factories and insertions

CFileInfoList::CUploadFileInfoPtr CFileInfoList::CreateUploadFileInfo(eTransferMode mode, const unsigned char* key,
                                                                      const unsigned char* iv)
{
    if (mode == TRANSFER_MODE_ENCRYPT) {
        boost::shared_ptr<CEncryptFileInfo> file = boost::make_shared<CEncryptFileInfo>();
        file->SetCrypt(true);
        file->SetEncryptKey(key);
        file->SetEncryptIV(iv);
        return file;
    }
    if (mode == TRANSFER_MODE_COMPRESS) {
        boost::shared_ptr<CCompressFileInfo> file = boost::make_shared<CCompressFileInfo>();
        file->SetCompress(true);
        return file;
    }
    return boost::make_shared<CUploadFileInfo>();
}

CFileInfoList::CDownloadFileInfoPtr CFileInfoList::CreateDownloadFileInfo(eTransferMode mode, const unsigned char* key,
                                                                          const unsigned char* iv)
{
    if (mode == TRANSFER_MODE_ENCRYPT) {
        boost::shared_ptr<CDecryptFileInfo> file = boost::make_shared<CDecryptFileInfo>();
        file->SetCrypt(true);
        file->SetDecryptKey(key);
        file->SetDecryptIV(iv);
        return file;
    }
    if (mode == TRANSFER_MODE_COMPRESS) {
        boost::shared_ptr<CDecompressFileInfo> file = boost::make_shared<CDecompressFileInfo>();
        file->SetCompress(true);
        return file;
    }
    return boost::make_shared<CDownloadFileInfo>();
}

CFileInfoList::CDownloadFileInfoPtr CFileInfoList::CreateRefusedDownloadFileInfo(
    eTransferMode mode, const unsigned char* key, const unsigned char* iv, const std::wstring& url,
    const std::wstring& name, const std::wstring& folder, const std::wstring& subFolder, bool isFolder,
    const std::string& rowId, const std::string& controlId, const std::wstring& reason)
{
    CDownloadFileInfoPtr file = CreateDownloadFileInfo(mode, key, iv);
    file->SetUniqueId(CreateUUIDString());
    file->SetURL(url);
    file->SetFileName(name);
    file->SetNewFileName(name);
    file->SetDownloadPath(folder);
    file->SetFolderName(subFolder);
    file->SetFolder(isFolder);
    file->SetRowId(rowId);
    file->SetControlId(controlId);
    file->SetTransferError(true);
    file->SetErrorMessage(reason);
    return file;
}

void CFileInfoList::InsertVirtualUploadFileInfo(eTransferMode mode, const std::wstring& url, uint64_t size,
                                                const unsigned char* key, const unsigned char* iv)
{
    CUploadFileInfoPtr file = CreateUploadFileInfo(mode, key, iv);
    file->SetUniqueId(CreateUUIDString());
    file->SetURL(url);
    const std::wstring name = CreateUUIDWideString();
    file->SetFileName(name);
    file->SetFilePath(name);
    file->SetFileSize(size);
    InsertFileInfo(file);
}

void CFileInfoList::InsertDownloadFileInfo(eTransferMode mode, const std::wstring& url, const std::wstring& viaUrl,
                                           const std::wstring& fileName, uint64_t fileSize,
                                           const std::wstring& downloadPath, const std::wstring& folderName,
                                           bool isFolder, const CDataModelWValue& mrtInfo, const std::string& rowId,
                                           const std::string& controlId, bool sliceTransfer, const unsigned char* key,
                                           const unsigned char* iv, bool execute, const std::wstring& serverHost,
                                           const std::wstring& serverId, const std::wstring& serverGroupId,
                                           const std::wstring& serverLatitude, const std::wstring& serverLongitude)
{
    CDownloadFileInfoPtr file = CreateDownloadFileInfo(mode, key, iv);
    file->SetUniqueId(CreateUUIDString());
    file->SetURL(url);
    file->SetViaUrl(viaUrl);
    file->SetFileName(fileName);
    file->SetNewFileName(fileName);
    file->SetDownloadPath(downloadPath);
    file->SetFileSize(fileSize);
    file->SetFolderName(folderName);
    file->SetFolder(isFolder);
    file->SetFilePath(file->GetDownloadFullPath());
    file->SetRowId(rowId);
    file->SetControlId(controlId);
    file->SetExecute(execute);
    file->SetServerHost(serverHost);
    file->SetServerId(serverId);
    file->SetServerGroupId(serverGroupId);
    file->SetServerLatitude(serverLatitude);
    file->SetServerLongitude(serverLongitude);
    file->IsSliceTransfer(sliceTransfer);
    file->SetMrtInfo(mrtInfo);

    std::wstring message;
    if (CallExcludeFile(url, file->GetFilePath(), fileName, downloadPath, fileSize, message))
        return;
    InsertFileInfo(file);
}

void CFileInfoList::InsertDownloadFileInfo(eTransferMode mode, const std::wstring& url, const std::wstring& viaUrl,
                                           const std::wstring& fileName, uint64_t fileSize,
                                           const std::wstring& downloadPath, const std::wstring& folderName,
                                           bool isFolder, const std::string& rowId, const std::string& controlId,
                                           bool sliceTransfer, const unsigned char* key, const unsigned char* iv,
                                           bool execute, const std::wstring& serverHost, const std::wstring& serverId,
                                           const std::wstring& serverGroupId, const std::wstring& serverLatitude,
                                           const std::wstring& serverLongitude)
{
    InsertDownloadFileInfo(mode, url, viaUrl, fileName, fileSize, downloadPath, folderName, isFolder, NullJson(), rowId,
                           controlId, sliceTransfer, key, iv, execute, serverHost, serverId, serverGroupId,
                           serverLatitude, serverLongitude);
}

// ---------------------------------------------------------------------------
// Upload walk

// One call of InsertUploadFileInfo: the job's values and the base from which folder
// names are measured.
class CFileInfoList::CUploadWalk {
public:
    enum Case { CASE_A, CASE_B, CASE_C, CASE_D, CASE_E, CASE_F, CASE_G };

    CUploadWalk(CFileInfoList& list, eTransferMode mode, const std::wstring& url, const std::wstring& viaUrl,
                const std::wstring& newFileName, const CDataModelWValue& postData, const CDataModelWValue& mrtInfo,
                bool sliceTransfer, const unsigned char* key, const unsigned char* iv, bool hasBaseFolder,
                const std::wstring& rootFolderName, const std::string& rowId, const std::string& controlId)
        : m_list(list),
          m_mode(mode),
          m_url(url),
          m_viaUrl(viaUrl),
          m_newFileName(newFileName),
          m_postData(postData),
          m_mrtInfo(mrtInfo),
          m_sliceTransfer(sliceTransfer),
          m_key(key),
          m_iv(iv),
          m_hasBaseFolder(hasBaseFolder),
          m_rootFolderName(rootFolderName),
          m_rowId(rowId),
          m_controlId(controlId),
          m_failed(false)
    {
    }

    void SetBase(const fs::path& base) { m_base = base; }
    bool Failed() const { return m_failed; }

    // Throws boost::filesystem::filesystem_error.
    std::wstring FolderName(const fs::path& path) const { return GetSubDirectory(m_base, path); }

    void Run(const std::wstring& localPath)
    {
        const fs::path path(WideToUtf8(localPath));
        try {
            boost::system::error_code ec;
            const fs::file_status status = fs::status(path, ec);
            if (status.type() == fs::status_error)
                throw fs::filesystem_error("status", path, ec);
            if (fs::is_directory(status)) {
                if (fs::is_empty(path)) {
                    const std::wstring folder = FolderName(path.parent_path());
                    Add(CASE_C, localPath, folder, folder, 0, std::wstring());
                } else {
                    Walk(path);
                }
                return;
            }
            const fs::file_status again = fs::status(path, ec);
            const std::wstring folder = m_hasBaseFolder ? FolderName(path.parent_path()) : std::wstring();
            if (again.type() == fs::file_not_found) {
                // Gone since the request named it: a failed file, never a silent success.
                const boost::system::error_code gone =
                    ec ? ec : boost::system::errc::make_error_code(boost::system::errc::no_such_file_or_directory);
                Add(CASE_B, localPath, std::wstring(), folder, 0, Reason(path, gone));
                return;
            }
            uint64_t size = 0;
            if (again.type() != fs::status_error)
                size = fs::file_size(path, ec);
            if (again.type() == fs::status_error || ec) {
                Add(CASE_B, localPath, std::wstring(), folder, 0, Reason(path, ec));
            } else {
                Add(CASE_A, localPath, std::wstring(), folder, size, std::wstring());
            }
        } catch (const fs::filesystem_error& error) {
            AddCaseG(localPath, path, error);
        }
    }

private:
    void Walk(const fs::path& root)
    {
        boost::system::error_code ec;
        fs::recursive_directory_iterator it(root, ec);
        if (ec)
            throw fs::filesystem_error("walk", root, ec);
        const fs::recursive_directory_iterator end;
        while (it != end) {
            const fs::path entry = it->path();
            const std::wstring entryText = Utf8ToWide(entry.string());
            try {
                const fs::file_status status = fs::status(entry);
                if (fs::is_directory(status)) {
                    if (fs::is_empty(entry)) {
                        const std::wstring folder = FolderName(entry.parent_path());
                        Add(CASE_E, entryText, folder, folder, 0, std::wstring());
                    }
                } else {
                    const uint64_t size = fs::file_size(entry);
                    const std::wstring folder = FolderName(entry.parent_path());
                    Add(CASE_D, entryText, folder, folder, size, std::wstring());
                }
            } catch (const fs::filesystem_error& error) {
                // Its folder name may fail too; that ends the walk with the starting path.
                const std::wstring folder = FolderName(entry);
                Add(CASE_F, entryText, folder, folder, 0, Reason(error));
            }
            it.increment(ec);
            if (ec)
                throw fs::filesystem_error("walk", root, ec);
        }
    }

    void AddCaseG(const std::wstring& localPath, const fs::path& path, const fs::filesystem_error& error)
    {
        std::wstring folder;
        try {
            folder = FolderName(path);
        } catch (const fs::filesystem_error&) {
            // The path cannot be examined at all; the record still reports the failure.
        }
        Add(CASE_G, localPath, folder, folder, 0, Reason(error));
    }

    static std::wstring Reason(const fs::filesystem_error& error) { return Utf8ToWide(error.what()); }
    static std::wstring Reason(const fs::path& path, const boost::system::error_code& ec)
    {
        return Utf8ToWide(path.string() + ": " + (ec ? ec.message() : std::string("cannot be read")));
    }

    void Add(Case kind, const std::wstring& path, const std::wstring& callbackFolder, const std::wstring& folderName,
             uint64_t size, const std::wstring& failure)
    {
        const bool failed = kind == CASE_B || kind == CASE_F || kind == CASE_G;
        if (failed) {
            m_failed = true;
            CCorvLog().WriteErrorLog(L"Upload file walk: " + failure + L"\r\n");
        }
        const std::wstring name = Utf8ToWide(fs::path(WideToUtf8(path)).filename().string());
        std::wstring message;
        if (m_list.CallExcludeFile(m_url, path, name, callbackFolder, size, message))
            return;

        CUploadFileInfoPtr file = CFileInfoList::CreateUploadFileInfo(m_mode, m_key, m_iv);
        file->SetUniqueId(CreateUUIDString());
        file->SetURL(m_url);
        file->SetViaUrl(m_viaUrl);
        file->SetFileName(name);
        file->SetFilePath(path);
        file->SetIntegrity(message);

        file->SetFileSize(size);
        const bool isFolder = kind == CASE_C || kind == CASE_E || kind == CASE_F || kind == CASE_G;
        file->SetFolder(isFolder);
        if (kind != CASE_A && kind != CASE_B) {
            file->SetFolderName(folderName);
        } else if (m_hasBaseFolder) {
            file->SetFolderName(folderName);
        }
        if (kind == CASE_A || kind == CASE_B || kind == CASE_D)
            file->IsSliceTransfer(m_sliceTransfer);
        if (kind == CASE_A && !m_newFileName.empty())
            file->SetNewFileName(m_newFileName);
        if ((kind == CASE_A || kind == CASE_D) && file->IsCrypt() && size > 0) {
            // AES block padding adds 1 to 16 bytes; an empty file has no ciphertext at all.
            CEncryptFileInfo* encrypted = dynamic_cast<CEncryptFileInfo*>(file.get());
            if (encrypted != nullptr)
                encrypted->SetEncryptFileSize(size - (size % 16) + 16);
        }
        if (failed) {
            file->IsShouldTransferPass(true);
            file->SetTransferError(true);
            file->SetErrorMessage(failure);
        }

        file->SetRowId(m_rowId);
        file->SetControlId(m_controlId);
        file->SetRootFolderName(m_rootFolderName);
        file->SetPostData(m_postData);
        file->SetMrtInfo(m_mrtInfo);
        m_list.InsertFileInfo(file);
    }

    CFileInfoList& m_list;
    eTransferMode m_mode;
    const std::wstring& m_url;
    const std::wstring& m_viaUrl;
    const std::wstring& m_newFileName;
    const CDataModelWValue& m_postData;
    const CDataModelWValue& m_mrtInfo;
    bool m_sliceTransfer;
    const unsigned char* m_key;
    const unsigned char* m_iv;
    bool m_hasBaseFolder;
    const std::wstring& m_rootFolderName;
    const std::string& m_rowId;
    const std::string& m_controlId;
    fs::path m_base;
    bool m_failed;
};

bool CFileInfoList::InsertUploadFileInfo(eTransferMode mode, const std::wstring& url, const std::wstring& viaUrl,
                                         std::wstring localPath, const std::wstring& newFileName,
                                         const CDataModelWValue& postData, const CDataModelWValue& mrtInfo,
                                         bool createParentFolder, bool sliceTransfer, const unsigned char* key,
                                         const unsigned char* iv, const std::wstring& baseFolder,
                                         const std::wstring& rootFolderName, const std::string& rowId,
                                         const std::string& controlId)
{
    if (url.empty() || localPath.empty())
        return true;
    if (localPath.back() == L'/')
        localPath.pop_back();

    std::wstring base = localPath;
    if (!baseFolder.empty()) {
        base = baseFolder;
        const std::wstring::size_type slash = base.find(L'/');
        if (slash == std::wstring::npos) {
            base += L'/';
        } else if (base.back() == L'/' && slash + 1 < base.size()) {
            base.pop_back();
        }
    }
    fs::path basePath(WideToUtf8(base));
    if (createParentFolder)
        basePath = basePath.parent_path();

    CUploadWalk walk(*this, mode, url, viaUrl, newFileName, postData, mrtInfo, sliceTransfer, key, iv,
                     !baseFolder.empty(), rootFolderName, rowId, controlId);
    walk.SetBase(basePath);
    walk.Run(localPath);
    return !walk.Failed();
}

bool CFileInfoList::InsertUploadFileInfo(eTransferMode mode, const std::wstring& url, const std::wstring& viaUrl,
                                         std::wstring localPath, const std::wstring& newFileName,
                                         const CDataModelWValue& postData, bool createParentFolder, bool sliceTransfer,
                                         const unsigned char* key, const unsigned char* iv,
                                         const std::wstring& baseFolder, const std::wstring& rootFolderName,
                                         const std::string& rowId, const std::string& controlId)
{
    return InsertUploadFileInfo(mode, url, viaUrl, localPath, newFileName, postData, NullJson(), createParentFolder,
                                sliceTransfer, key, iv, baseFolder, rootFolderName, rowId, controlId);
}

bool CFileInfoList::InsertUploadFileInfo(eTransferMode mode, const std::wstring& url, const std::wstring& viaUrl,
                                         std::wstring localPath, const std::wstring& newFileName,
                                         bool createParentFolder, bool sliceTransfer, const unsigned char* key,
                                         const unsigned char* iv, const std::wstring& baseFolder,
                                         const std::wstring& rootFolderName, const std::string& rowId,
                                         const std::string& controlId)
{
    return InsertUploadFileInfo(mode, url, viaUrl, localPath, newFileName, NullJson(), NullJson(), createParentFolder,
                                sliceTransfer, key, iv, baseFolder, rootFolderName, rowId, controlId);
}
