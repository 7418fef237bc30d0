/*
 * Writes and reads the report that lists the files of a transfer. Loading makes a new
 * CFileInfoList, hands it to SetFileInfoList, then records the total size found in the text and
 * calls CreateString. Writing walks the list in its stored order, adds up folders and sizes on the
 * way, and lets a loaded total replace the computed one.
 */
#include "common/datamodel/CMFTTransferFileListInfo.h"

#include <boost/make_shared.hpp>

#include "common/core/CorvUtility.h"
#include "common/datamodel/CEncryptFileInfo.h"
#include "common/datamodel/CFileInfoList.h"
#include "common/datamodel/CTransferFileInfo.h"
#include "common/datamodel/MFTJsonUtil.h"

CMFTTransferFileListInfo::CMFTTransferFileListInfo() : m_hasLoadedTotalFileSize(false), m_loadedTotalFileSize(0) {}

CMFTTransferFileListInfo::~CMFTTransferFileListInfo() {}

// A loaded total belongs to the list it came with, so a new list drops it and CreateString
// computes the sum again.
void CMFTTransferFileListInfo::SetFileInfoList(const boost::shared_ptr<CFileInfoList>& list)
{
    m_fileInfoList = list;
    m_hasLoadedTotalFileSize = false;
    m_loadedTotalFileSize = 0;
}

bool CMFTTransferFileListInfo::LoadFromJson(const CDataModelWValue& value)
{
    LoadBaseFromJson(value);
    boost::shared_ptr<CFileInfoList> list = boost::make_shared<CFileInfoList>();
    const WValue& files = corvjson::Member(value, L"FileList");
    if (files.IsArray()) {
        for (const WValue& entry : files.GetArray()) {
            if (!entry.IsObject())
                continue;
            boost::shared_ptr<CTransferFileInfo> file = boost::make_shared<CTransferFileInfo>();
            file->SetURL(corvjson::Text(entry, L"URL"));
            file->SetUniqueId(corvjson::Utf8(entry, L"FileId"));
            file->SetFileName(corvjson::Text(entry, L"FileName"));
            file->SetFileSize(corvjson::UInt64(entry, L"FileSize"));
            file->SetFolder(corvjson::Bool(entry, L"IsFolder"));
            list->InsertFileInfo(file);
        }
    }
    // Has to come before the total is read, because SetFileInfoList resets both total fields.
    SetFileInfoList(list);
    const WValue& total = corvjson::Member(value, L"TotalFileSize");
    // A null value leaves the flag false, and the total is then summed from the entries. A
    // "TotalFileSize" of 0 still counts as loaded.
    if (!total.IsNull()) {
        m_hasLoadedTotalFileSize = true;
        m_loadedTotalFileSize = JsonValueToUIntmax_t(total, 0);
    }
    CreateString();
    return true;
}

void CMFTTransferFileListInfo::CreateString()
{
    using namespace mftjson;
    WDocument document;
    document.SetObject();
    WAllocator& a = document.GetAllocator();
    AddString(document, L"Action", L"TransferFileListInfo", a);
    AddString(document, L"TransferId", Utf8ToWide(m_transferId), a);

    WValue files(rapidjson::kArrayType);
    int folderCount = 0;
    uint64_t totalSize = 0;
    if (m_fileInfoList) {
        const int count = m_fileInfoList->GetFileInfoOrderSize();
        for (int i = 0; i < count; ++i) {
            // The order gives an id and the id gives the record; an id without a record is left
            // out of the array and both totals.
            const boost::shared_ptr<CFileInfo> file =
                m_fileInfoList->GetFileInfo(m_fileInfoList->GetUniqueIdFromFileInfoOrder(i));
            if (!file)
                continue;
            WValue entry(rapidjson::kObjectType);
            AddString(entry, L"URL", file->GetURL(0), a);
            AddString(entry, L"FileId", Utf8ToWide(file->GetUniqueId()), a);
            AddString(entry, L"FileName", file->GetFileName(), a);
            AddDecimal(entry, L"FileSize", file->GetFileSize(), a);
            AddFlag(entry, L"IsFolder", file->IsFolder(), a);
            // RapidJSON moves the entry into the array and leaves the local value null, so its
            // members must be complete by now.
            files.PushBack(entry, a);
            if (file->IsFolder())
                ++folderCount;
            const CEncryptFileInfo* encrypt = dynamic_cast<const CEncryptFileInfo*>(file.get());
            // An encrypted file counts with its encrypted size, although its "FileSize" member
            // holds the plain one. A plain file of 100 and an encrypted one of 50 that takes 64
            // give 164.
            totalSize += (file->IsCrypt() && encrypt) ? encrypt->GetEncryptFileSize() : file->GetFileSize();
        }
    }
    if (m_hasLoadedTotalFileSize)
        totalSize = m_loadedTotalFileSize;
    document.AddMember(WValue(L"FileList", a), files, a);
    document.AddMember(WValue(L"TotalFolderCount", a), WValue(folderCount), a);
    document.AddMember(WValue(L"TotalFileSize", a), WValue(totalSize), a);
    SetString(JsonToWideString(document));
}
