#include "common/engine/COneSpeedCheck.h"

#include "common/core/CCorvLog.h"
#include "common/core/CPropertyDataBase.h"
#include "common/datamodel/CFileInfo.h"
#include "common/datamodel/CFileInfoList.h"
#include "common/engine/CSpeedCheck.h"

namespace {

const uint64_t SMALL_FILE_LIMIT = 192;
const long long MIB = 1048576LL;

}  // namespace

COneSpeedCheck::COneSpeedCheck(const std::shared_ptr<CPropertyDataBase>& settings,
                               const boost::shared_ptr<CFileInfoList>& fileList, const CSpeedCheckData& tables,
                               bool packet)
    : m_settings(settings),
      m_fileList(fileList),
      m_log(std::make_shared<CCorvLog>(settings)),
      m_packet(packet),
      m_tables(tables),
      m_mbytePerSecond(0.0),
      m_mbitPerSecond(0.0),
      m_responseTime(0)
{
}

COneSpeedCheck::~COneSpeedCheck() = default;

void COneSpeedCheck::SetProxyUrlListCallback(const ProxyUrlListCallback& callback)
{
    m_proxyUrlListCallback = callback;
}

boost::shared_ptr<CFileInfo> COneSpeedCheck::ChooseDownloadFile() const
{
    boost::shared_ptr<CFileInfo> small;
    if (!m_fileList)
        return small;
    const int count = m_fileList->GetFileInfoOrderSize();
    for (int i = 0; i < count; ++i) {
        boost::shared_ptr<CFileInfo> file = m_fileList->GetFileInfo(i);
        if (!file)
            continue;
        const uint64_t size = file->GetFileSize();
        if (size > SMALL_FILE_LIMIT)
            return file;
        if (size > 0)
            small = file;
    }
    return small;
}

boost::shared_ptr<CFileInfo> COneSpeedCheck::ChooseUploadFile() const
{
    if (!m_fileList)
        return boost::shared_ptr<CFileInfo>();
    const int count = m_fileList->GetFileInfoOrderSize();
    for (int i = 0; i < count; ++i) {
        boost::shared_ptr<CFileInfo> file = m_fileList->GetFileInfo(i);
        if (file)
            return file;
    }
    return boost::shared_ptr<CFileInfo>();
}

bool COneSpeedCheck::Measure(const boost::shared_ptr<CFileInfo>& file, int threadCount, double& mbytePerSecond,
                             double& mbitPerSecond, int& responseTime)
{
    responseTime = 0;
    CSpeedCheck check(m_settings, file, m_packet);
    check.SetProxyUrlListCallback(m_proxyUrlListCallback);
    return check.Execute(threadCount, mbytePerSecond, mbitPerSecond, responseTime, 0, 0);
}

bool COneSpeedCheck::CheckSpeedFromFile(int threadCount, double& mbytePerSecond, double& mbitPerSecond,
                                        int& responseTime)
{
    responseTime = 0;
    const boost::shared_ptr<CFileInfo> file = ChooseDownloadFile();
    if (!file) {
        mbytePerSecond = 0.0;
        mbitPerSecond = 0.0;
        return false;
    }
    return Measure(file, threadCount, mbytePerSecond, mbitPerSecond, responseTime);
}

bool COneSpeedCheck::CheckSpeedFromPacket(int threadCount, double& mbytePerSecond, double& mbitPerSecond,
                                          int& responseTime)
{
    responseTime = 0;
    const boost::shared_ptr<CFileInfo> file = ChooseUploadFile();
    if (!file) {
        mbytePerSecond = 0.0;
        mbitPerSecond = 0.0;
        return false;
    }
    return Measure(file, threadCount, mbytePerSecond, mbitPerSecond, responseTime);
}

bool COneSpeedCheck::CheckSpeed(int threadCount, double& mbytePerSecond, double& mbitPerSecond, int& responseTime)
{
    if (threadCount <= 0)
        threadCount = 1;
    return m_packet ? CheckSpeedFromPacket(threadCount, mbytePerSecond, mbitPerSecond, responseTime)
                    : CheckSpeedFromFile(threadCount, mbytePerSecond, mbitPerSecond, responseTime);
}

bool COneSpeedCheck::Execute(int threadCount, int& sessionCount, long long& sliceSize)
{
    if (threadCount < 1)
        threadCount = 1;
    if (!CheckSpeed(threadCount, m_mbytePerSecond, m_mbitPerSecond, m_responseTime))
        return false;
    ApplyScenario(sessionCount, sliceSize);
    return true;
}

int COneSpeedCheck::ApplyScenario(int& sessionCount, long long& sliceSize)
{
    sessionCount = GetSessionCount(m_mbytePerSecond);
    const int raw = m_tables.GetSliceSize(m_mbytePerSecond);
    sliceSize = raw > 0 ? static_cast<long long>(raw) * MIB : MIB;
    return raw;
}

int COneSpeedCheck::GetSessionCount(double mbytePerSecond) const
{
    const int count = m_tables.GetSessionCount(mbytePerSecond);
    return count > 0 ? count : 1;
}

long long COneSpeedCheck::GetMaximumSliceSize(double mbytePerSecond) const
{
    const int raw = m_tables.GetSliceSize(mbytePerSecond);
    return raw > 0 ? static_cast<long long>(raw) * MIB : MIB;
}
