#include "shared/schedule/CMFTInfo.h"

#include "common/core/CorvUtility.h"
#include "shared/schedule/MftDBNames.h"

CMFTInfo::CMFTInfo() : m_index(0), m_action(MFTTRANSFER_ACTION_START_TRANSFER), m_retryCount(0) {}

CMFTInfo::~CMFTInfo() = default;

std::wstring CMFTInfo::GetMftActionToString() const { return GetMftActionToString(m_action); }

std::wstring CMFTInfo::GetMftActionToString(int action)
{
    switch (action) {
    case MFTTRANSFER_ACTION_START_TRANSFER:
        return ACTION_START_TRANSFER;
    case MFTTRANSFER_ACTION_START_UPLOAD_FILE_INFO:
        return ACTION_START_UPLOAD_FILE_INFO;
    case MFTTRANSFER_ACTION_START_DOWNLOAD_FILE_INFO:
        return ACTION_START_DOWNLOAD_FILE_INFO;
    case MFTTRANSFER_ACTION_DOWNLOAD_COMPLETE_FILE_INFO:
        return ACTION_DOWNLOAD_COMPLETE_FILE_INFO;
    case MFTTRANSFER_ACTION_TRANSFER_STATUS:
    case MFTTRANSFER_ACTION_TRANSFER_COMPLETE:
    case MFTTRANSFER_ACTION_TRANSFER_CANCEL:
    case MFTTRANSFER_ACTION_TRANSFER_ERROR:
    case MFTTRANSFER_ACTION_TRANSFER_PAUSE:
        return ACTION_TRANSFER_STATUS;
    case MFTTRANSFER_ACTION_TRANSFER_SERVER_INFO:
        return ACTION_TRANSFER_SERVER_INFO;
    case MFTTRANSFER_ACTION_TRANSFER_FILELIST_INFO:
        return ACTION_TRANSFER_FILELIST_INFO;
    case MFTTRANSFER_ACTION_UPLOAD_COMPLETE_FILE_INFO:
        return ACTION_UPLOAD_COMPLETE_FILE_INFO;
    default:
        return std::wstring();
    }
}

void CMFTInfo::SetValue(const std::string& column, const std::string& value)
{
    int number = 0;
    if (column == MFT_IDX_COLUMN_NAME) {
        if (DecimalTextToInt32(value, number))
            m_index = number;
    } else if (column == MFT_TRANSFERID_COLUMN_NAME) {
        m_transferId = value;
    } else if (column == MFT_ACTION_COLUMN_NAME) {
        if (DecimalTextToInt32(value, number))
            m_action = static_cast<eMFTTRANSFER_ACTION>(number);
    } else if (column == MFT_CONTENTS_COLUMN_NAME) {
        m_contents = Utf8ToWide(value);
    } else if (column == MFT_FILEID_COLUMN_NAME) {
        m_fileId = value;
    }
}
