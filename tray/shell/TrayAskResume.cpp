#include "tray/shell/TrayAskResume.h"

#include "tray/shell/CTrayTaskBar.h"
#include "tray/shell/TrayEvents.h"
#include "tray/shell/TrayRecords.h"

std::wstring AskTrayResume(CTrayTaskBar* taskBar, const TrayAskResumeQuestion& question,
                           const std::shared_ptr<std::mutex>& mutex,
                           const std::shared_ptr<std::condition_variable_any>& condition,
                           const std::function<bool()>& stopped, std::chrono::milliseconds timeout)
{
    if (!taskBar)
        return ASK_RESUME_CANCEL_ANSWER;
    return AskTrayResume(
        [taskBar](CTrayAskResumeDialogInfo* record) {
            taskBar->PostTrayEvent(wxEVT_TRAY_OPEN_ASKRESUMEDIALOG, record);
        },
        question, mutex, condition, stopped, timeout);
}

std::wstring AskTrayResume(const std::function<void(CTrayAskResumeDialogInfo*)>& post,
                           const TrayAskResumeQuestion& question, const std::shared_ptr<std::mutex>& mutex,
                           const std::shared_ptr<std::condition_variable_any>& condition,
                           const std::function<bool()>& stopped, std::chrono::milliseconds timeout)
{
    auto box = std::make_shared<std::wstring>();
    auto* record =
        new CTrayAskResumeDialogInfo(question.transferId, question.filePath, question.autoFileName, question.fileSize,
                                     question.resumeDownload, question.language, question.resource, mutex, condition);
    record->SetResultBox(box);
    post(record);
    std::unique_lock<std::mutex> guard(*mutex);
    condition->wait_for(guard, timeout, [&]() { return !box->empty() || (stopped && stopped()); });
    return box->empty() ? std::wstring(ASK_RESUME_CANCEL_ANSWER) : *box;
}
