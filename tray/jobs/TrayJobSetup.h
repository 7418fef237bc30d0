// Set-up and report steps the tray's download and upload jobs share.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <boost/pointer_cast.hpp>
#include <boost/shared_ptr.hpp>

#include "common/core/CorvJson.h"

class CFileInfo;
class CFileInfoList;
class CPropertyDataBase;
class CTransferBaseInfo;
class CTransferFileInfo;
class CUploadFileInfo;

namespace TrayJobSetup {

// The job clock's day as "YYYYMMDD", the name of a run's date folder.
std::wstring DateFolderName();

// The request's post data, MFT extra data and no-proxy domains, added to the settings.
void CopyRecordLists(CPropertyDataBase& settings, const CTransferBaseInfo& record);

// The result JSON of a report: the body's members (those named like an appended one
// dropped), then "transferResult", "scheduleId" when given, "transferId" and, when
// addFiles is given, "files" with the entries it adds.
using ResultFiles = std::function<void(WValue& files, WAllocator& a)>;
std::wstring ComposeResult(const std::wstring& body, const std::wstring& kind, const std::wstring* scheduleId,
                           const std::string& transferId, const ResultFiles* addFiles);

// A file's word in a report: "complete", "cancel", "error" or "wait".
const wchar_t* FileStateWord(const CTransferFileInfo& file);

// "encryptFileSize" of an encrypted upload file.
void AddEncryptSize(WValue& item, const boost::shared_ptr<CUploadFileInfo>& file, WAllocator& a);

// Adds an object to files for each file of the list (none without a list) that entry
// fills; entry returns false for a file it leaves out.
using FileEntry = std::function<bool(WValue& item, const boost::shared_ptr<CFileInfo>& file)>;
void AddFileEntries(WValue& files, WAllocator& a, const boost::shared_ptr<CFileInfoList>& list, const FileEntry& entry);

// The same for the files of the list that are a File.
template <class File>
void AddFileEntries(WValue& files, WAllocator& a, const boost::shared_ptr<CFileInfoList>& list,
                    const std::function<void(WValue& item, const boost::shared_ptr<File>& file)>& entry)
{
    AddFileEntries(files, a, list, [&entry](WValue& item, const boost::shared_ptr<CFileInfo>& base) {
        const boost::shared_ptr<File> file = boost::dynamic_pointer_cast<File>(base);
        if (file)
            entry(item, file);
        return bool(file);
    });
}

// The UTF-8 text of a "files" array, written item by item: a long list is never held
// whole as a wide document. Each item is built with an allocator of its own, dropped once
// the item is written.
class FilesText {
public:
    using Entry = std::function<bool(WValue& item, const boost::shared_ptr<CFileInfo>& file, WAllocator& a)>;

    FilesText();
    ~FilesText();
    FilesText(const FilesText&) = delete;
    FilesText& operator=(const FilesText&) = delete;

    // An item for each file of the list (none without a list) that entry fills; entry
    // returns false for a file it leaves out.
    void Add(const boost::shared_ptr<CFileInfoList>& list, const Entry& entry);
    template <class File>
    void Add(const boost::shared_ptr<CFileInfoList>& list,
             const std::function<void(WValue& item, const boost::shared_ptr<File>& file, WAllocator& a)>& entry)
    {
        Add(list, [&entry](WValue& item, const boost::shared_ptr<CFileInfo>& base, WAllocator& a) {
            const boost::shared_ptr<File> file = boost::dynamic_pointer_cast<File>(base);
            if (file)
                entry(item, file, a);
            return bool(file);
        });
    }
    // Ends the array; its text.
    std::string Finish();

private:
    struct Parts;
    std::unique_ptr<Parts> m_parts;
};

}  // namespace TrayJobSetup
