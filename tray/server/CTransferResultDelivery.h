// Reports of the tray's jobs to the agent's /trayTransferResult: one POST each.
#pragma once

#include <string>

class CTransferResultDelivery {
public:
    bool CompletedInfoDelivery(int type, const std::string& transferId, const std::wstring& param);
    bool CancelInfoDelivery(int type, const std::string& transferId, const std::wstring& param);
    bool ErrorInfoDelivery(int type, const std::string& transferId, const std::wstring& param);
    bool EraseTransferThread(int type, const std::string& transferId);
    // On true, ids holds the agent's answer: its other download ids, quoted and comma-joined.
    bool GetDownloadTransferIds(const std::string& transferId, std::string& ids);

private:
    bool Deliver(const wchar_t* action, int type, const std::string& transferId, const std::wstring* param);
};
