// One measurement of a job's server turned into a session count and a slice size
// through the speed-check tables.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "common/engine/CSpeedCheckData.h"

class CPropertyDataBase;
class CFileInfoList;
class CFileInfo;
class CCorvLog;

class COneSpeedCheck {
public:
    typedef std::function<std::vector<std::wstring>(const std::wstring&)> ProxyUrlListCallback;

    COneSpeedCheck(const std::shared_ptr<CPropertyDataBase>& settings, const boost::shared_ptr<CFileInfoList>& fileList,
                   const CSpeedCheckData& tables, bool packet);
    ~COneSpeedCheck();

    void SetProxyUrlListCallback(const ProxyUrlListCallback& callback);

    // Measures, keeps the measurement and sets the outputs from the tables; false (outputs
    // untouched) when the measurement fails.
    bool Execute(int threadCount, int& sessionCount, long long& sliceSize);
    bool CheckSpeed(int threadCount, double& mbytePerSecond, double& mbitPerSecond, int& responseTime);
    bool CheckSpeedFromFile(int threadCount, double& mbytePerSecond, double& mbitPerSecond, int& responseTime);
    bool CheckSpeedFromPacket(int threadCount, double& mbytePerSecond, double& mbitPerSecond, int& responseTime);

    // Applies the tables to the kept measurement; returns the slice table's raw value (MiB).
    int ApplyScenario(int& sessionCount, long long& sliceSize);
    // Table lookups with the fallbacks of 1 session and 1 MiB.
    int GetSessionCount(double mbytePerSecond) const;
    long long GetMaximumSliceSize(double mbytePerSecond) const;
    int GetResponseSpeed() const { return m_responseTime; }
    double GetMBytePerSecond() const { return m_mbytePerSecond; }
    double GetMBitPerSecond() const { return m_mbitPerSecond; }

    // The file the download check probes: the first record above 192 bytes, else the last
    // one of 1 to 192 bytes; null when there is none.
    boost::shared_ptr<CFileInfo> ChooseDownloadFile() const;
    // The file the upload check probes: the first record; null for an empty list.
    boost::shared_ptr<CFileInfo> ChooseUploadFile() const;

private:
    bool Measure(const boost::shared_ptr<CFileInfo>& file, int threadCount, double& mbytePerSecond,
                 double& mbitPerSecond, int& responseTime);

    std::shared_ptr<CPropertyDataBase> m_settings;
    boost::shared_ptr<CFileInfoList> m_fileList;
    std::shared_ptr<CCorvLog> m_log;
    bool m_packet;
    CSpeedCheckData m_tables;
    double m_mbytePerSecond;
    double m_mbitPerSecond;
    int m_responseTime;
    ProxyUrlListCallback m_proxyUrlListCallback;
};
