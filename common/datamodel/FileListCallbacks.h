// Callback types shared by the file list and the added-files queue.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include <boost/shared_ptr.hpp>

#include "common/core/CPropertyDataBase.h"  // eTransferMode

class CFileInfo;

// (transfer URL, file path, file name, folder, file size, message) -> true to leave the file out.
// Whatever the callback leaves in message becomes the new upload record's integrity.
typedef std::function<bool(std::wstring, std::wstring, std::wstring, std::wstring, uint64_t, std::wstring&)>
    CExcludeFileCallback;

// Completes a record as it is inserted (resume data); the list ignores the result.
typedef std::function<bool(boost::shared_ptr<CFileInfo>)> CLoadFromFileCallback;
