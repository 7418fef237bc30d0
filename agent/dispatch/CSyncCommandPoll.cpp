#include "agent/dispatch/CSyncCommandPoll.h"

#include <chrono>

#include <cryptopp/rsa.h>

#include "agent/command/CExecuteCommandThread.h"
#include "agent/core/AgentConstants.h"
#include "agent/core/AgentRequest.h"
#include "agent/core/CMongooseServer.h"
#include "common/core/CCorvCURL.h"
#include "common/core/CEncryption.h"
#include "common/core/CResponseData.h"
#include "common/core/CorvJson.h"
#include "common/core/CorvUtility.h"
#include "common/engine/EngineThread.h"

CSyncCommandPoll::CSyncCommandPoll(CIotConfig& config) : m_config(config), m_pollStop(false) {}

CSyncCommandPoll::~CSyncCommandPoll() {}

void CSyncCommandPoll::Wake()
{
    std::lock_guard<std::mutex> poll(m_pollLock);
    m_pollWakeUp.notify_one();
}

void CSyncCommandPoll::SetCommandFactory(CommandFactory factory)
{
    std::lock_guard<std::mutex> guard(m_commandLock);
    m_commandFactory = std::move(factory);
}

std::vector<std::wstring> CSyncCommandPoll::GetRunningCommandIds() const
{
    std::lock_guard<std::mutex> guard(m_commandLock);
    return std::vector<std::wstring>(m_runningCommandIds.begin(), m_runningCommandIds.end());
}

bool CSyncCommandPoll::RunSyncCommandThread()
{
    std::lock_guard<std::mutex> guard(m_pollThreadLock);
    if (m_pollThread)
        return true;
    try {
        m_pollThread = std::make_shared<boost::thread>(engine_thread::Start([this]() { SyncCommand(); }));
    } catch (const boost::thread_resource_error&) {
        return false;
    }
    return true;
}

void CSyncCommandPoll::SyncCommand()
{
    while (!m_pollStop) {
        if (!m_config.GetHost().empty() && !m_config.GetSyncCommandUrl().empty()) {
            bool newIds = false;
            SendSyncCommand(newIds);
            if (newIds)
                continue;
            const auto deadline =
                std::chrono::system_clock::now() + std::chrono::milliseconds(m_config.GetSyncCommandDelay());
            std::unique_lock<std::mutex> lock(m_pollLock, std::try_to_lock);
            if (!lock.owns_lock())
                continue;
            if (!m_pollStop)
                m_pollWakeUp.wait_until(lock, deadline);
        } else {
            std::unique_lock<std::mutex> lock(m_pollLock, std::try_to_lock);
            if (!lock.owns_lock())
                continue;
            if ((m_config.GetHost().empty() || m_config.GetSyncCommandUrl().empty()) && !m_pollStop)
                m_pollWakeUp.wait(lock);
        }
    }
}

bool CSyncCommandPoll::SendSyncCommand()
{
    bool newIds = false;
    return SendSyncCommand(newIds);
}

bool CSyncCommandPoll::SendSyncCommand(bool& newIds)
{
    std::lock_guard<std::mutex> commands(m_commandLock);
    // A cycle that reads no commands leaves none to compare the next answer with.
    std::set<std::wstring> answerIds;
    const bool held = RunCycle(answerIds);
    newIds = false;
    for (const std::wstring& id : answerIds)
        newIds = newIds || m_lastAnswerIds.count(id) == 0;
    m_lastAnswerIds.swap(answerIds);
    return held;
}

bool CSyncCommandPoll::RunCycle(std::set<std::wstring>& answerIds)
{
    const std::string host = m_config.GetHost();
    const std::wstring syncUrl = m_config.GetSyncCommandUrl();
    if (host.empty() || syncUrl.empty())
        return false;

    std::unique_ptr<CCorvCURL> client = CreateAgentClient(true);
    client->SetURL(syncUrl, L"", L"");
    // Shut-down does not wait for a poll the server holds open.
    client->SetAbortFlag(&m_pollStop);

    const std::wstring ip = GetLocalIP();
    const std::wstring port = Utf8ToWide(CMongooseServer::Instance()->GetPort());
    CryptoPP::InvertibleRSAFunction privateKey;
    CryptoPP::RSAFunction publicKey;
    std::wstring keyText;
    try {
        if (!CEncryption::CreateRSAKey(privateKey, publicKey))
            return false;
        keyText = Utf8ToWide(CEncryption::RSAPublicKeyToString(publicKey));
    } catch (const std::exception&) {
        return false;
    }

    WDocument request;
    request.SetObject();
    auto& allocator = request.GetAllocator();
    const std::wstring uniqueId = Utf8ToWide(m_config.GetUniqueId());
    const std::wstring mac = GetLocalMAC(ip);
    request.AddMember(L"deviceId", WValue(uniqueId.c_str(), allocator), allocator);
    request.AddMember(L"ip", WValue(ip.c_str(), allocator), allocator);
    request.AddMember(L"port", WValue(port.c_str(), allocator), allocator);
    request.AddMember(L"macAddress", WValue(mac.c_str(), allocator), allocator);
    request.AddMember(L"os", WValue(OS_KEYWORD, allocator), allocator);
    request.AddMember(L"ssl", false, allocator);
    request.AddMember(L"key", WValue(keyText.c_str(), allocator), allocator);
    WValue working(rapidjson::kArrayType);
    for (const std::wstring& id : m_runningCommandIds)
        working.PushBack(WValue(id.c_str(), allocator), allocator);
    request.AddMember(L"workingCommandId", working, allocator);
    client->SetPostData(L"param", JsonToWideString(request));

    CResponseData answer("UTF-8", false, nullptr, nullptr);
    // A command may list thousands of files.
    answer.SetBodyLimit(CResponseData::LIST_BODY_LIMIT);
    AttachAnswer(*client, answer);
    const int code = client->Perform(false, nullptr, nullptr);
    if (code != 0) {
        if (!m_pollStop)
            WriteRequestFailureLog(L"SyncCommand", code, answer);
        return false;
    }
    if (!answer.IsResponseOK()) {
        WriteRequestFailureLog(L"SyncCommand", 0, answer);
        return false;
    }
    const std::string& body = answer.GetRawResponseData();
    if (body.empty())
        return false;

    std::wstring plaintext;
    try {
        plaintext = Utf8ToWide(CEncryption::RSAStringDecrypt(CEncryption::StringDecryptBase64(body), privateKey));
    } catch (const std::exception&) {
        return false;
    }
    WDocument document;
    if (ParseWideJson(document, plaintext).HasParseError() || !document.IsArray() || document.Empty())
        return false;

    for (const WValue& element : document.GetArray()) {
        const std::wstring id = corvjson::Text(element, L"uuid");
        if (id.empty())
            continue;
        answerIds.insert(id);
        if (m_runningCommandIds.count(id) != 0)
            continue;
        m_runningCommandIds.insert(id);
        std::shared_ptr<CExecuteCommandThread> command;
        try {
            command = m_commandFactory ? m_commandFactory(element) : std::make_shared<CExecuteCommandThread>(element);
            if (!command)
                throw boost::thread_resource_error();
            command->SetEraseCommandCallback([this](std::wstring ended) { return EraseCommand(std::move(ended)); });
            m_runningCommands[id] = command;
            command->Run();
        } catch (const std::exception&) {
            // Refused: the id must not stay registered, so a later cycle can start it.
            m_runningCommandIds.erase(id);
            m_runningCommands.erase(id);
        }
    }
    return true;
}

bool CSyncCommandPoll::EraseCommand(std::wstring id)
{
    std::shared_ptr<CExecuteCommandThread> ended;
    {
        std::lock_guard<std::mutex> guard(m_commandLock);
        m_runningCommandIds.erase(id);
        auto it = m_runningCommands.find(id);
        if (it != m_runningCommands.end()) {
            ended = std::move(it->second);
            m_runningCommands.erase(it);
        }
    }
    // The last owner may be this reference: the object goes here, outside the lock.
    ended.reset();
    return true;
}

void CSyncCommandPoll::TerminateSyncCommandThread()
{
    {
        std::lock_guard<std::mutex> guard(m_pollThreadLock);
        if (!m_pollThread)
            return;
    }
    m_pollStop = true;
    std::lock_guard<std::mutex> poll(m_pollLock);
    m_pollWakeUp.notify_all();
}

void CSyncCommandPoll::JoinSyncCommandThread()
{
    std::shared_ptr<boost::thread> poll;
    {
        std::lock_guard<std::mutex> guard(m_pollThreadLock);
        poll = m_pollThread;
    }
    if (poll && poll->joinable())
        poll->join();
    std::map<std::wstring, std::shared_ptr<CExecuteCommandThread>> running;
    {
        std::lock_guard<std::mutex> guard(m_commandLock);
        running.swap(m_runningCommands);
    }
    for (auto& entry : running)
        entry.second->join();
}
