#include "agent/command/CommandTransfers.h"

#include <vector>

#include <boost/make_shared.hpp>

#include "agent/jobmanager/CActivateTransferManagerThread.h"
#include "agent/jobmanager/CRetryTransferManagerThread.h"
#include "common/core/CorvJson.h"
#include "common/core/CorvUtility.h"
#include "shared/requests/CRealTimeTransferInfo.h"
#include "shared/requests/CTransferDownloadInfo.h"
#include "shared/requests/CTransferInfo.h"

using corvjson::Member;
using corvjson::Text;

namespace command_transfers {

namespace {

std::wstring Piece(const std::vector<std::wstring>& pieces, size_t i) { return i < pieces.size() ? pieces[i] : L""; }

}  // namespace

bool Upload(const std::wstring& paramText, const WValue& param)
{
    const std::wstring servers = Text(param, L"transferServer");
    if (servers.empty() || !Member(param, L"files").IsArray())
        return false;
    const std::vector<std::wstring> serverList = Split(servers, L"||");
    const std::vector<std::wstring> hosts = Split(Text(param, L"target-ip"), L"||");
    const std::vector<std::wstring> ids = Split(Text(param, L"ServerId"), L"||");
    const std::vector<std::wstring> groups = Split(Text(param, L"ServerGroupId"), L"||");
    const std::wstring rootPath = Text(param, L"rootpath");
    const std::string given = corvjson::Utf8(param, L"transferID");
    std::shared_ptr<CActivateTransferManagerThread> jobs = CActivateTransferManagerThread::Instance();
    for (size_t i = 0; i < serverList.size(); ++i) {
        std::string transferId = given.empty() ? CreateUUIDString() : given;
        if (!given.empty() && i > 0)
            transferId += "_" + std::to_string(i + 1);
        boost::shared_ptr<CTransferInfo> record = boost::make_shared<CTransferInfo>(transferId);
        record->SetRequestParams(paramText);
        if (!record->LoadFromParams())
            return false;
        record->SetTransferServer(serverList[i]);
        record->SetRootPath(rootPath);
        record->SetServerHost(Piece(hosts, i));
        record->SetServerId(Piece(ids, i));
        record->SetServerGroupId(Piece(groups, i));
        jobs->PushStartActivateTransfer(record);
    }
    return true;
}

bool Download(const std::wstring& paramText, const WValue& param, bool requireRootPath)
{
    if (!Member(param, L"files").IsArray())
        return false;
    if (requireRootPath && Text(param, L"rootpath").empty())
        return false;
    std::string transferId = corvjson::Utf8(param, L"transferID");
    if (transferId.empty())
        transferId = CreateUUIDString();
    boost::shared_ptr<CTransferDownloadInfo> record = boost::make_shared<CTransferDownloadInfo>(transferId);
    record->SetRequestParams(paramText);
    if (!record->LoadFromParams())
        return false;
    CActivateTransferManagerThread::Instance()->PushStartActivateDownloadTransfer(record);
    return true;
}

bool RealTimeUpload(const std::wstring& paramText, const WValue& param)
{
    const std::wstring servers = Text(param, L"transferServer");
    if (servers.empty() || !Member(param, L"orgfiles").IsArray() || !Member(param, L"files").IsArray())
        return false;
    const std::vector<std::wstring> serverList = Split(servers, L"||");
    const std::vector<std::wstring> roots = Split(Text(param, L"rootpath"), L"||");
    if (serverList.size() != roots.size())
        return false;
    for (size_t i = 0; i < serverList.size(); ++i) {
        boost::shared_ptr<CRealTimeTransferInfo> record = boost::make_shared<CRealTimeTransferInfo>(CreateUUIDString());
        record->SetRequestParams(paramText);
        if (!record->LoadFromParams())
            return false;
        record->SetTransferServer(serverList[i]);
        record->SetRootPath(roots[i]);
        CActivateTransferManagerThread::Instance()->PushStartRealTimeTransfer(record);
    }
    return true;
}

void CancelUpload(const std::string& transferId, bool onlyRunning)
{
    std::shared_ptr<CActivateTransferManagerThread> jobs = CActivateTransferManagerThread::Instance();
    if (!onlyRunning || jobs->HasActivateTransferId(transferId))
        jobs->PushTerminateActivateTransfer(boost::make_shared<CTransferInfo>(transferId));
    else
        CRetryTransferManagerThread::Instance()->Remove(Utf8ToWide(transferId));
}

void CancelDownload(const std::string& transferId, bool onlyRunning)
{
    std::shared_ptr<CActivateTransferManagerThread> jobs = CActivateTransferManagerThread::Instance();
    if (!onlyRunning || jobs->HasActivateDownloadTransferId(transferId))
        jobs->PushTerminateActivateDownloadTransfer(boost::make_shared<CTransferDownloadInfo>(transferId));
    else
        CRetryTransferManagerThread::Instance()->Remove(Utf8ToWide(transferId));
}

bool Retry(const std::string& transferId) { return CRetryTransferManagerThread::Instance()->RetryTransfer(transferId); }

}  // namespace command_transfers
