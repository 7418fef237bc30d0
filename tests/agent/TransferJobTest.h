// Shared pieces of the transfer-job tests (header only): the agent's code in this process
// (namespaces, installation folder, configuration), the transfer store in a test folder,
// the real job manager, the loopback transfer fixture and a receiver that keeps the raw
// bodies of callback, response and file-list posts.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include <sqlite3.h>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/make_shared.hpp>
#include <rapidjson/document.h>

#include "agent/core/CIotConfig.h"
#include "agent/jobmanager/CActivateTransferManagerThread.h"
#include "agent/jobmanager/CMFTManager.h"
#include "agent/jobmanager/CRetryTransferManagerThread.h"
#include "agent/jobs/CJobTrayWatch.h"
#include "agent/jobs/JobClock.h"
#include "common/core/CCorvLog.h"
#include "common/core/CorvUtility.h"
#include "shared/store/CTransferInfoDBManager.h"
#include "tests/support/AgentLibraryTest.h"
#include "tests/support/FixtureServer.h"
#include "tests/support/RawHttpServer.h"
#include "tests/support/TrayLibraryTest.h"
#include "tests/support/TestUtil.h"

namespace jobtest {

inline bool WaitUntil(const std::function<bool()>& condition, int timeoutMs = 60000)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Decodes exactly the 8 characters the agent's form encoding encodes; the rest stays.
inline std::string DecodeEight(const std::string& text)
{
    static const std::map<std::string, char> codes = {{"%20", ' '}, {"%23", '#'}, {"%24", '$'}, {"%25", '%'},
                                                      {"%26", '&'}, {"%2B", '+'}, {"%40", '@'}, {"%5E", '^'}};
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            auto found = codes.find(text.substr(i, 3));
            if (found != codes.end()) {
                out += found->second;
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

// One request the receiver got: path, headers (lower-case names) and raw body.
struct Received {
    std::string path;
    std::map<std::string, std::string> headers;
    std::string body;

    // A url-encoded field (raw value, the 8 characters still encoded); empty when absent.
    std::string Field(const std::string& name) const
    {
        std::size_t at = 0;
        while (at <= body.size()) {
            std::size_t end = body.find('&', at);
            if (end == std::string::npos)
                end = body.size();
            const std::string pair = body.substr(at, end - at);
            if (pair.compare(0, name.size() + 1, name + "=") == 0)
                return pair.substr(name.size() + 1);
            at = end + 1;
        }
        return std::string();
    }
};

inline Received ParseRaw(const std::string& raw)
{
    Received out;
    const std::size_t headEnd = raw.find("\r\n\r\n");
    const std::string head = raw.substr(0, headEnd);
    out.body = headEnd == std::string::npos ? std::string() : raw.substr(headEnd + 4);
    const std::size_t lineEnd = head.find("\r\n");
    const std::string requestLine = head.substr(0, lineEnd);
    const std::size_t space = requestLine.find(' ');
    out.path = requestLine.substr(space + 1, requestLine.rfind(' ') - space - 1);
    std::size_t at = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
    while (at < head.size()) {
        std::size_t end = head.find("\r\n", at);
        if (end == std::string::npos)
            end = head.size();
        const std::string line = head.substr(at, end - at);
        const std::size_t colon = line.find(':');
        if (colon != std::string::npos) {
            std::string name = line.substr(0, colon);
            for (char& c : name)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            std::string value = line.substr(colon + 1);
            while (!value.empty() && value.front() == ' ')
                value.erase(0, 1);
            out.headers[name] = value;
        }
        at = end + 2;
    }
    return out;
}

// The names of a JSON object's members, in order.
inline std::vector<std::string> MemberNames(const rapidjson::Value& object)
{
    std::vector<std::string> names;
    if (object.IsObject())
        for (auto it = object.MemberBegin(); it != object.MemberEnd(); ++it)
            names.push_back(it->name.GetString());
    return names;
}

// Base: AgentLibraryTest, or TrayLibraryTest for tests that need the stand-in tray and the
// agent's own /response.
template <class Base>
class TransferJobTestOn : public Base {
protected:
    // The stand-in tray needs the installation's certificate; the plain tests do not.
    bool MakeCertificate() const override { return !std::is_same<Base, testutil::AgentLibraryTest>::value; }

    void SetUp() override
    {
        Base::SetUp();
        if (this->IsSkipped() || this->HasFatalFailure())
            return;
        ASSERT_TRUE(CIotConfig::Instance()->Parse());
        m_store.reset(new testutil::TempDir());
        CTransferInfoDBManager::Instance()->CreateTable(m_store->path());
        CMFTManager::Instance(m_store->path());
        m_files.reset(new testutil::TempDir());
        m_fixture.reset(new testutil::FixtureServer());
        m_receiver.reset(new testutil::RawHttpServer());
        m_receiver->SetDefaultResponse(testutil::RawHttpServer::Response(200, "ok"));
        m_manager = CActivateTransferManagerThread::Instance();
        ASSERT_TRUE(m_manager);
        // As at the agent's start-up: jobs push failed transfers to a running scheduler.
        ASSERT_TRUE(CRetryTransferManagerThread::Instance());
    }

    void TearDown() override
    {
        m_manager.reset();
        CActivateTransferManagerThread::FreeInstance();
        CRetryTransferManagerThread::FreeInstance();
        if (std::shared_ptr<CMFTManager> mft = CMFTManager::Existing())
            mft->TerminateAllMftTransferThread();
        CMFTManager::FreeInstance();
        CTransferInfoDBManager::FreeInstance();
        CJobTrayWatch::SetTrayProbe(nullptr);
        job_clock::SetClock(nullptr);
        m_receiver.reset();
        m_fixture.reset();
        Base::TearDown();
    }

    // The manager's queue is empty and the item in hand is handled (the look-up takes the
    // map lock shared, so it waits for that item).
    bool WaitIdle(int timeoutMs = 60000)
    {
        const bool empty = WaitUntil([&] { return m_manager->QueuedItemCount() == 0; }, timeoutMs);
        m_manager->HasActivateTransferId(std::string());
        return empty;
    }

    std::vector<Received> Received_(const std::string& path) const
    {
        std::vector<Received> out;
        for (const std::string& raw : m_receiver->Requests()) {
            Received one = ParseRaw(raw);
            if (one.path == path)
                out.push_back(one);
        }
        return out;
    }

    std::string ErrorLog() const { return testutil::ReadFile(WideToUtf8(CCorvLog::GetLogFilePath(LOG_LEVEL_ERROR))); }
    std::string DebugLog() const { return testutil::ReadFile(WideToUtf8(CCorvLog::GetLogFilePath(LOG_LEVEL_DEBUG))); }

    // "property.conf" of the agent folder (debug log on, small slices).
    void WriteProperty(const std::string& extra = std::string())
    {
        testutil::WriteFile(this->Path("property.conf"),
                            "{\"debugLog\": true, \"uploadSliceSize\": 65536, \"downloadSliceSize\": 65536" +
                                (extra.empty() ? std::string() : ", " + extra) + "}");
    }

    // Finished slices of downloads in the store file; -1 when it cannot be read.
    int CompletedSliceRows() const
    {
        sqlite3* db = nullptr;
        int count = -1;
        const std::string file = m_store->path() + "/transferInfo/transferFileSlice";
        if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            sqlite3_stmt* statement = nullptr;
            if (sqlite3_prepare_v2(db,
                                   "SELECT count(*) FROM transferDownloadFileSlice_table WHERE isTransferCompleted = 1",
                                   -1, &statement, nullptr) == SQLITE_OK &&
                sqlite3_step(statement) == SQLITE_ROW)
                count = sqlite3_column_int(statement, 0);
            sqlite3_finalize(statement);
        }
        sqlite3_close(db);
        return count;
    }

    std::unique_ptr<testutil::TempDir> m_store;
    std::unique_ptr<testutil::TempDir> m_files;
    std::unique_ptr<testutil::FixtureServer> m_fixture;
    std::unique_ptr<testutil::RawHttpServer> m_receiver;
    std::shared_ptr<CActivateTransferManagerThread> m_manager;
};

typedef TransferJobTestOn<testutil::AgentLibraryTest> TransferJobTest;

}  // namespace jobtest
