// What the sender's and the receiver's job of a person-to-person send share, on top of the
// upload (CActivateTransferThread) or download (CActivateDownloadTransferThread) job: the
// start-error mark, whether a cancel removes the rows, and the end a lost tray causes.
#pragma once

#include <atomic>
#include <mutex>

#include <boost/shared_ptr.hpp>

template <class TBase>
class CSendJob : public TBase {
public:
    template <class TInfo>
    explicit CSendJob(const boost::shared_ptr<TInfo>& transferInfo)
        : TBase(transferInfo), m_removeTransferInfoDB(true), m_trayLost(false), m_transferStartError(false)
    {
    }
    ~CSendJob() override;

    void Init() override;
    // The tray is gone (and not asked to exit): the run ends as an error, its rows kept.
    void NotExistTray() override;
    void IsRemoveTransferInfoDB(bool remove) override { m_removeTransferInfoDB = remove; }
    bool GetTransferStartError();
    void SetTransferStartError(bool error);

protected:
    // The start of a run: false (and the job erased) when it is stopped already; else the
    // tray watch, the permission check and the settings.
    bool StartRun();

    std::atomic<bool> m_removeTransferInfoDB;
    std::atomic<bool> m_trayLost;

private:
    std::mutex m_startErrorMutex;
    bool m_transferStartError;
};
