// /fileHandle: local file queries and changes for the agent and for pages, with the
// rights of the desktop user who runs the tray.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/core/ActionTableFwd.h"
#include "common/core/CCorvParser.h"

class CAnswerBuffer;

class CCorvaneFileHandleModule : public CCorvParser {
public:
    // Largest range one fileRead answers and largest data part one fileWrite takes.
    static constexpr uint64_t MAX_TRANSFER_SIZE = 64ull * 1024 * 1024;
    // Searches that may run or wait at once; more get the failure answer.
    static constexpr int MAX_FILE_SEARCHES = 4;
    // Time bound of one search walk (CORVANE_FILESEARCH_TIMEOUT_MS overrides it).
    static constexpr long long FILE_SEARCH_TIMEOUT_MS = 10ll * 60 * 1000;

    CCorvaneFileHandleModule();
    ~CCorvaneFileHandleModule() override;

    // Every action: the agent.
    static const local_actions::ActionTable<CCorvaneFileHandleModule>& Actions();
    // Writes exactly one answer and returns true; false (nothing written, the router
    // answers 500) when the action is refused, and for a fileSearch whose "_param" is not
    // JSON or that finds every search place taken.
    bool Run(const local_actions::ActionCall& call);

    // A data part beyond MAX_TRANSFER_SIZE is not kept: the rest of the body is read
    // and dropped, and fileWrite refuses it.
    bool Parsing(char* data, unsigned long long length) override;

    // Queries.
    bool GetFileSize();
    bool IsDirectory();
    bool IsEmpty();
    bool SearchFileInfo();
    bool CreateDirectories();
    bool SameFile();
    bool GetFileTime();
    bool CheckNetworkDrive(const std::wstring& path);
    // Names and contents.
    bool GetNumberingFileName();
    bool FileRename();
    bool FileTruncate();
    bool FileRead(mg_connection* connection);
    bool FileWrite();
    bool FileCreate();
    // Existence and search.
    bool ExistFile();
    bool FileSearch(mg_connection* connection);

    // The "error" numbers of the file actions' answers (none: no "error" member).
    enum eFileError : int {
        FILE_ERROR_NONE = 0,
        FILE_ERROR_OPEN = 1,    // the file did not open, or the position could not be set
        FILE_ERROR_IO = 2,      // reading or writing failed
        FILE_ERROR_OFFSET = 3,  // the start offset lies beyond the file's last byte
    };

    static std::string GetJsonResult(bool value, int error);
    static std::string GetJsonResult(bool value, const std::wstring& name, const std::wstring& text);
    static std::string GetJsonResult(bool value, const std::wstring& name, uint64_t number);

private:
    // The answer of a query that left its result: the listing, else the result text.
    bool WriteAnswer(mg_connection* connection);
    // A handler of the action table: runs the query, then writes its answer.
    template <bool (CCorvaneFileHandleModule::*query)()>
    static bool Query(CCorvaneFileHandleModule& module, mg_connection* connection, const std::wstring& param);

    bool m_dataDropped = false;
    // A listing's answer body, sent in place of the result text.
    std::unique_ptr<CAnswerBuffer> m_answer;
};

// GetErrorMessage (the error name of a system error code) lives in common/core/CorvErrorTexts.h.
