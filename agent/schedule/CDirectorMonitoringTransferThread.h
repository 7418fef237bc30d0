// The folder-monitoring job of one real-time schedule: uploads the changes the folder
// watcher hands over, one upload at a time, each with a fresh file list, until the stop
// marker arrives; then it queues its erase item, and requests that came after the
// marker go back to the job manager as a new start. Changes that queued up while an
// upload ran go together in the next upload (at most MAX_BATCH, one entry per path); while
// they wait, a change keeps no request record of its own (see the queue).
#pragma once

#include <mutex>

#include "agent/schedule/CDirectorMonitoringTransferQueue.h"
#include "agent/schedule/CScheduleTransferThread.h"

class CDirectoryMonitoringTransferInfo;

class CDirectorMonitoringTransferThread : public CScheduleTransferThread {
public:
    static constexpr size_t MAX_BATCH = 500;

    explicit CDirectorMonitoringTransferThread(const boost::shared_ptr<CDirectoryMonitoringTransferInfo>& first);
    ~CDirectorMonitoringTransferThread() override;

    void PushDirectoryMonitoringTransferInfo(const boost::shared_ptr<CDirectoryMonitoringTransferInfo>& request);
    void PushDirectoryMonitoringTransferInfo(const boost::shared_ptr<CTransferBaseInfo>& record) override;
    // Queues the stop marker, then stops the running upload.
    void Terminate(bool pause) override;

    void Entry() override;
    void MakePropertyData() override;
    bool MakeFileList() override;
    void PushTermainteEvent() override;

    // Uploads run so far (for tests).
    int GetUploadCount();

private:
    boost::shared_ptr<CDirectoryMonitoringTransferInfo> CurrentRequest();
    // Adds the upload entry of one change to the file list (or queue of added paths), with
    // the upload settings of its request.
    bool AddChange(const CDirectoryMonitoringTransferInfo& request, const CChangedFileInfo& change);

    CDirectorMonitoringTransferQueue m_queue;
    std::mutex m_currentMutex;
    boost::shared_ptr<CDirectoryMonitoringTransferInfo> m_current;
    bool m_ended;
    int m_uploads;
};
