/*
 * Converts progress and final-state reports between fields and JSON. Loading takes the action from
 * the base part first and then lets the state text refine it, so a report that says
 * "TransferStatus" can end up as complete, cancel, pause or error. Writing goes the other way: the
 * action text is constant and the state text carries the difference. The file counts travel as one
 * text, "current/total".
 */
#include "common/datamodel/CMFTTransferStatusInfo.h"

#include "common/core/CorvUtility.h"
#include "common/datamodel/MFTJsonUtil.h"

namespace {
// Indexed by eTRANSFER_STATE, so the order here must match the enum from TRANSFER_STATE_START to
// TRANSFER_STATE_ERROR.
const wchar_t* const STATE_TEXTS[] = {L"transferStart",  L"transferring",  L"transferComplete",
                                      L"transferCancel", L"transferPause", L"transferError"};

// A part that is not a decimal int counts as 0.
int CountOf(const std::wstring& text)
{
    int32_t count = 0;
    return DecimalTextToInt32(WideToUtf8(text), count) ? count : 0;
}
}  // namespace

CMFTTransferStatusInfo::CMFTTransferStatusInfo()
    : m_transferStatus(TRANSFER_STATE_START),
      m_transferBytes(0),
      m_totalBytes(0),
      m_transferSpeed(0),
      m_transferPercent(0),
      m_totalFileCount(0),
      m_transferringFileCount(0),
      m_errorCode(0)
{
}

CMFTTransferStatusInfo::~CMFTTransferStatusInfo() {}

bool CMFTTransferStatusInfo::LoadFromJson(const CDataModelWValue& value)
{
    // Sets m_action from the "Action" text; it runs before the state table, which may replace that
    // value.
    LoadBaseFromJson(value);

    struct StateEntry {
        const wchar_t* text;
        eTRANSFER_STATE state;
        // False for the two running states, which keep the action already loaded; their action
        // column is then unused.
        bool setsAction;
        eMFTTRANSFER_ACTION action;
    };
    static const StateEntry STATES[] = {
        {L"transferStart", TRANSFER_STATE_START, false, MFTTRANSFER_ACTION_TRANSFER_STATUS},
        {L"transferring", TRANSFER_STATE_TRANSFERRING, false, MFTTRANSFER_ACTION_TRANSFER_STATUS},
        {L"transferComplete", TRANSFER_STATE_COMPLETE, true, MFTTRANSFER_ACTION_TRANSFER_COMPLETE},
        {L"transferCancel", TRANSFER_STATE_CANCEL, true, MFTTRANSFER_ACTION_TRANSFER_CANCEL},
        {L"transferPause", TRANSFER_STATE_PAUSE, true, MFTTRANSFER_ACTION_TRANSFER_PAUSE},
        {L"transferError", TRANSFER_STATE_ERROR, true, MFTTRANSFER_ACTION_TRANSFER_ERROR},
    };
    const std::wstring state = corvjson::Text(value, L"TransferStatus");
    // An unknown or missing state text matches no entry, and both the state and the action stay
    // unchanged.
    for (const StateEntry& entry : STATES) {
        if (state == entry.text) {
            m_transferStatus = entry.state;
            if (entry.setsAction)
                m_action = entry.action;
            break;
        }
    }

    m_transferBytes = corvjson::UInt64(value, L"TransferBytes");
    m_totalBytes = corvjson::UInt64(value, L"TotalBytes");
    m_transferSpeed = static_cast<long>(corvjson::Int64(value, L"TransferSpeed"));
    m_transferPercent = corvjson::Int(value, L"TransferPercent");
    LoadServerFromJson(value);

    const std::wstring count = corvjson::Text(value, L"TransferFileCount");
    // "3/10" gives 3 transferring and 10 in total. Without a slash, "5" gives 5 for both. The
    // split is at the first slash, so "1/2/3" gives 1, and 0 for the rest "2/3", which is not a
    // number.
    const std::wstring::size_type slash = count.find(L'/');
    if (slash == std::wstring::npos) {
        m_transferringFileCount = m_totalFileCount = CountOf(count);
    } else {
        m_transferringFileCount = CountOf(count.substr(0, slash));
        m_totalFileCount = CountOf(count.substr(slash + 1));
    }

    const WValue& error = corvjson::Member(value, L"errorInfo");
    // The error fields are read whatever the state is; a report without the object leaves them
    // unchanged.
    if (error.IsObject()) {
        m_errorType = corvjson::Text(error, L"errorType");
        m_errorCode = corvjson::Int(error, L"errorCode");
        m_errorMessage = corvjson::Text(error, L"errorMessage");
    }
    CreateString();
    return true;
}

void CMFTTransferStatusInfo::CreateString()
{
    using namespace mftjson;
    WDocument document;
    document.SetObject();
    WAllocator& a = document.GetAllocator();
    AddString(document, L"Action", L"TransferStatus", a);
    AddString(document, L"TransferId", Utf8ToWide(m_transferId), a);
    AddDecimal(document, L"TransferSpeed", static_cast<int64_t>(m_transferSpeed), a);
    AddDecimal(document, L"TransferPercent", static_cast<int64_t>(m_transferPercent), a);
    AddDecimal(document, L"TransferBytes", m_transferBytes, a);
    AddDecimal(document, L"TotalBytes", m_totalBytes, a);
    AddServerToJson(document);
    AddString(document, L"TransferFileCount",
              std::to_wstring(m_transferringFileCount) + L"/" + std::to_wstring(m_totalFileCount), a);
    // Guards the array index below: a state outside the range is written as an empty text.
    const bool known = m_transferStatus >= TRANSFER_STATE_START && m_transferStatus <= TRANSFER_STATE_ERROR;
    AddString(document, L"TransferStatus", known ? STATE_TEXTS[m_transferStatus] : L"", a);
    // Error details are written for the error state alone, so values left from an earlier error do
    // not appear in other reports.
    if (m_transferStatus == TRANSFER_STATE_ERROR) {
        WValue error(rapidjson::kObjectType);
        AddString(error, L"errorType", m_errorType, a);
        error.AddMember(WValue(L"errorCode", a), WValue(m_errorCode), a);
        AddString(error, L"errorMessage", m_errorMessage, a);
        document.AddMember(WValue(L"errorInfo", a), error, a);
    }
    SetString(JsonToWideString(document));
}
