// The ask-resume question of a tray download job: posted to the GUI thread, answered
// on the job's own thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

class CTrayTaskBar;

// The answer of a cancelled or unanswered question.
inline constexpr const wchar_t* ASK_RESUME_CANCEL_ANSWER = L"{\"isCheckAll\":true,\"type\":5101}";

struct TrayAskResumeQuestion {
    std::wstring transferId;
    std::wstring filePath;
    std::wstring autoFileName;
    uint64_t fileSize = 0;
    bool resumeDownload = false;
    std::wstring language;
    std::wstring resource;
};

// Posts the question (event 13007) and waits on the job's mutex and condition until the
// answer arrives, stopped() turns true (the job's Terminate notifies the condition) or the
// time-out passes; the answer JSON, or the cancel answer. The lock is not held while the
// GUI thread shows the dialog, and an answer given before the wait began is not lost.
std::wstring AskTrayResume(CTrayTaskBar* taskBar, const TrayAskResumeQuestion& question,
                           const std::shared_ptr<std::mutex>& mutex,
                           const std::shared_ptr<std::condition_variable_any>& condition,
                           const std::function<bool()>& stopped,
                           std::chrono::milliseconds timeout = std::chrono::minutes(30));

class CTrayAskResumeDialogInfo;
// The same with the posting step given (it owns the record it receives).
std::wstring AskTrayResume(const std::function<void(CTrayAskResumeDialogInfo*)>& post,
                           const TrayAskResumeQuestion& question, const std::shared_ptr<std::mutex>& mutex,
                           const std::shared_ptr<std::condition_variable_any>& condition,
                           const std::function<bool()>& stopped, std::chrono::milliseconds timeout);
