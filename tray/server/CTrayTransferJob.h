// What the tray's transfer manager needs of a job. The tray's download and upload jobs
// implement it and plug in with CTransferManager::RegisterJobFactory, one factory per
// record kind (tray/app/TrayJobKinds.cpp).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <boost/pointer_cast.hpp>
#include <boost/shared_ptr.hpp>

class CTransferBaseInfo;

class CTrayTransferJob {
public:
    virtual ~CTrayTransferJob() = default;

    // Prepares the job and starts its thread; false when the thread cannot be made.
    virtual bool Run() = 0;
    // Stops the job as a pause (true) or a cancel (false); does not wait.
    virtual void Terminate(bool pause) = 0;
    // Waits for the job's thread while it runs.
    virtual void join() = 0;
    virtual bool IsRunning() = 0;
    // While the job's run is still ending, notes that the job is to run again once it has
    // ended (true); false when no run is going on.
    virtual bool ResumeWhenRunEnds() { return IsRunning(); }
    virtual bool IsPause() = 0;
    virtual void IsResume(bool resume) = 0;
    // Queues the job's erase item with the manager (CTransferManager::PushEraseTransfer).
    virtual void SendEraseTransferThreadEvent() = 0;

    // Web-page jobs (kinds 8 and 9).
    virtual int GetTransferState() { return 0; }
    // The page's state answer as UTF-8 JSON text.
    virtual int GetWebpageTransferState(std::string& text)
    {
        text.clear();
        return GetTransferState();
    }
    // Returns true when the argument is true and consent had already been recorded;
    // otherwise records the argument and returns false.
    virtual bool SetEnableEraseTransferThread(bool enable) = 0;
    virtual bool IsNeedRetryTransfer() { return false; }
    virtual void IsNeedRetryTransfer(bool) {}
    // Send jobs (kinds 5 and 10): keep the stored rows when cancelled.
    virtual void IsRemoveTransferInfoDB(bool) {}
};

// Builds a job from its record, the agent directory and the database folder.
using TrayJobFactory = std::function<std::shared_ptr<CTrayTransferJob>(
    const boost::shared_ptr<CTransferBaseInfo>& record, const std::wstring& agentDirectory,
    const std::wstring& databaseDirectory)>;

// The factory of the job kind Job, made from a record of the type Record (none from a record
// of another type).
template <typename Job, typename Record>
TrayJobFactory MakeTrayJobFactory()
{
    return [](const boost::shared_ptr<CTransferBaseInfo>& record, const std::wstring& agentFolder,
              const std::wstring& databaseFolder) -> std::shared_ptr<CTrayTransferJob> {
        boost::shared_ptr<Record> typed = boost::dynamic_pointer_cast<Record>(record);
        if (!typed)
            return std::shared_ptr<CTrayTransferJob>();
        return std::make_shared<Job>(typed, agentFolder, databaseFolder);
    };
}
