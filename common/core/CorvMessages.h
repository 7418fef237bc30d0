// Fixed messages of local (runtime) failures and their status codes.
#pragma once

// Status codes carried by a RUNTIME_ERROR; there is no code 8.
inline constexpr int CREATE_TRANSFER_THREAD_ERROR_CODE = 1;
inline constexpr int RUN_TRANSFERSTATUS_THREAD_ERROR_CODE = 2;
inline constexpr int RUN_SCHEDULE_THREAD_ERROR_CODE = 3;
inline constexpr int CREATE_FILE_WRITE_THREAD_ERROR_CODE = 4;
inline constexpr int RUN_DECRYPT_THREAD_ERROR_CODE = 5;
inline constexpr int MAKE_INTEGRITY_ERROR_CODE = 6;
inline constexpr int FILE_ACCESS_ERROR_CODE = 7;
inline constexpr int CREATE_UPLOAD_FILEINFO_THREAD_ERROR_CODE = 9;

inline constexpr const wchar_t* CREATE_TRANSFER_THREAD_ERROR_MESSAGE = L"Failed to create file transfer thread.";
inline constexpr const wchar_t* RUN_TRANSFERSTATUS_THREAD_ERROR_MESSAGE = L"Failed to create status check thread.";
inline constexpr const wchar_t* RUN_SCHEDULE_THREAD_ERROR_MESSAGE = L"Failed to create schedule thread.";
inline constexpr const wchar_t* CREATE_FILE_WRITE_THREAD_ERROR_MESSAGE = L"Failed to create file write thread.";
inline constexpr const wchar_t* RUN_DECRYPT_THREAD_ERROR_MESSAGE = L"Failed to create file decrypt thread.";
inline constexpr const wchar_t* MAKE_INTEGRITY_ERROR_MESSAGE = L"Failed to generate file integrity data.";
inline constexpr const wchar_t* FILE_ACCESS_ERROR_MESSAGE = L"File access failed.";
// A slice's source ended before the slice did (the file shrank while it was sent).
inline constexpr const wchar_t* SOURCE_SHORTER_ERROR_MESSAGE = L"The file is shorter than when its slice was made.";
inline constexpr const wchar_t* CREATE_UPLOAD_FILEINFO_THREAD_ERROR_MESSAGE =
    L"Failed to create upload fileinfo thread.";
