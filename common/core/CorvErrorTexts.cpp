#include "common/core/CorvErrorTexts.h"

#include <cerrno>
#include <cstdio>

#include "common/core/CCorvLog.h"
#include "common/core/CorvUtility.h"

std::wstring GetErrorMessage(const std::wstring& name, int code)
{
    if (code == EACCES)
        return ERROR_PERMISSION_DEFINED;
    if (code == EPERM)
        return ERROR_OPERATION_NOT_PERMITTED;
    char line[64];
    std::snprintf(line, sizeof(line), " : error code (%d)\r\n", code);
    CCorvLog().Write(LOG_LEVEL_ERROR, WideToUtf8(name) + line, LOG_LAYOUT_TIME);
    return ERROR_INVALID_PATH;
}
