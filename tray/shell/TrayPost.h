// Form posts and queries from the tray to the agent and other local servers (no proxy,
// connect time-out 10 s, whole request 30 s), the "Accept" and "Cache-Control" headers,
// tries one straight after the other.
#pragma once

#include <string>
#include <utility>
#include <vector>

// A form field; the value is UTF-8.
using TrayFormField = std::pair<std::wstring, std::string>;

// Posts the fields as a multipart form (a GET when there are none) with a new HTTP client
// per try; true at the first try that completed with a 2xx status. body, when given,
// receives that answer's body (UTF-8) and status its status code (0 when no answer arrived).
bool TrayPostForm(const std::wstring& url, const std::vector<TrayFormField>& fields, int attempts,
                  std::string* body = nullptr, int* status = nullptr);

// The same over the calling thread's kept client, whose connection stays open for the
// thread's next post; a post with the same URL and fields as the thread's last one is sent
// as that one was set up. Only for threads that end before the tray cleans up libcurl (job
// and engine threads).
bool TrayPostFormKeepAlive(const std::wstring& url, const std::vector<TrayFormField>& fields, int attempts,
                           std::string* body = nullptr, int* status = nullptr);
