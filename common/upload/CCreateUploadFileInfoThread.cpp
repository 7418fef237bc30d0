#include "common/upload/CCreateUploadFileInfoThread.h"

#include <boost/filesystem.hpp>

#include "common/core/CCorvLog.h"
#include "common/core/CStringTable.h"
#include "common/core/CorvErrorKinds.h"
#include "common/core/CorvMessages.h"
#include "common/core/CorvUtility.h"
#include "common/datamodel/CAdditionFileInfo.h"
#include "common/datamodel/CEncryptFileInfo.h"
#include "common/datamodel/CFileInfoList.h"
#include "common/datamodel/CUploadFileInfo.h"
#include "common/engine/EngineThread.h"
#include "common/upload/CUploadManagerThread.h"

namespace fs = boost::filesystem;

namespace {

enum RecordKind {
    KIND_FILE = 1,
    KIND_EMPTY_FOLDER = 2,
    KIND_FOLDER_FILE = 3,
    KIND_EMPTY_SUB_FOLDER = 4,
    KIND_UNREADABLE_FILE = 5,
    KIND_FAILED_ITEM = 6,
    KIND_FAILED_ENTRY = 7,
};

bool IsPassKind(int kind) { return kind >= KIND_UNREADABLE_FILE; }

std::wstring LastElement(const std::string& path)
{
    std::string p = path;
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    const std::size_t slash = p.find_last_of('/');
    return Utf8ToWide(slash == std::string::npos ? p : p.substr(slash + 1));
}

std::string Parent(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return std::string();
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

// Relative folder of target under base ("" when it is the base or outside it).
std::wstring Relative(const std::string& base, const std::string& target)
{
    return GetSubDirectory(fs::path(base), fs::path(target));
}

}  // namespace

CCreateUploadFileInfoThread::CCreateUploadFileInfoThread(CTransferManagerBaseThread* manager,
                                                         const CPropertyDataBasePtr& settings)
    : m_manager(static_cast<CUploadManagerThread*>(manager)),
      m_log(std::make_shared<CCorvLog>(settings)),
      m_terminate(false),
      m_creating(false),
      m_created(false)
{
    m_thread = engine_thread::Start([this] { Entry(); });
}

CCreateUploadFileInfoThread::~CCreateUploadFileInfoThread()
{
    engine_thread::DetachIfRunning(m_thread);
    m_log.reset();
}

void CCreateUploadFileInfoThread::IsCreatingUploadFileInfo(bool creating)
{
    boost::unique_lock<boost::shared_mutex> lock(m_creatingMutex);
    m_creating = creating;
}

bool CCreateUploadFileInfoThread::IsCreatingUploadFileInfo() const
{
    boost::shared_lock<boost::shared_mutex> lock(m_creatingMutex);
    return m_creating;
}

void CCreateUploadFileInfoThread::join()
{
    if (m_thread.joinable())
        m_thread.join();
}

void CCreateUploadFileInfoThread::Debug(const std::wstring& text)
{
    if (m_log)
        m_log->Write(LOG_LEVEL_DEBUG, L"CreateUploadFileInfoThread - " + text + L"\r\n", LOG_LAYOUT_TIME);
}

std::wstring CCreateUploadFileInfoThread::NormalizePath(const std::wstring& path)
{
    const std::size_t last = path.find_last_of(L'/');
    if (last == std::wstring::npos)
        return path + L"/";
    if (last == path.size() - 1 && last != path.find_first_of(L'/'))
        return path.substr(0, path.size() - 1);
    return path;
}

void CCreateUploadFileInfoThread::Entry()
{
    CUploadManagerThread* manager = m_manager;
    for (;;) {
        manager->SetCreatingUploadFileInfo(false);
        if (m_terminate)
            return;
        if (manager->GetAdditionFileInfoQueueCount() == 0 && m_created) {
            manager->CallbackFileInfoList();
            manager->NofityFirstFileInfo();
            // The manager re-tests whether the job is complete (the drain may add nothing).
            manager->PostTransferCompleted(false);
        }
        boost::shared_ptr<CAdditionFileInfo> item = manager->PopAdditionFileInfo();
        if (m_terminate) {
            manager->SetCreatingUploadFileInfo(false);
            return;
        }
        if (!item) {
            manager->SetCreatingUploadFileInfo(false);
            for (int slept = 0; slept < EMPTY_POP_SLEEP_MS && !m_terminate; slept += 50)
                boost::this_thread::sleep_for(boost::chrono::milliseconds(50));
            continue;
        }
        m_created = true;
        const std::wstring itemPath = NormalizePath(item->GetFilePath());
        Debug(itemPath + L" Start");
        HandleItem(item, itemPath);
    }
}

void CCreateUploadFileInfoThread::HandleItem(const boost::shared_ptr<CAdditionFileInfo>& item,
                                             const std::wstring& itemPath)
{
    const std::string path = WideToUtf8(itemPath);
    const std::string base = item->GetCreateParentFolder() ? Parent(path) : path;
    boost::system::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    if (ec && ec != boost::system::errc::no_such_file_or_directory) {
        MakeRecord(item, KIND_FAILED_ITEM, itemPath, path, base, 0);
        return;
    }
    if (fs::is_directory(status)) {
        const bool empty = fs::is_empty(path, ec);
        if (ec) {
            MakeRecord(item, KIND_FAILED_ITEM, itemPath, path, base, 0);
            return;
        }
        if (empty) {
            MakeRecord(item, KIND_EMPTY_FOLDER, itemPath, path, base, 0);
            return;
        }
        fs::recursive_directory_iterator it(path, ec), end;
        if (ec) {
            MakeRecord(item, KIND_FAILED_ITEM, itemPath, path, base, 0);
            return;
        }
        while (it != end) {
            if (m_terminate)
                return;
            const std::string entry = it->path().string();
            boost::system::error_code entryEc;
            const fs::file_status entryStatus = fs::status(entry, entryEc);
            if (entryEc) {
                MakeRecord(item, KIND_FAILED_ENTRY, itemPath, entry, base, 0);
            } else if (fs::is_directory(entryStatus)) {
                const bool entryEmpty = fs::is_empty(entry, entryEc);
                if (entryEc)
                    MakeRecord(item, KIND_FAILED_ENTRY, itemPath, entry, base, 0);
                else if (entryEmpty)
                    MakeRecord(item, KIND_EMPTY_SUB_FOLDER, itemPath, entry, base, 0);
                // Links to folders are not entered.
                if (fs::is_symlink(it->symlink_status(entryEc)))
                    it.disable_recursion_pending();
            } else {
                const uintmax_t size =
                    fs::is_regular_file(entryStatus) ? fs::file_size(entry, entryEc) : static_cast<uintmax_t>(-1);
                if (entryEc || !fs::is_regular_file(entryStatus))
                    MakeRecord(item, KIND_FAILED_ENTRY, itemPath, entry, base, 0);
                else
                    MakeRecord(item, KIND_FOLDER_FILE, itemPath, entry, base, size);
            }
            it.increment(ec);
            if (ec) {
                // The walk cannot go on (a folder that cannot be opened): the item fails.
                MakeRecord(item, KIND_FAILED_ITEM, itemPath, path, base, 0);
                return;
            }
        }
        return;
    }
    if (!fs::exists(status)) {
        // Gone since the job named it: a failed file of the job, never a silent success.
        MakeRecord(item, KIND_UNREADABLE_FILE, itemPath, path, base, 0);
        return;
    }
    const uintmax_t size = fs::is_regular_file(status) ? fs::file_size(path, ec) : static_cast<uintmax_t>(-1);
    if (ec || !fs::is_regular_file(status))
        MakeRecord(item, KIND_UNREADABLE_FILE, itemPath, path, base, 0);
    else
        MakeRecord(item, KIND_FILE, itemPath, path, base, size);
}

bool CCreateUploadFileInfoThread::MakeRecord(const boost::shared_ptr<CAdditionFileInfo>& item, int kind,
                                             const std::wstring& itemPath, const std::string& path,
                                             const std::string& base, uint64_t size)
{
    const std::wstring widePath = Utf8ToWide(path);
    const std::wstring name = LastElement(path);
    if (item->IsCheckAnotherProcess() &&
        (kind == KIND_FILE || kind == KIND_FOLDER_FILE || kind == KIND_UNREADABLE_FILE || kind == KIND_FAILED_ITEM) &&
        CStringTable::IsOpenAnotherProcess(widePath)) {
        Debug(itemPath + L"\t" + widePath + L"\tOpen Another Process");
        return true;
    }
    std::wstring folderName;
    bool hasFolderName = false;
    try {
        switch (kind) {
        case KIND_EMPTY_FOLDER:
        case KIND_FOLDER_FILE:
        case KIND_EMPTY_SUB_FOLDER:
            folderName = Relative(base, Parent(path));
            hasFolderName = true;
            break;
        case KIND_FAILED_ITEM:
        case KIND_FAILED_ENTRY:
            folderName = Relative(base, path);
            hasFolderName = true;
            break;
        default:
            break;
        }
    } catch (const std::exception&) {
        folderName.clear();
    }
    if (kind == KIND_FILE || kind == KIND_UNREADABLE_FILE)
        Debug(itemPath);
    else
        Debug(itemPath + L"\t" + widePath + (kind == KIND_FOLDER_FILE ? L"\t" + name : std::wstring()));
    std::wstring integrity;
    const bool sized = kind == KIND_FILE || kind == KIND_FOLDER_FILE;
    if (item->CallExcludeFile(item->GetTransferURL(), widePath, name, hasFolderName ? folderName : std::wstring(),
                              sized ? size : 0, integrity))
        return true;
    CUploadFileInfoPtr record =
        CFileInfoList::CreateUploadFileInfo(item->GetTransferMode(), item->GetEncryptKey(), item->GetEncryptIV());
    record->SetUniqueId(CreateUUIDString());
    record->SetURL(item->GetTransferURL());
    record->SetFileName(name);
    record->SetFilePath(widePath);
    if (sized || kind == KIND_UNREADABLE_FILE)
        record->SetFileSize(sized ? size : 0);
    record->SetIntegrity(integrity);
    if (hasFolderName)
        record->SetFolderName(folderName);
    if (kind == KIND_EMPTY_FOLDER || kind == KIND_EMPTY_SUB_FOLDER || kind == KIND_FAILED_ITEM ||
        kind == KIND_FAILED_ENTRY)
        record->SetFolder(true);
    record->SetRowId(item->GetRowID());
    record->SetControlId(item->GetControlId());
    record->SetRootFolderName(item->GetRootFolderName());
    record->SetPostData(item->GetPostData());
    record->SetMrtInfo(item->GetMrtInfo());
    if (IsPassKind(kind)) {
        record->IsShouldTransferPass(true);
        // Refused by the file system: passed over, and an error of the job.
        record->SetTransferError(true);
        record->SetErrorCode(L"A007");
        record->SetErrorMessage(FILE_ACCESS_ERROR_MESSAGE);
    }
    if (kind == KIND_FILE || kind == KIND_FOLDER_FILE || kind == KIND_UNREADABLE_FILE)
        record->IsSliceTransfer(item->IsSliceTransfer());
    if (sized && record->IsCrypt() && size > 0) {
        if (auto encrypted = boost::dynamic_pointer_cast<CEncryptFileInfo>(record))
            encrypted->SetEncryptFileSize(size + 16 - (size % 16));
    }
    m_manager->InsertFileInfo(record);
    return true;
}
