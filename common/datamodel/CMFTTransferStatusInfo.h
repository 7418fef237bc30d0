// MFT report of a transfer's progress (action 4) or final state (actions 12 to 15).
#pragma once

#include <cstdint>
#include <string>

#include "common/datamodel/CMFTServerReport.h"

// Carries the numbers and the state of one progress report. The setters are independent of each
// other and of the JSON text, so CreateString has to run after them.
class CMFTTransferStatusInfo : public CMFTServerReport {
public:
    CMFTTransferStatusInfo();
    ~CMFTTransferStatusInfo() override;

    // A "TransferFileCount" part that is not a decimal int reads as 0.
    bool LoadFromJson(const CDataModelWValue& value) override;
    void CreateString() override;

    // Changes the state but not the action. LoadFromJson derives a final action from the state
    // text, while a caller of this setter uses SetAction for that.
    void SetTransferStatus(eTRANSFER_STATE v) { m_transferStatus = v; }
    eTRANSFER_STATE GetTransferStatus() const { return m_transferStatus; }
    void SetTransferBytes(uint64_t v) { m_transferBytes = v; }
    uint64_t GetTransferBytes() const { return m_transferBytes; }
    void SetTotalBytes(uint64_t v) { m_totalBytes = v; }
    uint64_t GetTotalBytes() const { return m_totalBytes; }
    void SetTransferSpeed(long v) { m_transferSpeed = v; }
    long GetTransferSpeed() const { return m_transferSpeed; }
    void SetTransferPercent(int v) { m_transferPercent = v; }
    int GetTransferPercent() const { return m_transferPercent; }
    void SetTotalFileCount(int v) { m_totalFileCount = v; }
    int GetTotalFileCount() const { return m_totalFileCount; }
    void SetTransferringFileCount(int v) { m_transferringFileCount = v; }
    int GetTransferringFileCount() const { return m_transferringFileCount; }
    void SetErrorType(const std::wstring& v) { m_errorType = v; }
    std::wstring GetErrorType() const { return m_errorType; }
    void SetErrorCode(int v) { m_errorCode = v; }
    int GetErrorCode() const { return m_errorCode; }
    void SetErrorMessage(const std::wstring& v) { m_errorMessage = v; }
    std::wstring GetErrorMessage() const { return m_errorMessage; }

private:
    // Selects the "TransferStatus" text and decides whether the error object is written.
    eTRANSFER_STATE m_transferStatus;
    uint64_t m_transferBytes;
    uint64_t m_totalBytes;
    long m_transferSpeed;
    // Stored as given; it is not computed from the two byte counts here.
    int m_transferPercent;
    int m_totalFileCount;
    // The part before the slash in "TransferFileCount"; m_totalFileCount is the part after it.
    int m_transferringFileCount;
    std::wstring m_errorType;
    // Written as a JSON number inside "errorInfo", between the type and message texts.
    int m_errorCode;
    std::wstring m_errorMessage;
};

typedef boost::shared_ptr<CMFTTransferStatusInfo> CMFTTransferStatusInfoPtr;
