// The agent's restore job: hands its request to the tray program, which runs the download
// and reports itself, and watches the tray process. When the tray program is gone the job
// ends as failed and its request goes to the retry scheduler.
#pragma once

#include <memory>

#include <boost/shared_ptr.hpp>

#include "agent/jobs/CActivateDownloadTransferThread.h"

class CRestoreTransferInfo;

class CRestoreTransferThread : public CActivateDownloadTransferThread {
public:
    explicit CRestoreTransferThread(const boost::shared_ptr<CRestoreTransferInfo>& transferInfo);
    ~CRestoreTransferThread() override;

    void Entry() override;
};

typedef std::shared_ptr<CRestoreTransferThread> CRestoreTransferThreadPtr;
