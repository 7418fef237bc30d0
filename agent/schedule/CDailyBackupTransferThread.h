// The daily-backup job: hands the whole upload to the tray program and watches it; a stop
// asks the tray to pause or cancel the backup of its schedule id.
#pragma once

#include <mutex>

#include "agent/schedule/CScheduleTransferThread.h"

class CDailyBackupTransferInfo;

class CDailyBackupTransferThread : public CScheduleTransferThread {
public:
    explicit CDailyBackupTransferThread(const boost::shared_ptr<CDailyBackupTransferInfo>& transferInfo);
    ~CDailyBackupTransferThread() override;

    void Entry() override;
    void Terminate(bool pause) override;

private:
    std::mutex m_stopMutex;
};
