// A libcurl share of kept connections and TLS sessions: the clients given one take their
// connection from its cache (or resume a TLS session of it) instead of opening their own.
#pragma once

#include <curl/curl.h>

#include <memory>
#include <mutex>

class CConnectionShare {
public:
    // An empty pointer when libcurl cannot make the share (the clients then go alone).
    static std::shared_ptr<CConnectionShare> Create();
    ~CConnectionShare();
    CConnectionShare(const CConnectionShare&) = delete;
    CConnectionShare& operator=(const CConnectionShare&) = delete;

    CURLSH* Handle() const { return m_share; }

private:
    CConnectionShare() = default;
    static void Lock(CURL* handle, curl_lock_data data, curl_lock_access access, void* user);
    static void Unlock(CURL* handle, curl_lock_data data, void* user);

    CURLSH* m_share = nullptr;
    // One lock for each kind of shared data (libcurl names fewer than this many).
    std::mutex m_locks[CURL_LOCK_DATA_LAST];
};
