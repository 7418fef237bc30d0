// The runner of one command polled from the dispatch server: its own copy of the command's
// JSON and one thread (64 KiB stack) that checks the command is meant for this agent,
// parses its "param", runs the handler of its "action", posts the result to its
// "resultUrl" and, as its very last step, calls the erase callback with its "uuid".
//
// The thread holds a shared reference to the runner until its body returns, so the
// registry may drop its own reference from inside the erase callback. The runner must be
// owned by a std::shared_ptr when Run is called.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include <boost/thread/thread.hpp>

#include "common/core/CorvJson.h"

class CExecuteCommandThread : public std::enable_shared_from_this<CExecuteCommandThread> {
public:
    using EraseCommandCallback = std::function<bool(std::wstring)>;

    explicit CExecuteCommandThread(const WValue& command);
    // Parses the text; text that does not parse leaves a document that is not an object,
    // so that Entry does nothing.
    explicit CExecuteCommandThread(const std::wstring& text);
    // Detaches the thread when it still runs (the last reference may go on that thread).
    virtual ~CExecuteCommandThread();
    CExecuteCommandThread(const CExecuteCommandThread&) = delete;
    CExecuteCommandThread& operator=(const CExecuteCommandThread&) = delete;

    void SetEraseCommandCallback(EraseCommandCallback callback);
    // Starts the thread unless it was started; throws boost::thread_resource_error when
    // the system refuses it.
    virtual void Run();
    // Waits for the thread when it can be joined (never from the thread itself).
    void join();
    // The thread body: nothing for a document that is not an object; otherwise the checks,
    // the handler and, last, the erase callback.
    void Entry();

    // The stored callback's answer; true without a callback.
    bool CallbackEraseCommad(const std::wstring& id);
    // Posts {"uuid","deviceId","action","result"} as the multipart field "param" to the
    // command's "resultUrl"; true for a 2xx answer. No retry.
    bool SendResult(const std::wstring& result);
    bool SendResult(bool flag);
    // {"value":flag,name:text} and {"value":flag,"error":code}, compact.
    static std::wstring GetJsonResult(bool flag, const std::wstring& name, const std::wstring& text);
    static std::wstring GetJsonResult(bool flag, int code);

    // The command's "uuid" as text.
    std::wstring GetCommandId() const;
    const WDocument& GetCommand() const { return m_command; }

protected:
    // Steps after the document check: authorisation and dispatch.
    virtual void Execute();

    // ---- Handlers (each ends with SendResult) ---------------------------------------
    void Upload(const std::wstring& paramText, const WValue& param);
    void UploadCancel(const WValue& param);
    void Download(const std::wstring& paramText, const WValue& param);
    void DownloadCancel(const WValue& param);
    void RetryTransfer(const WValue& param);
    void Disconnect(const WValue& param);
    void CheckConnect(const WValue& param);
    void Insert(const WValue& param);
    void Remove(const WValue& param);
    void Update(const WValue& param);
    void Sync(const WValue& param);
    void Register(const WValue& param, const std::wstring& platformVersion);
    void ExistDir(const WValue& param, const std::wstring& platformVersion, bool origin);
    void FileCount(const WValue& param);
    void FileSearch(const WValue& param);
    void UploadSpeedCheck(const WValue& param);
    void DownloadSpeedCheck(const WValue& param);

    // The command's member as text (empty for a missing key or an object, array or null).
    std::wstring CommandText(const wchar_t* key) const;

private:
    void SpeedCheck(const WValue& param, bool upload);

    WDocument m_command;
    EraseCommandCallback m_eraseCallback;
    std::mutex m_threadLock;  // guards m_thread, m_started and m_self
    boost::thread m_thread;
    bool m_started;
    std::shared_ptr<CExecuteCommandThread> m_self;  // handed to the thread on its start
};
