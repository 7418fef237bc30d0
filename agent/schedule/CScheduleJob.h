// What the jobs of a scheduled upload and a scheduled download share, on top of the upload
// (CActivateTransferThread) or download (CActivateDownloadTransferThread) job: the schedule
// request, its file-name rule, the schedule-store row of each finished file, no tray
// permission check, and a stop that is always a cancel.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include <boost/shared_ptr.hpp>

class CScheduleFileNameRule;

template <class TBase, class TInfo>
class CScheduleJob : public TBase {
public:
    typedef typename TBase::FileInfoPtr FileInfoPtr;

    explicit CScheduleJob(const boost::shared_ptr<TInfo>& transferInfo);
    ~CScheduleJob() override;

    // The schedule's file rules, with its name rule compiled once for the job.
    bool ExcludeFile(std::wstring url, std::wstring path, std::wstring name, std::wstring folder, uint64_t size,
                     std::wstring& message) override;
    bool CheckUserPermission() override;
    // The schedule-store row, then the base's handling.
    void FileTransferCompleted(FileInfoPtr file) override;
    // Stops the job: the terminate mark and, while it runs, the engine as a cancel (the
    // job manager always asks for a cancel); never a tray call.
    void Terminate(bool pause) override;
    void InsertTransferCompletedFileDBCallback(FileInfoPtr file);

    std::wstring GetScheduleId() const;

protected:
    // Compiles the schedule's name rule once for the job.
    void PrepareNameRule();

    boost::shared_ptr<TInfo> m_scheduleInfo;

private:
    std::once_flag m_ruleOnce;
    std::unique_ptr<CScheduleFileNameRule> m_nameRule;
};
