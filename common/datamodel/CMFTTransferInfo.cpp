/*
 * Holds the part that the MFT reports share: the action, the transfer id and a map of extra pairs.
 * Derived records call LoadBaseFromJson first, read their own members, and call
 * AppendExtraDataToJson near the end of their CreateString. The finished text is kept in m_string
 * until the next CreateString or SetString.
 */
#include "common/datamodel/CMFTTransferInfo.h"

#include "common/core/CorvUtility.h"
#include "common/datamodel/MFTJsonUtil.h"

namespace {
struct ActionName {
    const wchar_t* name;
    eMFTTRANSFER_ACTION action;
};
// Maps the "Action" text of a report to its enum value; the comparison is exact, including case.
const ActionName ACTION_NAMES[] = {
    {L"StartTransfer", MFTTRANSFER_ACTION_START_TRANSFER},
    {L"TransferStatus", MFTTRANSFER_ACTION_TRANSFER_STATUS},
    {L"TransferServerInfo", MFTTRANSFER_ACTION_TRANSFER_SERVER_INFO},
    {L"StartUploadFileInfo", MFTTRANSFER_ACTION_START_UPLOAD_FILE_INFO},
    {L"UploadCompleteFileInfo", MFTTRANSFER_ACTION_UPLOAD_COMPLETE_FILE_INFO},
    {L"StartDownloadFileInfo", MFTTRANSFER_ACTION_START_DOWNLOAD_FILE_INFO},
    {L"DownloadCompleteFileInfo", MFTTRANSFER_ACTION_DOWNLOAD_COMPLETE_FILE_INFO},
    {L"TransferFileListInfo", MFTTRANSFER_ACTION_TRANSFER_FILELIST_INFO},
};
}  // namespace

CMFTTransferInfo::CMFTTransferInfo() : m_action(MFTTRANSFER_ACTION_START_TRANSFER) {}

CMFTTransferInfo::~CMFTTransferInfo() {}

void CMFTTransferInfo::LoadBaseFromJson(const CDataModelWValue& value)
{
    const std::wstring action = corvjson::Text(value, L"Action");
    // An action text that is not in the table leaves m_action as it was.
    for (const ActionName& entry : ACTION_NAMES) {
        if (action == entry.name) {
            m_action = entry.action;
            break;
        }
    }
    m_transferId = corvjson::Utf8(value, L"TransferId");
    const WValue& extra = corvjson::Member(value, L"ExtraData");
    if (extra.IsObject()) {
        for (WValue::ConstMemberIterator it = extra.MemberBegin(); it != extra.MemberEnd(); ++it) {
            // Extra members that are not strings are skipped. The others are merged into the map:
            // an existing key gets the new value, and keys absent from the report stay.
            if (it->value.IsString())
                m_extraData[JsonValueToWideString(it->name, std::wstring())] =
                    JsonValueToWideString(it->value, std::wstring());
        }
    }
}

bool CMFTTransferInfo::LoadFromJson(const CDataModelWValue& value)
{
    LoadBaseFromJson(value);
    CreateString();
    return true;
}

void CMFTTransferInfo::CreateString()
{
    WDocument document;
    document.SetObject();
    WAllocator& allocator = document.GetAllocator();
    mftjson::AddString(document, L"Action", L"StartTransfer", allocator);
    mftjson::AddString(document, L"TransferId", Utf8ToWide(m_transferId), allocator);
    AppendExtraDataToJson(document);
    m_string = JsonToWideString(document);
}

void CMFTTransferInfo::AppendExtraDataToJson(CDataModelWDocument& document) const
{
    if (m_extraData.empty())
        return;
    // RapidJSON can add members just to an object, so a document of another type is turned into an
    // empty object first.
    if (!document.IsObject())
        document.SetObject();
    WAllocator& allocator = document.GetAllocator();
    WValue extra(rapidjson::kObjectType);
    for (const auto& pair : m_extraData) {
        mftjson::AddString(document, pair.first, pair.second, allocator);
        mftjson::AddString(extra, pair.first, pair.second, allocator);
    }
    // AddMember moves the object out of the local value, so this follows the loop that fills it.
    document.AddMember(WValue(L"ExtraData", allocator), extra, allocator);
}
