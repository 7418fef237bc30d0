// Base of the session threads: one thread and one HTTP client per session, taking work
// items from the job's session queue until it takes a terminate item.
//
// The concrete class's constructor starts the thread on its Entry with
// StartSessionThread (64 KiB stack). The destructor detaches a thread that still runs:
// the manager queues terminate items and joins every session before releasing it.
// No virtual destructor: hold sessions through shared pointers made from the concrete
// class.
#pragma once

#include <memory>

#include <boost/thread/thread.hpp>

#include "common/engine/EngineTypes.h"

class CCorvCURL;
class CTransferQueue;
class CTransferManagerBaseThread;

class CTransferBaseThread {
public:
    CTransferBaseThread(int index, CTransferManagerBaseThread* manager, const CPropertyDataBasePtr& settings,
                        const engine::FileInfoListPtr& fileList, CTransferQueue* queue);
    virtual ~CTransferBaseThread();
    CTransferBaseThread(const CTransferBaseThread&) = delete;
    CTransferBaseThread& operator=(const CTransferBaseThread&) = delete;

    virtual void Entry() = 0;

    // Sets the flag only; a session ends when it takes a terminate item.
    void Terminate() { m_terminate = true; }
    bool IsTerminate() const { return m_terminate; }
    // Waits for the thread when joinable; throws boost::thread_resource_error when called
    // from the session's own thread.
    void join();
    bool joinable() const { return m_thread.joinable(); }

    int GetIndex() const { return m_index; }
    CCorvCURL* GetCURL() const { return m_curl.get(); }
    CTransferManagerBaseThread* GetManager() const { return m_manager; }

protected:
    // Starts the thread on the virtual Entry; throws boost::thread_resource_error.
    void StartSessionThread();

    boost::thread m_thread;
    CTransferQueue* m_queue;
    CPropertyDataBasePtr m_settings;
    engine::FileInfoListPtr m_fileList;
    std::shared_ptr<CCorvCURL> m_curl;
    CCorvLogPtr m_log;
    bool m_terminate;
    int m_index;
    CTransferManagerBaseThread* m_manager;
};

typedef boost::shared_ptr<CTransferBaseThread> CTransferBaseThreadPtr;
