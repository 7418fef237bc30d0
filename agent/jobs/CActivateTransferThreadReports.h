// The file items of the upload jobs' reports, shared by every upload job: one object per
// upload record of the list, members in the order the receiving servers read.
#pragma once

#include <functional>

#include <boost/shared_ptr.hpp>

#include "common/core/CorvJson.h"

class CFileInfoList;
class CUploadFileInfo;

namespace upload_reports {

// Calls fill(item, record) for every upload record of the list, then adds encryptFileSize
// for an encrypted file; the array of the items.
WValue UploadItems(const boost::shared_ptr<CFileInfoList>& fileList, WAllocator& allocator,
                   const std::function<void(WValue&, const boost::shared_ptr<CUploadFileInfo>&)>& fill);

// The same items one at a time: take gets each item once it is filled (and may move it), so
// that a large list is never held whole.
void ForEachUploadItem(const boost::shared_ptr<CFileInfoList>& fileList, WAllocator& allocator,
                       const std::function<void(WValue&, const boost::shared_ptr<CUploadFileInfo>&)>& fill,
                       const std::function<void(WValue&)>& take);

// The "files" array of a result report: rowID, fileId (when withFileId), clientFilePath,
// clientFileName, rootName, fileState, fileSize, serverFilePath, serverFileName, and
// encryptFileSize for an encrypted file.
WValue ResultFiles(const boost::shared_ptr<CFileInfoList>& fileList, bool withFileId, WAllocator& allocator);
// The "files" array of the file list: fullPath, fileName, fileSize, subFolder, fileId,
// isFolder, and encryptFileSize for an encrypted file.
WValue FileListFiles(const boost::shared_ptr<CFileInfoList>& fileList, WAllocator& allocator);

}  // namespace upload_reports
