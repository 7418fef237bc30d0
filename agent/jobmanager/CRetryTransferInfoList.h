// The failed transfers waiting for another attempt, keyed by transfer id (schedule id
// for the scheduled kinds), with their due times from the retry scenario. Every
// operation holds the list's mutex for its whole run.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include <boost/shared_ptr.hpp>

#include "agent/jobmanager/CRetryTransferScenario.h"

class CTransferBaseInfo;

class CRetryTransferInfoList {
public:
    CRetryTransferInfoList();
    ~CRetryTransferInfoList();
    CRetryTransferInfoList(const CRetryTransferInfoList&) = delete;
    CRetryTransferInfoList& operator=(const CRetryTransferInfoList&) = delete;

    // The key of a kind the list keeps: false for the kinds it does not keep.
    static bool GetKey(const CTransferBaseInfo& record, std::wstring& key);
    // Whether the kind is started only while its owner is signed in, and that owner.
    static bool HasOwnerTest(const CTransferBaseInfo& record, std::wstring& ownerId);

    // Sets the record's next transfer time from the scenario and stores it under its key
    // (replacing an entry); false when the kind is not kept.
    bool Push(const boost::shared_ptr<CTransferBaseInfo>& record);
    // Records without an owner test plus those whose owner is the login id.
    int32_t Count(const std::wstring& loginId);
    // Drops stop-retry records and records past their maximum (those marked stop-retry in
    // the store), then gives the eligible record with the earliest due time (the last key
    // among equal times); it stays in the list. Empty when none.
    boost::shared_ptr<CTransferBaseInfo> GetFirstTransferInfo(const std::wstring& loginId);
    // Removes the entry; gives the record that was there (empty when none).
    boost::shared_ptr<CTransferBaseInfo> Remove(const std::wstring& key);
    // Removes the entry only while it still holds that very record.
    bool RemoveIfSame(const std::wstring& key, const boost::shared_ptr<CTransferBaseInfo>& record);
    void Clear();
    boost::shared_ptr<CTransferBaseInfo> GetTransferInfo(const std::wstring& key);
    std::size_t Size();

private:
    std::mutex m_mutex;
    CRetryTransferScenario m_scenario;
    std::map<std::wstring, boost::shared_ptr<CTransferBaseInfo>> m_list;
};
