// The dispatch-server operations of CIotConfig: the registration and the remote-command
// poll's operations, which the configuration's poll object (CSyncCommandPoll) carries out.
#include "agent/core/CIotConfig.h"

#include "agent/core/AgentConstants.h"
#include "agent/core/AgentRequest.h"
#include "agent/dispatch/CSyncCommandPoll.h"
#include "common/core/CCorvCURL.h"
#include "common/core/CResponseData.h"
#include "common/core/CorvJson.h"
#include "common/core/CorvUtility.h"

// ---- Registration ---------------------------------------------------------------------

std::wstring CIotConfig::GetCorvIotInfo() const
{
    const std::wstring uniqueId = Utf8ToWide(GetUniqueId());
    return AddressRecord(&uniqueId);
}

bool CIotConfig::SendRegister()
{
    const std::string host = GetHost();
    if (host.empty())
        return false;
    if (!GetSyncCommandUrl().empty() && !GetUniqueId().empty())
        return true;

    std::unique_ptr<CCorvCURL> client = CreateAgentClient(false);
    client->SetURL(Utf8ToWide(host), L"", REGISTER_URL);
    client->SetPostData(L"", GetCorvIotInfo());
    CResponseData answer("UTF-8", false, nullptr, nullptr);
    AttachAnswer(*client, answer);
    const int code = client->Perform(false, nullptr, nullptr);
    if (code != 0) {
        WriteRequestFailureLog(L"SendRegister", code, answer);
        return false;
    }

    WDocument document;
    auto apply = [this, &document]() {
        const std::wstring syncUrl = corvjson::Text(document, L"syncUrl");
        const std::string uniqueId = corvjson::Utf8(document, L"uniqueId");
        if (!syncUrl.empty())
            SetSyncCommandUrl(syncUrl);
        if (!uniqueId.empty())
            SetUniqueId(uniqueId);
    };
    const std::wstring body = answer.GetResponseData();
    if (answer.IsResponseOK()) {
        if (!ParseWideJson(document, body).HasParseError())
            apply();
        return true;
    }
    WriteRequestFailureLog(L"SendRegister", 0, answer, body);
    if (answer.GetStatusCode() == 400 && !ParseWideJson(document, body).HasParseError() && document.IsObject() &&
        corvjson::Text(document, L"error") == L"exists") {
        apply();
        return true;
    }
    return false;
}

// ---- Remote-command poll ------------------------------------------------------------------

std::shared_ptr<CSyncCommandPoll> CIotConfig::CommandPoll()
{
    std::lock_guard<std::mutex> guard(m_pollLinkLock);
    if (!m_pollLink)
        m_pollLink = std::make_shared<CSyncCommandPoll>(*this);
    return std::static_pointer_cast<CSyncCommandPoll>(m_pollLink);
}

std::shared_ptr<CSyncCommandPoll> CIotConfig::ExistingCommandPoll() const
{
    std::lock_guard<std::mutex> guard(m_pollLinkLock);
    return std::static_pointer_cast<CSyncCommandPoll>(m_pollLink);
}

bool CIotConfig::RunSyncCommandThread() { return CommandPoll()->RunSyncCommandThread(); }

void CIotConfig::SyncCommand() { CommandPoll()->SyncCommand(); }

bool CIotConfig::SendSyncCommand() { return CommandPoll()->SendSyncCommand(); }

bool CIotConfig::EraseCommand(std::wstring id) { return CommandPoll()->EraseCommand(std::move(id)); }

void CIotConfig::TerminateSyncCommandThread()
{
    if (std::shared_ptr<CSyncCommandPoll> poll = ExistingCommandPoll())
        poll->TerminateSyncCommandThread();
}

void CIotConfig::JoinSyncCommandThread()
{
    if (std::shared_ptr<CSyncCommandPoll> poll = ExistingCommandPoll())
        poll->JoinSyncCommandThread();
}

std::vector<std::wstring> CIotConfig::GetRunningCommandIds() const
{
    std::shared_ptr<CSyncCommandPoll> poll = ExistingCommandPoll();
    return poll ? poll->GetRunningCommandIds() : std::vector<std::wstring>();
}

void CIotConfig::SetCommandFactory(CommandFactory factory) { CommandPoll()->SetCommandFactory(std::move(factory)); }
