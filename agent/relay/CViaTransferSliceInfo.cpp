#include "agent/relay/CViaTransferSliceInfo.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "agent/receive/ReceivePaths.h"
#include "common/core/CorvUtility.h"

CViaTransferSliceInfo::CViaTransferSliceInfo(const std::wstring& transferId, const std::wstring& fileName,
                                             uint64_t start, uint64_t end, const std::string& folder, HeldCount held)
    : m_transferId(transferId),
      m_fileName(fileName),
      m_start(start),
      m_end(end),
      m_path(AppendPathToString(folder, WideToUtf8(fileName) + "." + std::to_string(end))),
      m_held(std::move(held)),
      m_receiveLength(0),
      m_heldFrom(0),
      m_sendLength(0),
      m_uploadCompleted(false),
      m_downloadCompleted(false),
      m_created(false),
      m_cleared(false)
{
}

CViaTransferSliceInfo::~CViaTransferSliceInfo()
{
    CloseWriter();
    CloseReader();
}

uint64_t CViaTransferSliceInfo::GetSliceLength() const
{
    if (m_end < m_start)
        return 0;
    const uint64_t span = m_end - m_start;
    return span == UINT64_MAX ? UINT64_MAX : span + 1;
}

void CViaTransferSliceInfo::CloseWriter()
{
    if (m_writer.IsOpen())
        m_writer.Close();
}

void CViaTransferSliceInfo::CloseReader()
{
    if (m_reader.IsOpen())
        m_reader.Close();
}

bool CViaTransferSliceInfo::PushTransferBuffer(uint64_t position, const char* data, uint64_t length)
{
    std::unique_lock<std::mutex> lock(m_lock);
    const uint64_t size = GetSliceLength();
    if (m_cleared || position > m_receiveLength || position > size || length > size - position)
        return false;
    if (length == 0)
        return true;
    if (!m_writer.IsOpen()) {
        // The relay's own slice file is continued, never truncated; a name that is there
        // already belongs to someone else.
        const int flags =
            m_created ? O_RDWR | O_NOFOLLOW | O_CLOEXEC : O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
        if (!m_writer.Open(m_path, flags, CCorvaneFile::PRIVATE_MODE)) {
            if (!m_created && errno == EEXIST)
                receive::LogError("viatransfer: " + m_path + " exists already: the slice is not held");
            return false;
        }
        m_created = true;
    }
    if (m_writer.Seek(position, SEEK_SET) < 0)
        return false;
    uint64_t done = 0;
    while (done < length) {
        const uint64_t rest = length - done;
        const uint32_t piece = rest > 0x40000000u ? 0x40000000u : static_cast<uint32_t>(rest);
        const int n = m_writer.Write(reinterpret_cast<const unsigned char*>(data + done), piece);
        if (n <= 0)
            break;
        done += static_cast<uint64_t>(n);
    }
    const uint64_t before = m_receiveLength - m_heldFrom;
    // Bytes written up to the held ones join them.
    if (position < m_heldFrom && position + done >= m_heldFrom)
        m_heldFrom = position;
    const bool grew = position + done > m_receiveLength;
    if (grew)
        m_receiveLength = position + done;
    if (m_held)
        *m_held += (m_receiveLength - m_heldFrom) - before;
    if (grew) {
        lock.unlock();
        m_pushed.notify_all();
    }
    return done == length;
}

void CViaTransferSliceInfo::WaitForBytes(uint64_t position, std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(m_lock);
    m_pushed.wait_for(lock, timeout, [&] { return position < m_receiveLength; });
}

int64_t CViaTransferSliceInfo::GetTransferBuffer(uint64_t position, char* buffer, uint64_t max)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_cleared)
        return -1;
    if (position >= m_receiveLength || max == 0)
        return 0;
    // Only what the relay wrote into its own slice file is served.
    if (!m_created || position < m_heldFrom)
        return -1;
    uint64_t count = m_receiveLength - position;
    if (count > max)
        count = max;
    if (!m_reader.IsOpen() && !m_reader.Open(m_path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC))
        return -1;
    if (m_reader.Seek(position, SEEK_SET) < 0)
        return -1;
    uint64_t done = 0;
    while (done < count) {
        const uint64_t rest = count - done;
        const uint32_t piece = rest > 0x40000000u ? 0x40000000u : static_cast<uint32_t>(rest);
        const int n = m_reader.Read(reinterpret_cast<unsigned char*>(buffer + done), piece);
        if (n <= 0)
            break;
        done += static_cast<uint64_t>(n);
    }
    // Bytes counted as held but missing from the file (a slice file removed under it).
    if (done < count)
        return -1;
    return static_cast<int64_t>(done);
}

void CViaTransferSliceInfo::AddSendLength(uint64_t position)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (position > m_sendLength)
        m_sendLength = position;
}

uint64_t CViaTransferSliceInfo::GetReceiveLength() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_receiveLength;
}

uint64_t CViaTransferSliceInfo::GetSendLength() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_sendLength;
}

uint64_t CViaTransferSliceInfo::GetHeldBytes() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_cleared ? 0 : m_receiveLength - m_heldFrom;
}

void CViaTransferSliceInfo::SetResumedLength(uint64_t length)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_created || m_cleared)
        return;
    m_receiveLength = m_heldFrom = length;
}

void CViaTransferSliceInfo::SetSendLength(uint64_t length)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_sendLength = length;
}

bool CViaTransferSliceInfo::IsUploadCompleted() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_uploadCompleted;
}

bool CViaTransferSliceInfo::IsDownloadCompleted() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_downloadCompleted;
}

void CViaTransferSliceInfo::IsUploadCompleted(bool flag)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_uploadCompleted = flag;
    if (flag)
        CloseWriter();
}

void CViaTransferSliceInfo::IsDownloadCompleted(bool flag)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_downloadCompleted = flag;
    if (flag)
        CloseReader();
}

void CViaTransferSliceInfo::ClearTransferBuffer()
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_cleared)
        return;
    m_cleared = true;
    if (m_held)
        *m_held -= m_receiveLength - m_heldFrom;
    if (!m_created)
        return;
    // With a handle open the name goes at once; the pages go when the slice is destroyed.
    if (!m_writer.IsOpen() && !m_reader.IsOpen())
        m_reader.Open(m_path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    ::unlink(m_path.c_str());
}

bool CViaTransferSliceInfo::GetResumeState(uint64_t& received, bool& downloaded) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    received = m_receiveLength;
    downloaded = m_downloadCompleted;
    return !m_uploadCompleted;
}
