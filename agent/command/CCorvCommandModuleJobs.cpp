// The transfer actions of "/command".
#include "agent/command/CCorvCommandModule.h"

#include "agent/command/CommandTransfers.h"
#include "common/core/ActionParam.h"
#include "common/core/CorvJson.h"

using local_actions::ReadParam;

bool CCorvCommandModule::Upload(const std::wstring& param)
{
    WDocument document;
    bool mismatch = false;
    if (!ReadParam(param, L"upload", document, mismatch))
        return false;
    return mismatch || command_transfers::Upload(param, document);
}

bool CCorvCommandModule::UploadCancel(const std::wstring& param)
{
    WDocument document;
    bool mismatch = false;
    if (!ReadParam(param, L"uploadCancel", document, mismatch))
        return false;
    if (!mismatch)
        command_transfers::CancelUpload(corvjson::Utf8(document, L"transferID"), false);
    return true;
}

bool CCorvCommandModule::Download(const std::wstring& param)
{
    WDocument document;
    bool mismatch = false;
    if (!ReadParam(param, L"download", document, mismatch))
        return false;
    return mismatch || command_transfers::Download(param, document, true);
}

bool CCorvCommandModule::DownloadCancel(const std::wstring& param)
{
    WDocument document;
    bool mismatch = false;
    if (!ReadParam(param, L"downloadCancel", document, mismatch))
        return false;
    if (!mismatch)
        command_transfers::CancelDownload(corvjson::Utf8(document, L"transferID"), false);
    return true;
}

bool CCorvCommandModule::RealTimeUpload(const std::wstring& param)
{
    WDocument document;
    bool mismatch = false;
    if (!ReadParam(param, L"realtime", document, mismatch))
        return false;
    return mismatch || command_transfers::RealTimeUpload(param, document);
}

bool CCorvCommandModule::RetryTransfer(const std::wstring& param)
{
    WDocument document;
    bool mismatch = false;
    if (!ReadParam(param, L"retryTransfer", document, mismatch))
        return false;
    return mismatch || command_transfers::Retry(corvjson::Utf8(document, L"transferID"));
}
