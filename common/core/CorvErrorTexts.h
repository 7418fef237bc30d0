// Error names sent to the management server and to local pages (wide texts).
#pragma once

inline constexpr const wchar_t* ERROR_PERMISSION_DEFINED = L"ERROR_EXISTSDIR_PERMISSION_DENIED";
inline constexpr const wchar_t* ERROR_OPERATION_NOT_PERMITTED = L"ERROR_EXISTSDIR_OPERATION_NOT_PERMITTED";
inline constexpr const wchar_t* ERROR_INVALID_PATH = L"ERROR_EXISTSDIR_INVALID_PATH";
inline constexpr const wchar_t* ERROR_NOT_EXISTS_PATH = L"ERROR_EXISTSDIR_NOT_EXISTS";
inline constexpr const wchar_t* ERROR_READ_PERMISSION = L"ERROR_EXISTSDIR_READ_PERMISSION";
inline constexpr const wchar_t* ERROR_WRITE_PERMISSION = L"ERROR_EXISTSDIR_WRITE_PERMISSION";

inline constexpr const wchar_t* ERROR_NO_DEVICE_ID = L"ERROR_REGISTER_NO_DEVICE_ID";

inline constexpr const wchar_t* ERROR_SPEEDCHECK_FAILED = L"ERROR_SPEEDCHECK_FAILED";
inline constexpr const wchar_t* ERROR_SPEEDCHECK_NO_URL = L"ERROR_SPEEDCHECK_NO_URL";

#include <string>

// The error name of a file-system error code: ERROR_PERMISSION_DEFINED for EACCES,
// ERROR_OPERATION_NOT_PERMITTED for EPERM, otherwise ERROR_INVALID_PATH with the
// error-log line "<name> : error code (<code>)".
std::wstring GetErrorMessage(const std::wstring& name, int code);
