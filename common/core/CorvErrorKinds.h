// Error kinds written into CTransferError (wide texts).
#pragma once

inline constexpr const wchar_t* CURL_ERROR = L"Curl";
inline constexpr const wchar_t* GETSERVERINFO_ERROR = L"GetServerInfo";
inline constexpr const wchar_t* GETFILEINFO_ERROR = L"GetFileInfo";
inline constexpr const wchar_t* ATTACHFILE_ERROR = L"AttachFile";
inline constexpr const wchar_t* ATTACHFILECOMPLETED_ERROR = L"AttachFileCompleted";
inline constexpr const wchar_t* GETFILESLICE_ERROR = L"GetFileSlice";
inline constexpr const wchar_t* DOWNLOADFILEINFO_ERROR = L"DownloadFileInfo";
inline constexpr const wchar_t* CUSTOM_ERROR = L"Custom";
inline constexpr const wchar_t* RUNTIME_ERROR = L"Runtime";
