// The HTTP client of a tray job's reports and queries: made from the job's settings (browser
// info, time-outs, proxy, charset, user agent, cookie) for one URL, with the "Accept" and
// "Cache-Control" headers every request of a job sends.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "common/core/CCorvCURL.h"

class CPropertyDataBase;
class CResponseData;

class CTrayJobClient : public CCorvCURL {
public:
    // The Accept header of every report and probe.
    static const wchar_t* const ACCEPT_TEXT;

    CTrayJobClient(const CPropertyDataBase& settings, const std::wstring& url, bool multipart = true);

    // Performs the request; the answer's header and body go to answer. True when libcurl
    // completed it and the answer is OK.
    bool PerformInto(CResponseData& answer);

    // Posts up to attempts times, a new client each try, fill adding the request's own
    // headers and data; the answer is read as answerCharset. True at the first OK answer.
    using Fill = std::function<void(CTrayJobClient& client)>;
    static bool PostTries(const CPropertyDataBase& settings, const std::wstring& url, bool multipart, int attempts,
                          const std::string& answerCharset, const Fill& fill);
};
