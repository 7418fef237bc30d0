// The agent's "/update" module: a page offers a newer agent package (version and URL); the
// agent checks the version against its own and against the package fetched last, and has
// the update manager download it into the agent folder under a plain file name that does
// not exist there yet and is none of the installation's own. The package is only saved:
// nothing verifies, opens or runs it.
#pragma once

#include <cstdint>
#include <string>

#include "common/core/ActionTableFwd.h"
#include "common/core/CCorvParser.h"
#include "common/core/CorvJson.h"

class CCorvUpdateModule : public CCorvParser {
public:
    // The size GetServerFileSize gives when the package size cannot be learned.
    static constexpr uint64_t UNKNOWN_SIZE = UINT64_MAX;

    CCorvUpdateModule();
    ~CCorvUpdateModule() override;

    // Every action: listed pages.
    static const local_actions::ActionTable<CCorvUpdateModule>& Actions();
    bool Run(const local_actions::ActionCall& call);

    bool Update(std::wstring param);
    bool UpdateExecute(std::wstring param);
    bool UpdateCancel(mg_connection* connection, std::wstring param);
    static void RunTray();

    // Whether offered is a later version than reference: up to four decimal components,
    // missing ones 0, compared from the left.
    static bool UpdateVersionCheck(const std::wstring& reference, const std::wstring& offered);
    // The package size from a ranged GET ("Range: bytes=0-1", the total of "Content-Range");
    // UNKNOWN_SIZE when it cannot be learned.
    static uint64_t GetServerFileSize(const std::wstring& url);
    // Replaces the document's "files" with the one package entry; false when the size is
    // unknown.
    static bool MakeJsonFilesArray(WDocument& document);
    bool RunUpdateFile(const std::wstring& path);

    static std::string GetJsonResult(bool value, int code);
    static std::string GetJsonResult(bool value, const std::wstring& key, const std::wstring& text);
    static std::string GetJsonResult(bool value, const std::wstring& key, int code);
};
