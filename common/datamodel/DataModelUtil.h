// Helpers of the record classes: stored-column conversion and small JSON tasks.
#pragma once

#include <cstddef>
#include <string>

#include <boost/lexical_cast.hpp>

#include "common/core/CorvJson.h"
#include "common/datamodel/DataModelTypes.h"

class CFileSlice;

namespace datamodel {

// Text of a column value: its bytes up to the first NUL.
std::string ColumnText(const char* value, std::size_t length);
std::wstring ColumnWideText(const char* value, std::size_t length);

// Decimal number of a column value; throws boost::bad_lexical_cast.
template <class T>
T ColumnNumber(const char* value, std::size_t length)
{
    return boost::lexical_cast<T>(ColumnText(value, length));
}

// Integer flag of a column value, non-zero is true; throws boost::bad_lexical_cast.
bool ColumnFlag(const char* value, std::size_t length);

// Copies a 16-byte IV column; false (nothing copied) for any other length.
bool ColumnIV(const char* value, std::size_t length, CIVBytes& iv);

// Parses wide JSON text; true only when it parses and its root is an object or an array.
bool ParseJsonText(const std::wstring& text, WDocument& document);

// Adds the members of a JSON object to map (names and values as text); other kinds add nothing.
void AddObjectMembers(CWStringMap& map, const WValue& value);

// Compact UTF-8 JSON object of the map, members in key order.
std::string MapToJson(const CWStringMap& map);

// Copies 16 bytes from iv when it is not null.
void CopyIV(CIVBytes& target, const unsigned char* iv);

// Appends the slice's resume object {"transferStartOffset","transferEndOffset",
// "totalTransferBytes","downloadCompleted"} to array.
void AppendSliceResumeInfo(const CFileSlice& slice, WValue& array, WAllocator& allocator);

}  // namespace datamodel
