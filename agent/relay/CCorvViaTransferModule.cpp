// The relay module's frame: creation, reading the request, dispatch and the answers.
#include "agent/relay/CCorvViaTransferModule.h"

#include <civetweb.h>

#include <cstring>
#include <limits>
#include <vector>

#include <boost/chrono.hpp>

#include "agent/core/AgentAnswers.h"
#include "agent/receive/ReceivePaths.h"
#include "agent/relay/CViaTransferInfoList.h"
#include "agent/relay/RelayTargets.h"
#include "common/core/ActionTable.h"
#include "common/core/CCorvCURL.h"
#include "common/core/CorvUtility.h"

namespace {

int64_t SignedSize(uint64_t size)
{
    const uint64_t largest = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    return static_cast<int64_t>(size > largest ? largest : size);
}

std::string Decode(const std::string& text)
{
    std::vector<char> out(text.size() + 1, '\0');
    const int n =
        mg_url_decode(text.c_str(), static_cast<int>(text.size()), out.data(), static_cast<int>(out.size()), 0);
    if (n < 0)
        return std::string();
    // The decoded text ends at its first NUL.
    return std::string(out.data(), std::strlen(out.data()));
}

}  // namespace

CCorvViaTransferModule::CCorvViaTransferModule(const std::wstring& destPath, uint64_t maxPostSize,
                                               const std::wstring& latitude, const std::wstring& longitude)
    : CCorvServerModule(destPath, SignedSize(maxPostSize), latitude, longitude),
      m_forwardStarted(false),
      m_forwardAnswered(false),
      m_isPost(false),
      m_holdChecked(false),
      m_refused(false),
      m_bodyShort(false),
      m_storeFailed(false),
      m_bodyEnded(false),
      m_abort(false)
{
}

CCorvViaTransferModule::~CCorvViaTransferModule()
{
    EndOfBody(false);
    if (m_heldStore)
        m_heldStore->ReleaseHeldBytes(m_heldReserved);
}

void CCorvViaTransferModule::ParseQuery(const std::string& query, std::map<std::string, std::string>& fields)
{
    std::string::size_type begin = 0;
    while (begin <= query.size()) {
        std::string::size_type amp = query.find('&', begin);
        if (amp == std::string::npos)
            amp = query.size();
        const std::string piece = query.substr(begin, amp - begin);
        begin = amp + 1;
        if (piece.empty())
            continue;
        const std::string::size_type eq = piece.find('=');
        if (eq == std::string::npos)
            fields[Decode(piece)] = std::string();
        else
            fields[Decode(piece.substr(0, eq))] = Decode(piece.substr(eq + 1));
    }
}

bool CCorvViaTransferModule::Parse(mg_connection* connection)
{
    const mg_request_info* info = mg_get_request_info(connection);
    if (info == nullptr || info->request_method == nullptr)
        return false;
    const std::string method = info->request_method;
    if (method == "GET") {
        if (info->query_string == nullptr)
            return true;
        std::string query = info->query_string;
        // The escaped text a decoded query of the largest size can come from.
        if (query.size() > MAX_QUERY_SIZE * 3) {
            receive::LogError("viatransfer: a query string of " + std::to_string(query.size()) + " bytes");
            return false;
        }
        ParseQuery(query, m_queryFields);
        return true;
    }
    if (method != "POST")
        return false;
    m_isPost = true;
    return CCorvParser::Parse(connection);
}

void CCorvViaTransferModule::EndOfBody(bool parsed)
{
    if (parsed && m_isFilePart && GetValue(L"_action") == L"attachFile" && GetValue(L"_destination").empty())
        FinishHeldBody();
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_bodyEnded = true;
        if (!parsed)
            m_abort = true;
    }
    m_pendingChanged.notify_all();
    if (!parsed)
        JoinForwarding();
}

void CCorvViaTransferModule::JoinForwarding()
{
    // A stopping server abandons the forwarding (libcurl sees the abort flag within a second).
    while (m_forwardThread.joinable()) {
        if (m_forwardThread.try_join_for(boost::chrono::milliseconds(100)))
            break;
        if (IsStopping())
            m_abort = true;
    }
}

const local_actions::ActionTable<CCorvViaTransferModule>& CCorvViaTransferModule::Actions()
{
    using M = CCorvViaTransferModule;
    using C = mg_connection*;
    using P = const std::wstring&;
    using namespace local_callers;
    static const local_actions::ActionTable<M> table = {
        {L"getServerInfo", [](M& m, C c, P) { return m.AnswerUpload(c, m.GetServerInfo()); }, OtherAgent},
        {L"speedCheck", [](M& m, C c, P) { return m.AnswerUpload(c, m.SpeedCheck()); }, OtherAgent},
        {L"getFileInfo", [](M& m, C c, P) { return m.AnswerUpload(c, m.GetFileInfo()); }, OtherAgent},
        {L"attachFile", [](M& m, C c, P) { return m.AnswerUpload(c, m.AttachFile()); }, OtherAgent},
        {L"attachFileCompleted", [](M& m, C c, P) { return m.AnswerUpload(c, m.AttachFileCompleted()); }, OtherAgent},
        {L"execute", [](M& m, C c, P) { return m.LoopbackExecute(c); }, OtherAgent},
        {L"downloadFileInfo", [](M& m, C c, P) { return m.AnswerDownload(c, m.DownloadFileInfo()); }, OtherAgent},
        {L"downloadFileSliceCompleted",
         [](M& m, C c, P) { return m.AnswerDownload(c, m.DownloadFileSliceCompleted()); }, OtherAgent},
        {L"downloadFileCompleted", [](M& m, C c, P) { return m.AnswerDownload(c, m.DownloadFileCompleted()); },
         OtherAgent},
        {L"getFileSlice", [](M& m, C c, P) { return m.GetFileSlice(c); }, OtherAgent},
        // A GET of held bytes (its fields in the query string).
        {L"GET", [](M& m, C c, P) { return !m.m_isPost && m.SendFile(c); }, OtherAgent},
    };
    return table;
}

bool CCorvViaTransferModule::Run(const local_actions::ActionCall& call)
{
    // A GET (its fields in the query string) is the row "GET", whatever it names.
    return Actions().Dispatch(*this, call, m_isPost ? GetValue(L"_action") : std::wstring(L"GET"));
}

bool CCorvViaTransferModule::LoopbackExecute(mg_connection* connection)
{
    // Opening a file is for this machine's own callers only.
    if (!CCorvParser::IsLoopbackPeer(connection)) {
        receive::LogError("viatransfer: execute refused for a peer other than the loopback address");
        return false;
    }
    return AnswerUpload(connection, CCorvServerModule::Execute());
}

bool CCorvViaTransferModule::AnswerUpload(mg_connection* connection, const std::wstring& answer)
{
    if (answer.empty())
        return false;
    m_result = WideToUtf8(answer);
    WriteSuccessAnswer(connection, m_result);
    return true;
}

bool CCorvViaTransferModule::AnswerDownload(mg_connection* connection, bool ok)
{
    if (!ok)
        return false;
    m_result.clear();
    WriteSuccessAnswer(connection, m_result);
    return true;
}

std::wstring CCorvViaTransferModule::SpeedCheck() { return FileCodeItem(); }

std::wstring CCorvViaTransferModule::FileCodeItem() const { return receive::Item(L"file_code", m_fileCode); }

void CCorvViaTransferModule::SetUpClient(CCorvCURL& client) const
{
    client.SetAddressCheck(relay_target::OwnPortsCheck(m_ownPorts));
}

std::wstring CCorvViaTransferModule::RefuseTarget(const std::wstring& url, const char* what) const
{
    receive::LogError(std::string("viatransfer: refused ") + what + " " + WideToUtf8(url) +
                      ": only http and https are relayed");
    return CCorvCURL::GetErrorMessage(CURLE_UNSUPPORTED_PROTOCOL);
}

bool CCorvViaTransferModule::HeldNames(const wchar_t* nameField, std::wstring& transferId, std::wstring& fileName) const
{
    transferId = GetValue(L"_transferId");
    fileName = nameField ? GetValue(nameField) : std::wstring();
    if (!receive::IsPlainName(transferId) || (nameField && !receive::IsPlainName(fileName))) {
        receive::LogError("viatransfer: a transfer id or file name that is not a plain name: " +
                          WideToUtf8(transferId) + " / " + WideToUtf8(fileName));
        return false;
    }
    return true;
}
