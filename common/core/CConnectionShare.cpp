/*
 * Wraps a libcurl share so that handles on several threads can use one cache of connections and
 * TLS sessions. Create sets the lock callbacks before it names the shared data, and libcurl then
 * calls Lock and Unlock around each use.
 */
#include "common/core/CConnectionShare.h"

std::shared_ptr<CConnectionShare> CConnectionShare::Create()
{
    std::shared_ptr<CConnectionShare> share(new CConnectionShare());
    share->m_share = curl_share_init();
    if (!share->m_share)
        return std::shared_ptr<CConnectionShare>();
    CURLSH* handle = share->m_share;
    const bool ready = curl_share_setopt(handle, CURLSHOPT_LOCKFUNC, Lock) == CURLSHE_OK &&
                       curl_share_setopt(handle, CURLSHOPT_UNLOCKFUNC, Unlock) == CURLSHE_OK &&
                       curl_share_setopt(handle, CURLSHOPT_USERDATA, static_cast<void*>(share.get())) == CURLSHE_OK &&
                       curl_share_setopt(handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT) == CURLSHE_OK &&
                       curl_share_setopt(handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) == CURLSHE_OK;
    if (!ready)
        return std::shared_ptr<CConnectionShare>();
    return share;
}

CConnectionShare::~CConnectionShare()
{
    // Every client holds the share while its handle uses it, so none is left here; the
    // kept connections close with the share.
    if (m_share)
        curl_share_cleanup(m_share);
}

void CConnectionShare::Lock(CURL*, curl_lock_data data, curl_lock_access, void* user)
{
    // The kind of data picks the mutex. Unlock makes the same range test, so a lock skipped here
    // is skipped there too.
    if (data >= 0 && data < CURL_LOCK_DATA_LAST)
        static_cast<CConnectionShare*>(user)->m_locks[data].lock();
}

void CConnectionShare::Unlock(CURL*, curl_lock_data data, void* user)
{
    if (data >= 0 && data < CURL_LOCK_DATA_LAST)
        static_cast<CConnectionShare*>(user)->m_locks[data].unlock();
}
