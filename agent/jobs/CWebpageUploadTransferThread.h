// The agent's job for one upload that a browser page started on /webpage. It runs the
// upload engine like the upload base but posts no results, progress or file list: it keeps
// a page-visible state that the page polls, records the page's domain row (its resume
// list) while the upload can be resumed, cancels itself when the page stops polling, and
// is erased by the handshake of its end and the page's poll of it.
#pragma once

#include <memory>
#include <string>

#include <boost/shared_ptr.hpp>

#include "agent/jobs/CActivateTransferThread.h"
#include "agent/jobs/CWebpageJob.h"

class CUploadFileInfo;
class CWebpageTransferInfo;

class CWebpageUploadTransferThread : public CWebpageJob<CActivateTransferThread, CWebpageTransferInfo> {
public:
    explicit CWebpageUploadTransferThread(const boost::shared_ptr<CWebpageTransferInfo>& transferInfo);
    ~CWebpageUploadTransferThread() override;

    bool LoadFromFileInfo(FileInfoPtr file) override;
    void MakePropertyData() override;
    bool MakeFileList() override;
    void ExecuteTransferThread() override;

protected:
    std::wstring FilesJson(const FileInfoListPtr& fileList, eWebpageTransferState state, bool live) override;
    // One file's item of the page's files.
    void PageItem(WValue& item, CUploadFileInfo& file, eWebpageTransferState state, bool live, WAllocator& allocator);
    // The UTF-8 "files" value that FilesJson's text of an end state gives.
    std::string EndFilesValue(const FileInfoListPtr& fileList, eWebpageTransferState state);
    bool UseSmoothGraph() const override;
    void PushPageTerminate() override;
    void EndRun(const FileInfoListPtr& fileList, eWebpageTransferState state) override;
};

typedef std::shared_ptr<CWebpageUploadTransferThread> CWebpageUploadTransferThreadPtr;
