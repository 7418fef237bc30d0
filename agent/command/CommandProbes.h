// Network probes of the management commands, shared by /command, /speedcheck and the
// remote command executor: the reachability check of another agent and the speed check
// on request.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CPropertyDataBase;

namespace command_probes {

// GET url + "/deviceId" (trailing "/" of url dropped) with the agent's client settings.
// True only for a 2xx answer whose body equals uniqueId (any body when uniqueId is empty).
bool CheckConnect(const std::wstring& url, const std::wstring& uniqueId);

// Largest session count and check time accepted from a request.
constexpr int MAX_SPEED_CHECK_SESSIONS = 64;
constexpr int MAX_SPEED_CHECK_TIME_MS = 60000;

struct SpeedCheckRequest {
    bool upload = true;
    std::vector<std::wstring> urls;  // each handed to CFileInfo::SetURL
    uint64_t fileSize = 0;           // downloads: bytes probed by ranges
    int sessionCount = 1;            // clamped to 1 ... MAX_SPEED_CHECK_SESSIONS
    int speedCheckTime = 1500;       // ms, clamped to 0 ... MAX_SPEED_CHECK_TIME_MS
    bool isStream = false;
    bool setProxy = false;  // apply whiteList and useProxy
    bool useProxy = false;
    std::vector<std::wstring> whiteList;
    int discount = 0;
    int excludePercent = 0;
};

struct SpeedCheckResult {
    bool success = false;
    double mbytePerSecond = 0;
    double mbitPerSecond = 0;  // always mbytePerSecond * 8
    int responseTime = 0;
    std::wstring firstUrl;  // the first probe URL in character order
};

// Settings: "property.conf" already applied. The check time replaces the settings' time,
// and the time-out is raised to (time + 1000) / 1000 s when the time reaches it.
SpeedCheckResult RunSpeedCheck(const std::shared_ptr<CPropertyDataBase>& settings, const SpeedCheckRequest& request);

// Sets the check time (clamped) and raises the time-out as RunSpeedCheck does; gives the time.
int ApplySpeedCheckTime(CPropertyDataBase& settings, int requestedMs);

// Fresh settings: defaults, then "property.conf" of the agent folder when it reads.
std::shared_ptr<CPropertyDataBase> LoadSettings();

// A double in the "%g" form.
std::wstring FormatDouble(double value);

}  // namespace command_probes
