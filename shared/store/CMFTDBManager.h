// The MFT report store: report rows ("mftInfo") and per-transfer send settings
// ("propertyDataInfo"), both in the folder "mftInfo" of a database directory.
// Both programs write the same files; every look-up that decides how a row is written
// runs in the same write transaction as the write.
#pragma once

#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>
#include <vector>

#include "common/datamodel/CMFTTransferInfo.h"
#include "shared/schedule/CMFTInfo.h"

struct sqlite3;
class CPropertyDataBase;

class CMFTDBManager {
public:
    CMFTDBManager();
    ~CMFTDBManager();
    CMFTDBManager(const CMFTDBManager&) = delete;
    CMFTDBManager& operator=(const CMFTDBManager&) = delete;

    // Report table.
    bool CreateMftTable(std::string databaseDirectory);
    // Stores a report, held back or merged by the hold rules.
    bool InsertMftInfo(const CMFTTransferInfoPtr& report);
    bool InsertMftInfo(const std::string& transferId, eMFTTRANSFER_ACTION action, const std::wstring& contents);
    bool InsertMftInfo(const CMFTInfoPtr& info);
    bool UpdateEnableSend(const std::string& transferId, const std::string& fileId, bool enable);
    bool UpdateTransferStatus(const std::string& transferId, bool enable);
    // Sendable rows (isEnableSend 1 or NULL) not in the exclusion list ("'3','12'" or "17"),
    // ascending "idx", at most limit.
    std::vector<CMFTInfoPtr> GetMftInfo(const std::string& transferId, const std::string& excludeIdx, int limit);
    // First row not excluded, held or not; empty when none.
    CMFTInfoPtr GetFirstMftInfo(const std::string& transferId, const std::string& excludeIdx);
    int GetMftInfoCount(const std::string& transferId, const std::string& excludeIdx);
    bool ExistStartTransfer(const std::string& transferId);
    // Deletes a delivered row and, in the same transaction, releases what it held back:
    // the rows of its file once no start row of that file remains (start rows), or the
    // oldest remaining progress row (progress rows).
    bool RemoveMftInfo(int idx);
    // Removes the rows in one transaction (all or none), with the releases of removing
    // them one by one.
    bool RemoveMftInfo(const std::vector<int>& idxs);
    bool RemoveMftInfo(const std::string& transferId);
    bool DeleteMftTable();
    bool DropMftTable();

    // Send settings table.
    bool CreatePropertyDataTable(std::string databaseDirectory);
    bool InsertPropertyData(std::string transferId, std::shared_ptr<CPropertyDataBase> settings, bool transferError);
    std::shared_ptr<CPropertyDataBase> GetPropertyData(std::string transferId);
    bool RemovePropertyData(std::string transferId);
    bool DeletePropertyDataTable();
    bool DropPropertyDataTable();
    std::set<std::string> GetTransferIds();
    bool InsertTransferError(const std::string& transferId, bool transferError);
    bool IsTransferId(const std::string& transferId);

    // Parses an exclusion list into its values; false when the text is not of that form.
    static bool ParseIdxList(const std::string& text, std::vector<int>& values);

private:
    std::vector<CMFTInfoPtr> QueryRows(const std::string& transferId, const std::string& excludeIdx, bool sendableOnly,
                                       int limit);

    sqlite3* m_mftDB;
    sqlite3* m_propertyDataDB;
    std::mutex m_mftDBMutex;
    std::shared_mutex m_propertyDataDBMutex;
};
