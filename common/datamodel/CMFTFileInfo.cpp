#include "common/datamodel/CMFTFileInfo.h"

#include <boost/make_shared.hpp>

#include "common/core/CorvUtility.h"
#include "common/datamodel/CDownloadFileInfo.h"
#include "common/datamodel/CEncryptFileInfo.h"
#include "common/datamodel/CFileInfo.h"
#include "common/datamodel/CTransferFileInfo.h"
#include "common/datamodel/CUploadFileInfo.h"
#include "common/datamodel/MFTJsonUtil.h"

namespace {
// The folder part of a save path: the text before the trailing file name (else before its
// first occurrence, else the whole text).
std::wstring DownloadPathOf(const std::wstring& savePath, const std::wstring& saveName)
{
    if (saveName.empty())
        return savePath;
    if (savePath.size() >= saveName.size() &&
        savePath.compare(savePath.size() - saveName.size(), saveName.size(), saveName) == 0)
        return savePath.substr(0, savePath.size() - saveName.size());
    const std::wstring::size_type at = savePath.find(saveName);
    return at != std::wstring::npos ? savePath.substr(0, at) : savePath;
}
}  // namespace

CMFTFileInfo::CMFTFileInfo() {}

CMFTFileInfo::~CMFTFileInfo() {}

bool CMFTFileInfo::LoadFromJson(const CDataModelWValue& value)
{
    LoadBaseFromJson(value);
    m_creationTime = corvjson::Text(value, L"CreationTime");
    m_modifiedTime = corvjson::Text(value, L"ModifiedTime");
    m_integrityType = corvjson::Text(value, L"IntegrityType");
    m_integrityValue = corvjson::Text(value, L"IntegrityValue");

    const std::wstring url = corvjson::Text(value, L"URL");
    const std::string fileId = corvjson::Utf8(value, L"FileId");
    const std::wstring originalName = corvjson::Text(value, L"OriginalFileName");
    const std::wstring saveName = corvjson::Text(value, L"SaveFileName");
    const uint64_t fileSize = corvjson::UInt64(value, L"FileSize");
    const bool encrypted = corvjson::Bool(value, L"IsEncrypt");
    const bool compressed = corvjson::Bool(value, L"IsCompress");

    boost::shared_ptr<CTransferFileInfo> file;
    if (m_action == MFTTRANSFER_ACTION_START_UPLOAD_FILE_INFO ||
        m_action == MFTTRANSFER_ACTION_UPLOAD_COMPLETE_FILE_INFO) {
        boost::shared_ptr<CUploadFileInfo> upload;
        if (m_action == MFTTRANSFER_ACTION_UPLOAD_COMPLETE_FILE_INFO && encrypted) {
            boost::shared_ptr<CEncryptFileInfo> encrypt = boost::make_shared<CEncryptFileInfo>();
            encrypt->SetEncryptFileSize(corvjson::UInt64(value, L"EncryptFileSize"));
            upload = encrypt;
        } else {
            upload = boost::make_shared<CUploadFileInfo>();
        }
        upload->SetFilePath(corvjson::Text(value, L"FilePath"));
        upload->SetFolder(corvjson::Bool(value, L"IsFolder"));
        upload->SetServerFilePath(corvjson::Text(value, L"SaveFilePath"));
        file = upload;
    } else if (m_action == MFTTRANSFER_ACTION_START_DOWNLOAD_FILE_INFO) {
        boost::shared_ptr<CDownloadFileInfo> download = boost::make_shared<CDownloadFileInfo>();
        download->SetDownloadPath(DownloadPathOf(corvjson::Text(value, L"SaveFilePath"), saveName));
        file = download;
    } else if (m_action == MFTTRANSFER_ACTION_DOWNLOAD_COMPLETE_FILE_INFO) {
        file = boost::make_shared<CDownloadFileInfo>();
    } else {
        file = boost::make_shared<CTransferFileInfo>();
    }

    file->SetURL(url);
    file->SetUniqueId(fileId);
    file->SetFileName(originalName);
    file->SetNewFileName(saveName);
    file->SetFileSize(fileSize);
    file->SetServerHost(corvjson::Text(value, L"ServerHost"));
    file->SetServerId(corvjson::Text(value, L"ServerId"));
    file->SetServerGroupId(corvjson::Text(value, L"ServerGroupId"));
    file->SetCrypt(encrypted);
    file->SetCompress(compressed);
    const WValue& mrtInfo = corvjson::Member(value, L"ExtraMrtInfo");
    if (!mrtInfo.IsNull())
        file->SetMrtInfo(mrtInfo);
    m_fileInfo = file;
    CreateString();
    return true;
}

void CMFTFileInfo::CreateString()
{
    using namespace mftjson;
    WDocument document;
    document.SetObject();
    WAllocator& a = document.GetAllocator();
    const boost::shared_ptr<CFileInfo> file = m_fileInfo;
    const CTransferFileInfo* transfer = dynamic_cast<const CTransferFileInfo*>(file.get());
    const CUploadFileInfo* upload = dynamic_cast<const CUploadFileInfo*>(file.get());
    const CDownloadFileInfo* download = dynamic_cast<const CDownloadFileInfo*>(file.get());

    switch (m_action) {
    case MFTTRANSFER_ACTION_START_UPLOAD_FILE_INFO:
    case MFTTRANSFER_ACTION_UPLOAD_COMPLETE_FILE_INFO: {
        const bool start = m_action == MFTTRANSFER_ACTION_START_UPLOAD_FILE_INFO;
        AddString(document, L"Action", start ? L"StartUploadFileInfo" : L"UploadCompleteFileInfo", a);
        if (!file)
            break;
        AddString(document, L"SaveFilePath", upload ? upload->GetServerFilePath() : std::wstring(), a);
        AddString(document, L"FilePath", file->GetFilePath(), a);
        if (!start && file->IsCrypt()) {
            const CEncryptFileInfo* encrypt = dynamic_cast<const CEncryptFileInfo*>(file.get());
            document.AddMember(WValue(L"EncryptFileSize", a),
                               WValue(static_cast<uint64_t>(encrypt ? encrypt->GetEncryptFileSize() : 0)), a);
        }
        AddFlag(document, L"IsFolder", file->IsFolder(), a);
        AddString(document, L"FileAttribute", L"", a);
        break;
    }
    case MFTTRANSFER_ACTION_START_DOWNLOAD_FILE_INFO:
        AddString(document, L"Action", L"StartDownloadFileInfo", a);
        if (!file)
            break;
        AddString(document, L"SaveFilePath", download ? download->GetDownloadFullPath() : std::wstring(), a);
        break;
    case MFTTRANSFER_ACTION_DOWNLOAD_COMPLETE_FILE_INFO:
        AddString(document, L"Action", L"DownloadCompleteFileInfo", a);
        if (!file)
            break;
        AddString(document, L"FileAttribute", L"", a);
        break;
    default:
        break;
    }

    AddString(document, L"TransferId", Utf8ToWide(m_transferId), a);
    if (file) {
        const std::wstring name = file->GetFileName();
        const bool crypt = file->IsCrypt();
        const bool compress = file->IsCompress();
        AddString(document, L"FileId", Utf8ToWide(file->GetUniqueId()), a);
        AddString(document, L"OriginalFileName", name, a);
        AddString(document, L"SaveFileName", transfer ? transfer->GetNewFileName() : std::wstring(), a);
        AddString(document, L"URL", file->GetURL(0), a);
        AddDecimal(document, L"FileSize", file->GetFileSize(), a);
        AddString(document, L"MimeType", Utf8ToWide(GetMimeType(name)), a);
        AddString(document, L"ServerHost", transfer ? transfer->GetServerHost() : std::wstring(), a);
        AddString(document, L"ServerId", transfer ? transfer->GetServerId() : std::wstring(), a);
        AddString(document, L"ServerGroupId", transfer ? transfer->GetServerGroupId() : std::wstring(), a);
        AddFlag(document, L"IsEncrypt", crypt, a);
        AddString(document, L"CryptoSystem", crypt ? L"aes256" : L"", a);
        AddFlag(document, L"IsCompress", compress, a);
        AddString(document, L"CompressionSystem", compress ? L"zip" : L"", a);
        AddString(document, L"CreationTime", m_creationTime, a);
        AddString(document, L"ModifiedTime", m_modifiedTime, a);
        AddString(document, L"IntegrityType", m_integrityType, a);
        AddString(document, L"IntegrityValue", m_integrityValue, a);
        const CWStringMap mrtInfo = file->GetMrtInfo();
        if (!mrtInfo.empty()) {
            WValue extra(rapidjson::kObjectType);
            for (const auto& pair : mrtInfo)
                AddString(extra, pair.first, pair.second, a);
            document.AddMember(WValue(L"ExtraMrtInfo", a), extra, a);
        }
    }
    SetString(JsonToWideString(document));
}
