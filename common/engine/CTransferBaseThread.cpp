#include "common/engine/CTransferBaseThread.h"

#include "common/core/CCorvCURL.h"
#include "common/core/CCorvLog.h"
#include "common/core/CPropertyDataBase.h"
#include "common/engine/CTransferManagerBaseThread.h"
#include "common/engine/EngineThread.h"

CTransferBaseThread::CTransferBaseThread(int index, CTransferManagerBaseThread* manager,
                                         const CPropertyDataBasePtr& settings, const engine::FileInfoListPtr& fileList,
                                         CTransferQueue* queue)
    : m_queue(queue), m_settings(settings), m_fileList(fileList), m_terminate(false), m_index(index), m_manager(manager)
{
    if (m_settings) {
        m_curl = std::make_shared<CCorvCURL>(m_settings->GetBrowserInfo(), m_settings->GetConnectTimeoutSecond(),
                                             m_settings->GetSocketTimeoutSecond(), m_settings->GetUseProxy(),
                                             m_settings->GetProxyUserId(), m_settings->GetProxyPassword(), true);
    } else {
        m_curl = std::make_shared<CCorvCURL>(std::string(), 0, 0, false, std::string(), std::string(), true);
    }
    if (m_manager) {
        const engine::ProxyUrlListCallback proxies = m_manager->GetProxyUrlListCallback();
        if (proxies)
            m_curl->SetProxyUrlListCallback(proxies);
    }
    m_log = std::make_shared<CCorvLog>(m_settings);
}

CTransferBaseThread::~CTransferBaseThread()
{
    engine_thread::DetachIfRunning(m_thread);
    m_log.reset();
    m_curl.reset();
    m_fileList.reset();
    m_settings.reset();
}

void CTransferBaseThread::StartSessionThread()
{
    m_thread = engine_thread::Start([this] { Entry(); });
}

void CTransferBaseThread::join()
{
    if (m_thread.joinable())
        m_thread.join();
}
