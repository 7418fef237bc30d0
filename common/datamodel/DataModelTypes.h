// Types shared by the file and slice records.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>

#include <rapidjson/fwd.h>

// Wide RapidJSON value and document (UTF-32 over wchar_t).
typedef rapidjson::GenericValue<rapidjson::UTF32<wchar_t>, rapidjson::MemoryPoolAllocator<rapidjson::CrtAllocator>>
    CDataModelWValue;
typedef rapidjson::GenericDocument<rapidjson::UTF32<wchar_t>, rapidjson::MemoryPoolAllocator<rapidjson::CrtAllocator>,
                                   rapidjson::CrtAllocator>
    CDataModelWDocument;

// Ordered map of wide names to wide values (post data, MFT info, custom values).
typedef std::map<std::wstring, std::wstring> CWStringMap;

// A 16-byte AES IV, copied out of a record.
typedef std::array<unsigned char, 16> CIVBytes;

constexpr std::size_t DATAMODEL_IV_SIZE = 16;
constexpr std::size_t DATAMODEL_KEY_SIZE = 32;
