#include "tray/download/CSendDownloadThread.h"

#include "common/core/CorvUtility.h"
#include "shared/requests/CSendDownloadTransferInfo.h"
#include "tray/jobs/TrayJobNotice.h"
#include "tray/shell/FormatSize.h"
#include "tray/shell/TrayPost.h"

namespace {

void ReplaceAll(std::wstring& text, const std::wstring& from, const std::wstring& to)
{
    for (std::wstring::size_type at = text.find(from); at != std::wstring::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

}  // namespace

CSendDownloadThread::CSendDownloadThread(const boost::shared_ptr<CSendDownloadTransferInfo>& record,
                                         const std::wstring& agentFolder, const std::wstring& databaseFolder)
    : CDownloadThread(record, agentFolder, databaseFolder)
{
}

boost::shared_ptr<CSendDownloadTransferInfo> CSendDownloadThread::Record() const
{
    return boost::static_pointer_cast<CSendDownloadTransferInfo>(m_record);
}

void CSendDownloadThread::Init()
{
    CDownloadThread::Init();
    m_removeRows = true;
}

std::wstring CSendDownloadThread::DownloadFolder() const
{
    // MakeFileList keeps the folder with its data folder in the record.
    const std::wstring data = m_record->GetDataSubDir();
    return data.empty() ? m_record->GetRootPath() : data;
}

bool CSendDownloadThread::SendTransferStatus(const std::wstring& status)
{
    const std::wstring url = Record()->GetMessageUrl();
    if (url.empty())
        return false;
    return TrayPostForm(url, {{L"_transferId", TransferId()}, {L"_status", WideToUtf8(status)}}, 1);
}

std::wstring CSendDownloadThread::FillStartText(std::wstring text, int fileCount, uint64_t totalSize)
{
    if (text.find(L"%fileCount") != std::wstring::npos)
        ReplaceAll(text, L"%fileCount", std::to_wstring(fileCount));
    if (text.find(L"%fileSize") != std::wstring::npos)
        ReplaceAll(text, L"%fileSize", GetFormatSize(totalSize, 0, 2));
    return text;
}

bool CSendDownloadThread::MakeFileList()
{
    // A send's files carry no row, control or server values.
    FileElementRules rules;
    rules.rowAndControl = false;
    rules.servers = false;
    return AddRequestFiles(rules);
}

bool CSendDownloadThread::TransferStart()
{
    const boost::shared_ptr<CSendDownloadTransferInfo> record = Record();
    const std::wstring login = TrayJobNotice::LoginId();
    const std::wstring text = TrayJobNotice::Text(RECEIVER_TRANSFER_START);
    if (record->GetReceiverId() != login)
        return false;
    SendTransferStatus(SEND_TRANSFER_START);
    TrayJobNotice::AddRunning(Utf8ToWide(TransferId()));
    TrayJobNotice::ShowText(FillStartText(text, record->GetFileCount(), record->GetTotalFileSize()));
    return CDownloadThread::TransferStart();
}

void CSendDownloadThread::TransferCompleted(FileListPtr list)
{
    CDownloadThread::TransferCompleted(list);
    const std::wstring text = TrayJobNotice::Text(RECEIVER_TRANSFER_COMPLETED);
    SendTransferStatus(SEND_TRANSFER_COMPLETED);
    TrayJobNotice::RemoveRunning(Utf8ToWide(TransferId()));
    // The notification opens the folder the files went to.
    TrayJobNotice::ShowText(text, DownloadFolder());
}

void CSendDownloadThread::TransferCancel(FileListPtr list)
{
    CDownloadThread::TransferCancel(list);
    const std::wstring text = TrayJobNotice::Text(RECEIVER_TRANSFER_CANCEL);
    SendTransferStatus(SEND_TRANSFER_CANCEL);
    TrayJobNotice::RemoveRunning(Utf8ToWide(TransferId()));
    TrayJobNotice::ShowText(text);
    if (m_removeRows)
        RemoveTransferInfoDB();
}

void CSendDownloadThread::TransferError(FileListPtr list)
{
    SendTransferStatus(SEND_TRANSFER_ERROR);
    CDownloadThread::TransferError(list);
    TrayJobNotice::RemoveRunning(Utf8ToWide(TransferId()));
}

void CSendDownloadThread::ReportSetupFailure()
{
    SendTransferStatus(SEND_TRANSFER_ERROR);
    CDownloadThread::ReportSetupFailure();
}
