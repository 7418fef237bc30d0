#include "common/download/CDecryptThread.h"

#include <algorithm>
#include <fcntl.h>
#include <cryptopp/aes.h>
#include <cryptopp/modes.h>
#include "common/core/CCorvLog.h"
#include "common/core/CCorvaneFile.h"
#include "common/core/CPropertyDataBase.h"
#include "common/core/CTransferError.h"
#include "common/core/CorvErrorKinds.h"
#include "common/core/CorvMessages.h"
#include "common/datamodel/CDecryptFileInfo.h"
#include "common/datamodel/CDecryptFileSlice.h"
#include "common/download/CDownloadManagerThread.h"
#include "common/engine/EngineThread.h"

CDecryptThread::CDecryptThread(CDownloadManagerThread* manager) : m_manager(manager), m_terminate(false) {}

CDecryptThread::~CDecryptThread()
{
    for (auto& worker : m_workers)
        if (worker->joinable())
            worker->detach();
}

void CDecryptThread::Run(int count)
{
    for (int i = 0; i < count; ++i) {
        try {
            boost::shared_ptr<boost::thread> worker(new boost::thread(engine_thread::Start([this]() { Entry(); })));
            boost::lock_guard<boost::mutex> lock(m_mutex);
            m_workers.push_back(worker);
        } catch (const boost::thread_resource_error&) {
        }
    }
}

int CDecryptThread::ThreadCount() const
{
    boost::lock_guard<boost::mutex> lock(m_mutex);
    return static_cast<int>(m_workers.size());
}

void CDecryptThread::PushDecryptFileInfo(const CDecryptFileInfoPtr& file)
{
    if (!file)
        return;
    boost::lock_guard<boost::mutex> lock(m_mutex);
    if (m_terminate || std::find(m_busy.begin(), m_busy.end(), file->GetUniqueId()) != m_busy.end())
        return;
    m_busy.push_back(file->GetUniqueId());
    m_queue.push_back(file);
    m_condition.notify_one();
}

void CDecryptThread::PushTerminate()
{
    boost::lock_guard<boost::mutex> lock(m_mutex);
    m_terminate = true;
    m_condition.notify_all();
}

void CDecryptThread::join()
{
    std::vector<boost::shared_ptr<boost::thread>> workers;
    {
        boost::lock_guard<boost::mutex> lock(m_mutex);
        workers = m_workers;
    }
    for (auto& worker : workers)
        if (worker->joinable() && worker->get_id() != boost::this_thread::get_id())
            worker->join();
}

CDecryptFileInfoPtr CDecryptThread::Pop()
{
    boost::unique_lock<boost::mutex> lock(m_mutex);
    while (!m_terminate && m_queue.empty())
        m_condition.wait(lock);
    if (m_terminate)
        return CDecryptFileInfoPtr();
    CDecryptFileInfoPtr file = m_queue.front();
    m_queue.pop_front();
    return file;
}

void CDecryptThread::Entry()
{
    for (;;) {
        CDecryptFileInfoPtr file = Pop();
        if (!file)
            return;
        DecryptFile(file);
        bool again = false;
        {
            boost::lock_guard<boost::mutex> lock(m_mutex);
            m_busy.erase(std::remove(m_busy.begin(), m_busy.end(), file->GetUniqueId()), m_busy.end());
        }
        // A slice that became ready while this worker held the file is taken up now.
        if (!m_manager->IsTerminate() && !m_manager->IsTransferError() && !file->IsTransferError())
            again = file->HasEnableDcryptFileSlice();
        if (again)
            PushDecryptFileInfo(file);
    }
}

void CDecryptThread::FailFile(const CDecryptFileInfoPtr& file, const std::wstring& message,
                              const std::wstring& function)
{
    CPropertyDataBasePtr settings = m_manager->GetPropertyDataBase();
    CTransferError error(settings->GetRetryTransferCount(), settings->GetRetryTransferDelay());
    error.SetErrorType(RUNTIME_ERROR).SetTitle(FILE_ACCESS_ERROR_MESSAGE).SetStatusCode(FILE_ACCESS_ERROR_CODE);
    error.SetErrorMessage(message).SetResponse(message).SetFilename(file->GetFileName());
    error.SetUniqueId(file->GetUniqueId()).SetFilePath(file->GetCorvaneFilePath()).SetErrorFunction(function);
    error.SetConfirm(false);
    file->SetTransferError(true);
    m_manager->SetTransferError(true, error);
}

void CDecryptThread::DecryptFile(const CDecryptFileInfoPtr& file)
{
    const uint64_t fileSize = file->GetFileSize();
    if (fileSize == 0) {
        // No ciphertext at all: one empty chunk completes the file as an empty file.
        CDecryptFileSlicePtr slice = file->GetNextDecryptFileSlice();
        if (!slice)
            return;
        file->SetDecryptFileSize(0);
        slice->IsDecryptCompleted(true);
        slice->PushDecryptBuffer(CByteArray(new unsigned char[1]), 0, file->GetDecryptIV());
        m_manager->PushWriteDecryptCommand(file->GetUniqueId(), 0);
        return;
    }
    if (fileSize % 16 != 0) {
        FailFile(file, L"The encrypted file size is not a whole number of blocks.", L"DecryptFile");
        return;
    }
    CCorvaneFile reader;
    if (!reader.Open(file->GetCorvaneFilePath(), O_RDONLY)) {
        FailFile(file, FILE_ACCESS_ERROR_MESSAGE, L"DecryptFile Open");
        return;
    }
    std::vector<unsigned char> cipher(DECRYPT_CHUNK_SIZE);
    for (;;) {
        if (m_manager->IsTerminate() || m_manager->IsTransferError())
            break;
        CDecryptFileSlicePtr slice = file->GetNextDecryptFileSlice();
        if (!slice)
            break;
        slice->IsDecrypting(true);
        const uint64_t start = slice->GetTransferStartOffset();
        const uint64_t end = slice->GetTransferEndOffset();
        uint64_t offset = start + slice->GetDecryptWriteSize();
        CIVBytes iv = slice->GetDecryptIV();
        if (slice->GetDecryptWriteSize() == 0 && start > 0) {
            // The chain continues from the last block of the previous slice; without it
            // the slice cannot be decrypted.
            CDecryptFileSlicePtr prev = file->GetPrevDecryptFileSlice(start);
            if (!prev) {
                slice->IsDecrypting(false);
                CCorvLogPtr log = m_manager->GetLog();
                if (log)
                    log->Write(LOG_LEVEL_ERROR,
                               L"DecryptFile\t" + file->GetCorvaneFilePath() + L"\tno previous slice before offset " +
                                   std::to_wstring(start) + L" to continue the decryption\r\n",
                               LOG_LAYOUT_TIME);
                FailFile(file, L"The slice before an encrypted slice is missing.", L"DecryptFile");
                break;
            }
            iv = prev->GetNextDecryptIV();
        }
        if ((end + 1 - start) % 16 != 0 && end + 1 != fileSize) {
            slice->IsDecrypting(false);
            FailFile(file, L"An encrypted slice is not a whole number of blocks.", L"DecryptFile");
            break;
        }
        bool failed = false;
        while (offset <= end) {
            m_manager->WaitFullWriteBuffer();
            if (m_manager->IsTerminate() || m_manager->IsTransferError()) {
                failed = true;
                break;
            }
            const uint64_t want = std::min<uint64_t>(DECRYPT_CHUNK_SIZE, end + 1 - offset);
            uint64_t got = 0;
            if (reader.Seek(offset, SEEK_SET) == -1) {
                FailFile(file, FILE_ACCESS_ERROR_MESSAGE, L"DecryptFile Read");
                failed = true;
                break;
            }
            while (got < want) {
                const int n = reader.Read(cipher.data() + got, static_cast<uint32_t>(want - got));
                if (n <= 0)
                    break;
                got += static_cast<uint64_t>(n);
            }
            if (got != want || want % 16 != 0) {
                FailFile(file, FILE_ACCESS_ERROR_MESSAGE, L"DecryptFile Read");
                failed = true;
                break;
            }
            CByteArray plain(new unsigned char[want]);
            CryptoPP::CBC_Mode<CryptoPP::AES>::Decryption decryptor(file->GetDecryptKey(), 32, iv.data());
            decryptor.ProcessData(plain.get(), cipher.data(), static_cast<size_t>(want));
            std::copy(cipher.data() + want - 16, cipher.data() + want, iv.begin());
            int64_t length = static_cast<int64_t>(want);
            const bool last = offset + want == end + 1;
            if (last && end + 1 == fileSize) {
                // PKCS #7 padding of the whole file; a bad pad fails the file.
                const unsigned pad = plain[want - 1];
                bool good = pad >= 1 && pad <= 16 && pad <= want;
                for (unsigned i = 1; good && i <= pad; ++i)
                    good = plain[want - i] == pad;
                if (!good) {
                    FailFile(file, L"The decrypted data has a bad padding.", L"DecryptFile Padding");
                    failed = true;
                    break;
                }
                file->SetDecryptFileSize(fileSize - pad);
                length -= static_cast<int64_t>(pad);
            }
            if (last) {
                slice->SetNextDecryptIV(iv.data());
                slice->IsDecryptCompleted(true);
            }
            slice->PushDecryptBuffer(plain, length, iv.data());
            m_manager->PushWriteDecryptCommand(file->GetUniqueId(), length);
            offset += want;
        }
        slice->IsDecrypting(false);
        if (failed)
            break;
    }
    reader.Close();
}
