// /command and /webpage: the agent and pages drive the tray's user interface and state.
// Both paths run this module and its one action table; the router lets the agent reach it
// through /command and listed pages through /webpage.
#pragma once

#include <string>

#include "common/core/ActionTableFwd.h"
#include "common/core/CCorvParser.h"

class CTrayTaskBar;

class CCorvaneTrayModule : public CCorvParser {
public:
    // Every action: listed pages and the agent.
    static const local_actions::ActionTable<CCorvaneTrayModule>& Actions();
    // Performs the action and writes the answer ("HTTP/1.1 200 OK", no CORS block); false
    // (nothing written) when the action is refused.
    bool Run(const local_actions::ActionCall& call);
    // How terminate asks the application to end, handed in at start-up before the server
    // starts (without it terminate only closes the drop zone and the dialogs).
    static void SetExitRequest(void (*request)());

    void Terminate();
    void OpenFileDialog(const std::wstring& id, const std::wstring& resource, bool addOneFile,
                        const std::wstring& allowExtension);
    void DirDialog(const std::wstring& id, const std::wstring& resource, const std::wstring& defaultPath);
    void SelectFolderDialog(const std::wstring& id, const std::wstring& resource, const std::wstring& defaultPath);
    void DownloadPathDialog(const std::wstring& id, const std::wstring& resource, const std::wstring& defaultPath);
    void ShowDropZone(const std::wstring& id, const std::wstring& dropId, int x, int y, int width, int height,
                      bool addEmptyDirectory, bool debug);
    void HideDropZone(const std::wstring& id);
    bool ExistDropZone(const std::wstring& id);
    void AddLocalFiles(const std::wstring& id, const std::wstring& filePath);
    void GetLoginId();
    void GetDownloadPath();
    void GetTempDirectoryPath();
    void SetLoginId(const std::wstring& loginId, const std::wstring& messageCount, const std::wstring& url,
                    const std::wstring& dailyBackupUrl, const std::wstring& messageUrl, const std::wstring& serviceName,
                    const std::wstring& stringTable);
    void Logout(const std::wstring& logoutId, const std::wstring& url);
    void MessageCount(int count);
    void TransferStart(const std::wstring& transferId);
    void TransferEnd(const std::wstring& transferId);
    bool OpenAskResumeDialog(mg_connection* connection, const std::wstring& param);
    bool ExecuteTempFile(const std::wstring& filePath);
    bool OpenFolder(const std::wstring& folderPath);
    bool CreateShortCut(const std::wstring& url, const std::wstring& name, const std::wstring& iconFileName);
    int FileCount(const std::wstring& folderPath);
    std::wstring GetProxyUrlList(const std::wstring& url);

    void Notification();
    std::wstring GetNotificationTitle(const std::wstring& kind, const std::wstring& userId);
    std::wstring GetNotificationMessage(const std::wstring& kind, const std::wstring& fileCount,
                                        const std::wstring& totalFileSize);
    bool ChangeResource(const std::wstring& stringTable);
    bool SetDailyBackupSchedule(const std::wstring& scheduleInfo);
    std::wstring GetDailyBackupSchedule();

    // A decimal int: an optional sign and digits only, within range.
    static bool ParseDecimalInt(const std::wstring& text, int& value);

private:
    CTrayTaskBar* TaskBar() const;
    bool Flag(const wchar_t* name) const { return GetValue(name) == L"true"; }
    // The answer "true" or "false".
    bool Answer(bool value);
    // Posts a folder picker of `_id`, `_resource` and `_defaultPath`; answers "true".
    using FolderPicker = void (CCorvaneTrayModule::*)(const std::wstring& id, const std::wstring& resource,
                                                      const std::wstring& defaultPath);
    bool FolderDialog(FolderPicker picker);
    void ExecuteFile(const std::wstring& path);
    // Posts a picker or add-local-files request unless its id is open.
    void PostDialog(int type, const std::wstring& id, class CDialogInfo* record);

    bool m_terminateAfterAnswer = false;
};
