// Fragments of multipart/form-data part headers, and the search for them in a body.
#pragma once

#include <cstddef>
#include <string>

// Fragments used by the request-form parser. "FILED" is the historical spelling.
inline constexpr const char* POST_NAME_START = "Content-Disposition: form-data; name=\"";
inline constexpr const char* POST_FILENAME_FILED = "Content-Disposition: form-data; name=\"_file\"; filename=\"";
inline constexpr const char* POST_NAME_END = "\"\r\n\r\n";
inline constexpr const char* POST_CONTENTLENGTH_FILED = "\"\r\nContent-Length: ";
inline constexpr const char* POST_CONTENTLENGTH_END = "\r\n\r\n";

// Fragments matched against raw request bodies by the file-receiving modules.
inline constexpr const char* POST_FILENAME_START = "Content-Disposition: form-data; name=\"_file\"; ";
inline constexpr const char* POST_CONTENTTYPE_START = "Content-Type: ";
inline constexpr const char* POST_CONTENTTYPE_END = "\r\n\r\n";

// Position of needle in the size bytes at data, at or after from; npos when absent (and
// for no data or an empty needle).
std::size_t FindInBody(const char* data, std::size_t size, const std::string& needle, std::size_t from);
