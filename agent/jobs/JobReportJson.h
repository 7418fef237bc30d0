// Small builders of the jobs' report JSON: wide documents (members in insertion order) and a
// UTF-8 object writer for answers written member by member.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "common/core/CorvJson.h"

class CTransferFileInfo;

namespace job_json {

// The callback request body as the starting object: a body that is not a JSON object
// (empty, invalid, an array, a string, a number) starts an empty object.
void StartResultObject(WDocument& document, const std::wstring& callbackRequestBody);
// The result report of a job: that object with "transferResult" and "transferId" added and,
// when withFiles, "files" as resultFiles gives them.
std::wstring TransferResultQuery(const std::wstring& callbackRequestBody, const std::wstring& result,
                                 const std::string& transferId, bool withFiles,
                                 const std::function<WValue(WAllocator&)>& resultFiles);
void AddString(WValue& object, const wchar_t* key, const std::wstring& value, WAllocator& allocator);
void AddUint64(WValue& object, const wchar_t* key, uint64_t value, WAllocator& allocator);
void AddInt64(WValue& object, const wchar_t* key, int64_t value, WAllocator& allocator);
void AddInt(WValue& object, const wchar_t* key, int value, WAllocator& allocator);
void AddBool(WValue& object, const wchar_t* key, bool value, WAllocator& allocator);
// "complete", "cancel", "error" or "wait".
std::wstring EndFileState(const CTransferFileInfo& file);
// WideToUtf8 of the value's compact wide text, written without that wide text.
std::string CompactUtf8Text(const WValue& value);

// Writes one compact object as UTF-8 text, member by member, the same text a wide document
// of those members gives; its buffers are its own (a few KiB, then heap blocks), so a
// short object costs no allocation but its text.
class Utf8ObjectWriter {
public:
    Utf8ObjectWriter();
    Utf8ObjectWriter(const Utf8ObjectWriter&) = delete;
    Utf8ObjectWriter& operator=(const Utf8ObjectWriter&) = delete;

    void String(const wchar_t* key, const std::wstring& value);
    void String(const wchar_t* key, const wchar_t* value);
    void Uint64(const wchar_t* key, uint64_t value);
    void Int(const wchar_t* key, int value);
    void Bool(const wchar_t* key, bool value);
    void Null(const wchar_t* key);
    void Value(const wchar_t* key, const WValue& value);
    // A value already written as UTF-8 JSON text by a writer of this kind. It goes straight
    // into the object's text: a long value is copied once.
    void RawValue(const wchar_t* key, const std::string& json);
    // Ends the object; text receives it.
    void Finish(std::string& text);

private:
    using Pool = rapidjson::MemoryPoolAllocator<>;
    using Buffer = rapidjson::GenericStringBuffer<rapidjson::UTF8<>, Pool>;
    using Writer = rapidjson::Writer<Buffer, WEncoding, rapidjson::UTF8<>, Pool>;

    alignas(std::max_align_t) char m_textBlock[4096];
    alignas(std::max_align_t) char m_levelBlock[512];
    Pool m_textPool;
    Pool m_levelPool;
    Buffer m_buffer;
    Writer m_writer;
    std::string m_text;  // the object's text up to the last raw value, once there is one
};

// Writes one compact array as UTF-8 text, item by item, the same text a wide array of those
// items gives; an item can be dropped once written.
class Utf8ArrayWriter {
public:
    Utf8ArrayWriter();
    Utf8ArrayWriter(const Utf8ArrayWriter&) = delete;
    Utf8ArrayWriter& operator=(const Utf8ArrayWriter&) = delete;

    void Item(const WValue& item);
    // Ends the array; its text.
    std::string Finish();

private:
    rapidjson::StringBuffer m_buffer;
    rapidjson::Writer<rapidjson::StringBuffer, WEncoding, rapidjson::UTF8<>> m_writer;
};

}  // namespace job_json
