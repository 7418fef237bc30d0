// Downloads: the downloader's bookkeeping of a held transfer, and relayed slice downloads
// from the storage a destination names, streamed to the client as they arrive.
#include "agent/relay/CCorvViaTransferModule.h"

#include <civetweb.h>

#include "agent/core/AgentAnswers.h"
#include "agent/receive/ReceivePaths.h"
#include "agent/relay/CMultiAdapterManager.h"
#include "agent/relay/CViaDownloadData.h"
#include "agent/relay/CViaTransferInfoList.h"
#include "agent/relay/RelayTargets.h"
#include "common/core/CCorvCURL.h"
#include "common/core/CResponseData.h"
#include "common/core/CorvJson.h"
#include "common/core/CorvUtility.h"

namespace {

// The members of a JSON object answer; false when the text is not one.
bool JsonMembers(const std::wstring& text, const wchar_t* first, std::wstring& firstValue, const wchar_t* second,
                 std::wstring* secondValue)
{
    WDocument document;
    ParseWideJson(document, text);
    if (document.HasParseError() || !document.IsObject())
        return false;
    auto member = document.FindMember(first);
    firstValue = member == document.MemberEnd() ? std::wstring() : JsonValueToWideString(member->value, L"");
    if (second && secondValue) {
        auto other = document.FindMember(second);
        *secondValue = other == document.MemberEnd() ? std::wstring() : JsonValueToWideString(other->value, L"");
    }
    return true;
}

bool StartsWithHttp(const std::wstring& text) { return text.compare(0, 4, L"http") == 0; }

}  // namespace

bool CCorvViaTransferModule::DownloadFileInfo()
{
    const std::wstring destination = GetValue(L"_destination");
    if (!destination.empty()) {
        if (!relay_target::IsWebUrl(destination)) {
            RefuseTarget(destination, "destination");
            return true;
        }
        CheckEndPoint(GetDownloadEndPoint(destination));
        return true;
    }
    std::wstring transferId, fileName;
    if (!HeldNames(L"_fileName", transferId, fileName))
        return false;
    uint64_t fileSize = 0;
    if (!receive::ParseSize(GetValue(L"_fileSize"), fileSize)) {
        receive::LogError("viatransfer: downloadFileInfo with a file size that is not a decimal number");
        return false;
    }
    const std::string root = DestinationRoot();
    if (root.empty()) {
        receive::LogError("viatransfer: no destination folder (dest_path) to hold relay transfers in");
        return false;
    }
    std::shared_ptr<CViaTransferInfoList> store = CViaTransferInfoList::Instance();
    store->SetHoldSeconds(m_holdSeconds);
    const bool held = store->PushViaTransferFileInfo(root, transferId, std::wstring(), fileName, fileSize,
                                                     GetValue(L"_isFolder") == L"1", GetBytes("_resumeInfo"));
    store->StartSweeper();
    return held;
}

bool CCorvViaTransferModule::ReadsAsBytes(const std::string& name) const { return name == "_resumeInfo"; }

bool CCorvViaTransferModule::DownloadFileSliceCompleted()
{
    std::wstring transferId, fileName;
    uint64_t end = 0;
    if (!HeldNames(L"_fileName", transferId, fileName) || !receive::ParseSize(GetValue(L"_end_offset"), end))
        return false;
    // Kept until the module goes, after the answer: then the slice file's space is freed.
    m_removedSlice = CViaTransferInfoList::Instance()->RemoveViaTransferSlice(transferId, fileName, end);
    return true;
}

bool CCorvViaTransferModule::DownloadFileCompleted()
{
    std::wstring transferId, fileName;
    if (!HeldNames(L"_fileName", transferId, fileName))
        return false;
    CViaTransferInfoList::Instance()->IsDownloadCompletedViaTransferFileInfo(transferId, fileName, true);
    return true;
}

std::wstring CCorvViaTransferModule::GetDownloadEndPoint(const std::wstring& destination)
{
    CCorvCURL client("", 10, 30, false, "", "", true);
    SetUpClient(client);
    client.SetURL(destination + L"&_action=getEndpoint");
    CResponseData answer("UTF-8");
    client.SetResponseHeaderPtr(&answer);
    client.SetDownloadDataPtr(&answer, WriteResponseData);
    if (client.Perform() != 0 || !answer.IsResponseOK())
        return std::wstring();
    const std::wstring body = answer.GetResponseData();
    if (StartsWithHttp(body))
        return body;
    std::wstring endpoint;
    JsonMembers(body, L"endpoint", endpoint, nullptr, nullptr);
    return endpoint;
}

void CCorvViaTransferModule::CheckEndPoint(const std::wstring& endpoint)
{
    if (endpoint.empty())
        return;
    if (!relay_target::IsWebUrl(endpoint)) {
        RefuseTarget(endpoint, "endpoint");
        return;
    }
    std::shared_ptr<CMultiAdapterManager> adapters = CMultiAdapterManager::Instance();
    for (unsigned i = 0; i < adapters->GetAdpaterCount(); ++i) {
        const std::wstring ip = adapters->GetIpAddress(i);
        CCorvCURL client("", 10, 5, false, "", "", true);
        SetUpClient(client);
        client.SetURL(endpoint);
        client.SetInterface(ip);
        client.SetNotDownloadDataPtr();
        if (client.Perform() == 0)
            adapters->PushEnableUrl(ip, endpoint);
        else
            adapters->EraseEnableUrl(ip, endpoint);
    }
}

std::wstring CCorvViaTransferModule::GetPreSignedUrl(const std::wstring& destination, std::wstring& endpoint)
{
    endpoint.clear();
    CCorvCURL client("", 10, 30, false, "", "", true);
    SetUpClient(client);
    client.SetURL(destination);
    CResponseData answer("UTF-8");
    client.SetResponseHeaderPtr(&answer);
    client.SetDownloadDataPtr(&answer, WriteResponseData);
    if (client.Perform() != 0 || !answer.IsResponseOK())
        return std::wstring();
    const std::wstring body = answer.GetResponseData();
    if (StartsWithHttp(body))
        return body;
    std::wstring url;
    if (!JsonMembers(body, L"presignedUrl", url, L"endpoint", &endpoint))
        endpoint.clear();
    return url;
}

bool CCorvViaTransferModule::GetFileSlice(mg_connection* connection)
{
    const std::wstring destination = GetValue(L"_destination");
    if (destination.empty()) {
        WriteSuccessAnswer(connection, std::string());
        return true;
    }
    uint64_t start = 0, end = 0;
    if (!receive::ParseSize(GetValue(L"_startOffset"), start) || !receive::ParseSize(GetValue(L"_endOffset"), end) ||
        end < start) {
        receive::LogError("viatransfer: getFileSlice with missing, non-decimal or reversed offsets");
        return false;
    }
    if (!relay_target::IsWebUrl(destination)) {
        RefuseTarget(destination, "destination");
        return false;
    }
    std::wstring endpoint;
    const std::wstring url = GetPreSignedUrl(destination, endpoint);
    return DownloadFile(connection, url, start, end, endpoint);
}

bool CCorvViaTransferModule::DownloadFile(mg_connection* connection, const std::wstring& url, uint64_t start,
                                          uint64_t end, const std::wstring& endpoint)
{
    if (url.empty())
        return false;
    if (!relay_target::IsWebUrl(url)) {
        RefuseTarget(url, "presigned URL");
        return false;
    }
    std::shared_ptr<CMultiAdapterManager> adapters = CMultiAdapterManager::Instance();
    const std::wstring ip = adapters->GetOptimumIpAddress(endpoint);
    CViaDownloadData data(connection, start, end);
    int result = 0;
    {
        CCorvCURL client("", 10, 30, false, "", "", true);
        SetUpClient(client);
        client.SetTimeOut(0);
        client.SetAbortFlag(&m_abort);
        // Large reads from the storage, each handed on in one write.
        client.SetTransferBufferSize(static_cast<int64_t>(SEND_BUFFER_SIZE));
        client.SetURL(url);
        if (!ip.empty())
            client.SetInterface(ip);
        client.SetResponseHeaderPtr(&data);
        client.SetDownloadDataPtr(&data, CViaDownloadData::ViaDownload);
        client.SetHeader(L"Range", L"bytes=" + std::to_wstring(start) + L"-" + std::to_wstring(end));
        result = client.Perform();
    }
    adapters->DecTransferringCount(ip);
    if (data.IsSendHeader()) {
        // The head is out: a failure or a short body can only end with the connection.
        if (result != 0 || data.GetSentLength() != data.GetContentLength()) {
            receive::LogError("viatransfer: a relayed slice ended after " + std::to_string(data.GetSentLength()) +
                              " of " + std::to_string(data.GetContentLength()) + " bytes");
            mg_disable_connection_keep_alive(connection);
        }
        return true;
    }
    if (result == 0 && data.IsResponseOK() && data.GetContentLength() > 0)
        receive::LogError("viatransfer: the storage did not answer the range asked for");
    return false;
}
