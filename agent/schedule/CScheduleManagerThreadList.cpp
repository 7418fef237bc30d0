// Schedule list of CScheduleManagerThread: records from JSON, insert, remove, local load
// and the download of the schedule set from the dispatch server.
#include "agent/schedule/CScheduleManagerThread.h"

#include <set>

#include "agent/core/AgentConstants.h"
#include "agent/core/AgentRequest.h"
#include "agent/core/CIotConfig.h"
#include "agent/schedule/CDirectoryMonitoringThread.h"
#include "agent/schedule/ScheduleJobQueue.h"
#include "common/core/CCorvCURL.h"
#include "common/core/CCorvLog.h"
#include "common/core/CPropertyDataBase.h"
#include "common/core/CResponseData.h"
#include "common/core/CorvUtility.h"
#include "shared/requests/CScheduleDownloadTransferInfo.h"
#include "shared/requests/CScheduleTransferInfo.h"
#include "shared/schedule/CScheduleBaseInfo.h"
#include "shared/store/CScheduleDBManager.h"
#include "shared/schedule/CScheduleDailyInfo.h"
#include "shared/schedule/CScheduleHourInfo.h"
#include "shared/schedule/CScheduleMinuteInfo.h"
#include "shared/schedule/CScheduleMonthlyInfo.h"
#include "shared/schedule/CScheduleRealTimeInfo.h"
#include "shared/schedule/CScheduleWeekDayInfo.h"
#include "shared/schedule/ScheduleJsonKeys.h"

namespace {

const wchar_t SCHEDULE_INFO_PATH[] = L"/private/get_schedule_info/";

void WriteErrorLog(const std::wstring& text) { CCorvLog().Write(LOG_LEVEL_ERROR, text, LOG_LAYOUT_TIME); }

}  // namespace

std::shared_ptr<CScheduleBaseInfo> CScheduleManagerThread::MakeScheduleInfoFromJson(WValue& value)
{
    std::shared_ptr<CScheduleBaseInfo> info;
    if (!value.IsObject())
        return info;
    auto mode = value.FindMember(SCHEDULE_JSON_RULE_MODE);
    if (mode == value.MemberEnd() || !mode->value.IsString())
        return info;
    const std::wstring word(mode->value.GetString(), mode->value.GetStringLength());
    if (word == L"day")
        info = std::make_shared<CScheduleDailyInfo>();
    else if (word == L"week")
        info = std::make_shared<CScheduleWeekDayInfo>();
    else if (word == L"time")
        info = std::make_shared<CScheduleHourInfo>();
    else if (word == L"min")
        info = std::make_shared<CScheduleMinuteInfo>();
    else if (word == L"realtime")
        info = std::make_shared<CScheduleRealTimeInfo>();
    else if (word == L"monthly")
        info = std::make_shared<CScheduleMonthlyInfo>();
    else
        return info;
    if (!info->LoadFromJson(value))
        info.reset();
    return info;
}

void CScheduleManagerThread::StartMonitoringLocked(const std::shared_ptr<CScheduleBaseInfo>& info)
{
    std::shared_ptr<CScheduleRealTimeInfo> realTime = std::dynamic_pointer_cast<CScheduleRealTimeInfo>(info);
    if (!realTime)
        return;
    std::shared_ptr<CDirectoryMonitoringThread> watcher = std::make_shared<CDirectoryMonitoringThread>(realTime);
    m_directoryMonitoringThreads[info->GetScheduleId()] = watcher;
    if (!watcher->Run())
        WriteErrorLog(L"CScheduleManagerThread folder monitoring did not start : " + realTime->GetFilePath() + L"\r\n");
}

void CScheduleManagerThread::StopMonitoringLocked(const std::wstring& scheduleId)
{
    auto it = m_directoryMonitoringThreads.find(scheduleId);
    if (it == m_directoryMonitoringThreads.end())
        return;
    std::shared_ptr<CDirectoryMonitoringThread> watcher = it->second;
    m_directoryMonitoringThreads.erase(it);
    watcher->Terminate();
    watcher.reset();  // the last owner joins the watcher's threads
}

void CScheduleManagerThread::ClearMonitoringLocked()
{
    std::map<std::wstring, std::shared_ptr<CDirectoryMonitoringThread>> watchers;
    watchers.swap(m_directoryMonitoringThreads);
    for (auto& entry : watchers)
        entry.second->Terminate();
    watchers.clear();
}

bool CScheduleManagerThread::InsertSchedule(std::shared_ptr<CScheduleBaseInfo> info)
{
    if (!m_scheduleDB || !info)
        return false;
    std::lock_guard<std::recursive_mutex> change(m_changeMutex);
    return InsertScheduleLocked(info);
}

bool CScheduleManagerThread::InsertScheduleLocked(std::shared_ptr<CScheduleBaseInfo> info)
{
    std::shared_ptr<CScheduleBaseInfo> listed = m_scheduleInfoList.GetScheduleInfo(info->GetScheduleId());
    if (listed)
        info->SetLastTransferTime(listed->GetLastTransferTime());
    if (!m_scheduleDB->InsertScheduleInfo(info))
        return false;
    if (info->GetScheduleType() == SCHEDULE_TYPE_REALTIME) {
        // a schedule that changed kind leaves the timed list
        if (listed)
            m_scheduleInfoList.Remove(info->GetScheduleId());
        StopMonitoringLocked(info->GetScheduleId());
        StartMonitoringLocked(info);
        if (listed)
            Notify();
    } else {
        StopMonitoringLocked(info->GetScheduleId());
        info->CalculateNextTransferTime();
        PushBack(info);
    }
    return true;
}

bool CScheduleManagerThread::RemoveSchedule(const std::wstring& scheduleId)
{
    if (!m_scheduleDB)
        return false;
    std::lock_guard<std::recursive_mutex> change(m_changeMutex);
    std::shared_ptr<CScheduleBaseInfo> stored = m_scheduleDB->GetScheduleInfo(scheduleId);
    if (!stored)
        return false;
    StopMonitoringLocked(scheduleId);
    std::shared_ptr<IScheduleJobQueue> queue = GetScheduleJobQueue();
    if (stored->IsUpload()) {
        for (const std::wstring& server : Split(stored->GetTransferServer(), L"||")) {
            boost::shared_ptr<CScheduleTransferInfo> request(new CScheduleTransferInfo(scheduleId, std::string()));
            request->SetTransferServer(server);
            queue->PushTerminateScheduleTransfer(request);
        }
    } else {
        boost::shared_ptr<CScheduleDownloadTransferInfo> request(
            new CScheduleDownloadTransferInfo(scheduleId, std::string()));
        queue->PushTerminateScheduleDownloadTransfer(request);
    }
    m_scheduleInfoList.Remove(scheduleId);
    const bool removed = m_scheduleDB->RemoveSchedule(scheduleId);
    Notify();
    return removed;
}

bool CScheduleManagerThread::RemoveSchedule()
{
    if (!m_scheduleDB)
        return false;
    std::lock_guard<std::recursive_mutex> change(m_changeMutex);
    std::shared_ptr<IScheduleJobQueue> queue = GetScheduleJobQueue();
    queue->PushAllTerminateScheduleTransfer();
    queue->PushAllTerminateScheduleDownloadTransfer();
    ClearMonitoringLocked();
    m_scheduleInfoList.Clear();
    Notify();
    if (!m_scheduleDB->DeleteScheduleTable())
        return false;
    m_scheduleDB->DeleteFileTable();
    return true;
}

bool CScheduleManagerThread::LoadLocalScheduleDB()
{
    if (!m_scheduleDB)
        return false;
    std::lock_guard<std::recursive_mutex> change(m_changeMutex);
    std::vector<std::shared_ptr<CScheduleBaseInfo>> stored = m_scheduleDB->GetScheduleInfo();
    if (stored.empty())
        return false;
    m_scheduleInfoList.Clear();
    for (const std::shared_ptr<CScheduleBaseInfo>& info : stored) {
        if (info->GetScheduleType() == SCHEDULE_TYPE_REALTIME) {
            if (m_directoryMonitoringThreads.count(info->GetScheduleId()) == 0)
                StartMonitoringLocked(info);
        } else {
            info->CalculateNextTransferTime();
            m_scheduleInfoList.PushBack(info);
        }
    }
    Notify();
    return true;
}

bool CScheduleManagerThread::ReceiveScheduleInfo(const std::wstring& url)
{
    if (!m_scheduleDB)
        return false;
    if (url.empty()) {
        std::lock_guard<std::recursive_mutex> change(m_changeMutex);
        m_scheduleInfoList.Clear();
        ClearMonitoringLocked();
        m_scheduleDB->DeleteScheduleTable();
        m_scheduleDB->DeleteFileTable();
        Notify();
        return false;
    }

    std::unique_ptr<CCorvCURL> client = CreateAgentClient(false);
    client->SetURL(url, L"", SCHEDULE_INFO_PATH);
    WDocument body;
    body.SetObject();
    const std::wstring uniqueId = Utf8ToWide(CIotConfig::Instance()->GetUniqueId());
    body.AddMember(L"UniqueId", WValue(uniqueId.c_str(), body.GetAllocator()), body.GetAllocator());
    client->SetPostData(L"", JsonToWideString(body));
    CResponseData answer("UTF-8", false, nullptr, nullptr);
    answer.SetBodyLimit(CResponseData::LIST_BODY_LIMIT);  // the device's schedules with their file lists
    AttachAnswer(*client, answer);
    const int code = client->Perform(false, nullptr, nullptr);
    if (code != 0) {
        WriteRequestFailureLog(L"ReceiveScheduleInfo", code, answer);
        return false;
    }
    // Only a 2xx answer whose "items" is an array replaces the schedules; anything else
    // keeps the stored set (a failing server must not wipe the device's schedules).
    WDocument document;
    const bool parsed = !ParseWideJson(document, answer.GetResponseData()).HasParseError();
    WValue* items = nullptr;
    if (parsed && document.IsObject()) {
        auto it = document.FindMember(L"items");
        if (it != document.MemberEnd() && it->value.IsArray())
            items = &it->value;
    }
    if (!answer.IsResponseOK() || items == nullptr) {
        WriteRequestFailureLog(L"ReceiveScheduleInfo", 0, answer);
        return false;
    }

    std::vector<std::shared_ptr<CScheduleBaseInfo>> records;
    std::set<std::wstring> ids;
    for (WValue& element : items->GetArray()) {
        std::shared_ptr<CScheduleBaseInfo> info = MakeScheduleInfoFromJson(element);
        if (!info)
            continue;
        records.push_back(info);
        ids.insert(info->GetScheduleId());
    }

    std::lock_guard<std::recursive_mutex> change(m_changeMutex);
    m_scheduleInfoList.Clear();
    ClearMonitoringLocked();
    std::shared_ptr<CScheduleInfoList> previous = m_scheduleDB->GetScheduleInfoList();
    m_scheduleDB->DropScheduleTable();
    m_scheduleDB->CreateScheduleTable(m_databasePath);
    m_scheduleDB->AddColumnToScheduleTable();
    m_scheduleDB->CreateFileTable(m_databasePath);
    // completed-file records of schedules that stay are kept
    m_scheduleDB->RetainFileData(ids);
    for (const std::shared_ptr<CScheduleBaseInfo>& info : records) {
        std::shared_ptr<CScheduleBaseInfo> old =
            previous ? previous->GetScheduleInfo(info->GetScheduleId()) : std::shared_ptr<CScheduleBaseInfo>();
        if (old)
            info->SetLastTransferTime(old->GetLastTransferTime());
        InsertScheduleLocked(info);
    }
    Notify();
    return true;
}

bool CScheduleManagerThread::RequestScheduleInfo(CPropertyDataBase& settings)
{
    if (!m_scheduleDB)
        return false;
    CCorvCURL client(settings.GetBrowserInfo(), settings.GetConnectTimeoutSecond(), settings.GetSocketTimeoutSecond(),
                     settings.GetUseProxy(), settings.GetProxyUserId(), settings.GetProxyPassword(), false);
    client.SetCharset(settings.GetCharset());
    client.SetUserAgent(settings.GetUserAgent());
    client.SetCookie(settings.GetCookie(), settings.GetJSessionId());
    client.SetURL(settings.GetResponseUrl());
    client.SetHeader(L"Accept", AGENT_ACCEPT_HEADER);
    client.SetHeader(L"Cache-Control", AGENT_CACHE_CONTROL_HEADER);
    WDocument json;
    json.SetObject();
    const std::wstring ip = GetLocalIP();
    json.AddMember(L"_action", L"RequestSchedule", json.GetAllocator());
    json.AddMember(L"_ipAddress", WValue(ip.c_str(), json.GetAllocator()), json.GetAllocator());
    client.SetPostData(L"_action", std::wstring(L"RequestSchedule"));
    client.SetPostData(L"_jsonData", JsonToWideString(json));
    CResponseData answer(settings.GetCharset(), false, nullptr, nullptr);
    AttachAnswer(client, answer);
    client.Perform(false, nullptr, nullptr);
    return true;
}
