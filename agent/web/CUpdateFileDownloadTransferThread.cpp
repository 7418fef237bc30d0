#include "agent/web/CUpdateFileDownloadTransferThread.h"

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem.hpp>

#include "agent/core/AgentConstants.h"
#include "agent/web/CUpdateTransferManager.h"
#include "common/core/CCorvLog.h"
#include "common/core/CCorvaneFile.h"
#include "common/core/CStringTable.h"
#include "common/core/CorvUtility.h"
#include "common/core/ServerTls.h"
#include "common/datamodel/CDownloadFileInfo.h"
#include "common/datamodel/CFileInfoList.h"
#include "common/download/CDownloadManagerThread.h"
#include "shared/store/CStoreCipher.h"
#include "shared/store/CTransferInfoDBManager.h"
#include "shared/requests/CWebpageDownloadTransferInfo.h"
#include "shared/requests/TransferInfoColumns.h"
#include "shared/schedule/MftDBNames.h"
#include "shared/store/ScheduleTableNames.h"

namespace {

void AddText(WValue& object, const wchar_t* key, const std::wstring& text, WAllocator& allocator)
{
    object.AddMember(WValue(key, allocator),
                     WValue(text.c_str(), static_cast<rapidjson::SizeType>(text.size()), allocator), allocator);
}

void LogError(const std::wstring& text) { CCorvLog().Write(LOG_LEVEL_ERROR, text, LOG_LAYOUT_TIME); }

// The last name of a path ("/a/b/" gives "b"); empty for the root or an empty path.
std::string LastName(const std::string& path)
{
    const boost::filesystem::path name = boost::filesystem::path(path).lexically_normal().filename();
    return name == "." || name == "/" ? std::string() : name.string();
}

}  // namespace

CUpdateFileDownloadTransferThread::CUpdateFileDownloadTransferThread(
    const boost::shared_ptr<CWebpageDownloadTransferInfo>& record, const std::weak_ptr<CUpdateTransferManager>& manager)
    : CWebpageDownloadTransferThread(record), m_manager(manager), m_active(false)
{
}

CUpdateFileDownloadTransferThread::~CUpdateFileDownloadTransferThread() {}

void CUpdateFileDownloadTransferThread::SetUpdateFileDownloadVersion(const std::wstring& version)
{
    std::lock_guard<std::mutex> guard(m_textLock);
    m_downloadVersion = version;
}

std::wstring CUpdateFileDownloadTransferThread::GetUpdateFileDownloadVersion() const
{
    std::lock_guard<std::mutex> guard(m_textLock);
    return m_downloadVersion;
}

std::wstring CUpdateFileDownloadTransferThread::GetCompletedFileName() const
{
    std::lock_guard<std::mutex> guard(m_textLock);
    return m_completedFileName;
}

bool CUpdateFileDownloadTransferThread::IsFailed(const std::string& uniqueId) const
{
    std::lock_guard<std::mutex> guard(m_textLock);
    return m_failedIds.count(uniqueId) != 0;
}

bool CUpdateFileDownloadTransferThread::IsInstallationName(const std::wstring& name)
{
    const std::string own[] = {
        WideToUtf8(CORVANEAS_PROCESS_NAME),
        WideToUtf8(CORVANETRAY_PROCESS_NAME),
        IOTCONFIG_FILE_NAME,
        std::string(IOTCONFIG_FILE_NAME) + ".bak",  // read when the configuration is missing
        PROPERTYDATA_FILE_NAME,
        MONGOOSE_CONFIG_FILE_NAME,
        HOST_FILE_NAME,
        CORVANEAS_PID_FILE_NAME,
        TRAYAPP_PORT_FILE_NAME,
        CStoreCipher::STORE_KEY_FILE_NAME,
        TRANSFERINFO_DB_FOLDER_NAME,
        SCHEDULE_DB_FOLDER_NAME,
        MFT_DB_FOLDER_NAME,
        CCorvLog::LOG_FOLDER_NAME,
        LastName(CCorvLog::GetLogPath()),
        "xvfb.pid",  // setup's virtual display, where it starts one
        "xvfb.display",
        LastName(boost::filesystem::path(GetServerCertificateFile()).parent_path().string()),
        LastName(boost::filesystem::path(GetServerKeyFile()).parent_path().string()),
    };
    const std::string wanted = WideToUtf8(name);
    return std::find(std::begin(own), std::end(own), wanted) != std::end(own);
}

bool CUpdateFileDownloadTransferThread::Start()
{
    m_active = true;
    if (Run())
        return true;
    m_active = false;
    return false;
}

bool CUpdateFileDownloadTransferThread::CheckUserPermission() { return false; }

void CUpdateFileDownloadTransferThread::PushEraseTransferThreadEvent() {}

void CUpdateFileDownloadTransferThread::Entry()
{
    SetStatusId(L"transferPreparation", std::wstring(), std::wstring());
    SetRunning(true);
    if (IsTerminate()) {
        SetRunning(false);
        m_active = false;
        return;
    }
    MakePropertyData();
    WriteDebug(L"CWebpageUpdateTransferThread::Entry start\r\n");
    if (!IsTerminate()) {
        SetStatusId(L"makeTransferList", std::wstring(), std::wstring());
        if (!MakeFileList()) {
            SetRunning(false);
            WriteDebug(L"CWebpageUpdateTransferThread MakeFileList Failed\r\n");
            m_active = false;
            return;
        }
        SetStatusId(L"finishTransferList", std::wstring(), std::wstring());
        WriteDebug(L"CWebpageUpdateTransferThread CWebpageUpdateTransferThread Start\r\n");
        ExecuteTransferThread();
        WriteDebug(L"CWebpageUpdateTransferThread CWebpageUpdateTransferThread End\r\n");
    }
    SetRunning(false);
    m_active = false;
}

bool CUpdateFileDownloadTransferThread::MakeFileList()
{
    if (!m_fileList) {
        m_fileList.reset(new CFileInfoList());
        m_fileList->SetLoadFromFileCallback(
            [this](boost::shared_ptr<CFileInfo> file) { return LoadFromFileInfo(file); });
    }
    m_fileList->Clear();
    boost::shared_ptr<CWebpageDownloadTransferInfo> record =
        boost::dynamic_pointer_cast<CWebpageDownloadTransferInfo>(m_downloadInfo);
    if (!record)
        return false;
    const std::wstring folder = record->GetDownloadPath();
    const WValue& files = record->GetFiles();
    if (!files.IsArray())
        return false;
    for (auto it = files.Begin(); it != files.End(); ++it) {
        if (IsTerminate())
            return true;
        // Plain files only; names that break the path rule end as failed records.
        InsertDownloadElement(*it, TRANSFER_MODE_PLAIN, std::wstring(), folder, false);
    }
    m_fileList->IsFinishAdditionFile(true);
    return true;
}

void CUpdateFileDownloadTransferThread::ExecuteTransferThread()
{
    if (IsTerminate())
        return;
    boost::shared_ptr<CDownloadManagerThread> engine(new CDownloadManagerThread(
        m_settings, m_fileList, m_settings->GetSpeedCheckData(), std::make_shared<CStringTable>()));
    RegisterRunCallbacks(*engine);
    // A finished package stays in its partial file until FileTransferCompleted names it.
    engine->SetKeepPartialName(true);
    engine->SetTransferStatusCallback([this](CTransferStatus* status) { CheckTimeout(status); });
    engine->SetTransferStatusIdCallback([this](eTRANSFER_STATUS_ID id) { SetTransferStatusId(id); });
    SetEngine(engine);
    if (!engine->Run(m_settings->GetResume(), true))
        return;
    engine->join();
}

bool CUpdateFileDownloadTransferThread::DuplicateFile(FileInfoListPtr, FileInfoPtr file, bool&, bool&)
{
    boost::shared_ptr<CDownloadFileInfo> download = boost::dynamic_pointer_cast<CDownloadFileInfo>(file);
    if (!download)
        return false;
    const std::wstring folder = RecordFolder(download);
    boost::system::error_code error;
    const std::string target = WideToUtf8(AppendPath(folder, download->GetFileName()));
    if (boost::filesystem::symlink_status(target, error).type() != boost::filesystem::file_not_found) {
        // An existing file is never replaced: nothing is fetched for it.
        LogError(L"Update package not saved, the file exists: " + Utf8ToWide(target) + L"\r\n");
        std::lock_guard<std::mutex> guard(m_textLock);
        m_failedIds.insert(download->GetUniqueId());
        return false;
    }
    // The partial file: "<name>.cvn", or "<name>.cvn1", "<name>.cvn2", ... while taken.
    download->SetCorvaneFileName(GetCvnFileName(folder, download->GetFileName()));
    return true;
}

void CUpdateFileDownloadTransferThread::FileTransferCompleted(FileInfoPtr file)
{
    InsertFileInfoDB(file);
    boost::shared_ptr<CDownloadFileInfo> download = boost::dynamic_pointer_cast<CDownloadFileInfo>(file);
    if (!download || !download->IsTransferCompleted() || download->IsFolder() || IsFailed(file->GetUniqueId()))
        return;
    const std::string partial = WideToUtf8(download->GetCorvaneFilePath());
    const std::wstring target = AppendPath(RecordFolder(download), download->GetFileName());
    // Complete, it gets the mode of a finished download; the link takes the name only while
    // nothing has it.
    ChmodRegularFile(partial, CCorvaneFile::FinalMode());
    const bool linked = ::link(partial.c_str(), WideToUtf8(target).c_str()) == 0;
    const int linkError = errno;
    ::unlink(partial.c_str());
    if (!linked) {
        LogError(L"Update package not saved as " + target +
                 (linkError == EEXIST ? L": the file exists" : L": link failed") + L"\r\n");
        std::lock_guard<std::mutex> guard(m_textLock);
        m_failedIds.insert(file->GetUniqueId());
        return;
    }
    if (std::shared_ptr<CUpdateTransferManager> manager = m_manager.lock())
        manager->SetCompletedFile(download->GetFileName(), target, GetUpdateFileDownloadVersion());
}

void CUpdateFileDownloadTransferThread::TransferCompleted(FileInfoListPtr fileList)
{
    WDocument result(rapidjson::kObjectType);
    WAllocator& allocator = result.GetAllocator();
    WValue files(rapidjson::kArrayType);
    bool failed = false;
    boost::shared_ptr<CTransferInfoDBManager> store = Store();
    const int count = fileList ? fileList->FileInfoListCount() : 0;
    for (int i = 0; i < count; ++i) {
        boost::shared_ptr<CDownloadFileInfo> file =
            boost::dynamic_pointer_cast<CDownloadFileInfo>(fileList->GetFileInfo(i));
        if (!file)
            continue;
        std::wstring state = FileStateWord(file);
        if (IsFailed(file->GetUniqueId()))
            state = L"error";
        failed = failed || state != L"complete";
        if (state == L"complete") {
            store->RemoveDownloadFileInfoByUniqueId(file->GetUniqueId());
            store->RemoveDownloadFileSliceByUniqueId(file->GetUniqueId());
        }
        WValue item(rapidjson::kObjectType);
        AddText(item, L"rowID", Utf8ToWide(file->GetRowId()), allocator);
        AddText(item, L"filePath", file->GetDownloadPath(), allocator);
        AddText(item, L"fileName", file->GetFileName(), allocator);
        item.AddMember(L"saveFileSize", WValue(static_cast<uint64_t>(file->GetFileSize())), allocator);
        item.AddMember(L"origFileSize", WValue(static_cast<uint64_t>(file->GetFileSize())), allocator);
        AddText(item, L"fileURL", file->GetURL(0), allocator);
        AddText(item, L"fileState", state, allocator);
        files.PushBack(item, allocator);
        std::lock_guard<std::mutex> guard(m_textLock);
        m_completedFileName = file->GetFileName();
    }
    result.AddMember(L"files", files, allocator);
    const eWebpageTransferState end = failed ? WEBPAGE_TRANSFER_ERROR : WEBPAGE_TRANSFER_COMPLETE;
    m_page.SetFilesText(end, JsonToWideString(result));
    m_page.SetTransferState(end);
    RemoveTransferInfoDB();
}
