// Pool of decrypt workers of one download job: each takes an encrypted file whose data
// is all written, decrypts its slices in offset order and hands the plaintext to the
// writer through the manager.
#pragma once
#include <cstdint>
#include <deque>
#include <string>
#include <vector>
#include <boost/shared_ptr.hpp>
#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/thread/thread.hpp>

class CDecryptFileInfo;
class CDownloadManagerThread;

class CDecryptThread {
public:
    static constexpr uint32_t DECRYPT_CHUNK_SIZE = 1048576;  // multiple of 16

    explicit CDecryptThread(CDownloadManagerThread* manager);
    ~CDecryptThread();
    CDecryptThread(const CDecryptThread&) = delete;
    CDecryptThread& operator=(const CDecryptThread&) = delete;

    // Starts count workers; a worker that cannot start is left out.
    void Run(int count);
    int ThreadCount() const;
    // Queues a file once (a file already queued or being decrypted is not queued again).
    void PushDecryptFileInfo(const boost::shared_ptr<CDecryptFileInfo>& file);
    void PushTerminate();
    void join();

private:
    void Entry();
    boost::shared_ptr<CDecryptFileInfo> Pop();
    void DecryptFile(const boost::shared_ptr<CDecryptFileInfo>& file);
    void FailFile(const boost::shared_ptr<CDecryptFileInfo>& file, const std::wstring& message,
                  const std::wstring& function);

    CDownloadManagerThread* m_manager;
    mutable boost::mutex m_mutex;
    boost::condition_variable m_condition;
    std::deque<boost::shared_ptr<CDecryptFileInfo>> m_queue;
    std::vector<std::string> m_busy;  // unique ids queued or being decrypted
    bool m_terminate;
    std::vector<boost::shared_ptr<boost::thread>> m_workers;
};
typedef boost::shared_ptr<CDecryptThread> CDecryptThreadPtr;
