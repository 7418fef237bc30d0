#include "agent/jobs/JobReportJson.h"

#include <cstddef>

#include "common/core/CorvUtility.h"
#include "common/datamodel/CTransferFileInfo.h"

namespace job_json {

namespace {

// Bytes kept free after a raw value for the rest of its object.
const size_t RAW_VALUE_TAIL = 4096;

// A writer's output of wide characters, appended to a UTF-8 text chunk by chunk as
// WideToUtf8 converts them.
class Utf8OfWideStream {
public:
    typedef wchar_t Ch;
    explicit Utf8OfWideStream(std::string& text) : m_text(text), m_size(0) {}
    void Put(wchar_t c)
    {
        m_chunk[m_size++] = c;
        if (m_size == CHUNK)
            Flush();
    }
    void Flush()
    {
        m_text += WideToUtf8(std::wstring(m_chunk, m_size));
        m_size = 0;
    }

private:
    static const size_t CHUNK = 1024;
    std::string& m_text;
    wchar_t m_chunk[CHUNK];
    size_t m_size;
};

}  // namespace

void StartResultObject(WDocument& document, const std::wstring& callbackRequestBody)
{
    if (!callbackRequestBody.empty())
        ParseWideJson(document, callbackRequestBody);
    if (callbackRequestBody.empty() || document.HasParseError() || !document.IsObject())
        document.SetObject();
}

std::wstring TransferResultQuery(const std::wstring& callbackRequestBody, const std::wstring& result,
                                 const std::string& transferId, bool withFiles,
                                 const std::function<WValue(WAllocator&)>& resultFiles)
{
    WDocument document;
    StartResultObject(document, callbackRequestBody);
    WAllocator& allocator = document.GetAllocator();
    AddString(document, L"transferResult", result, allocator);
    AddString(document, L"transferId", Utf8ToWide(transferId), allocator);
    if (withFiles) {
        WValue files = resultFiles(allocator);
        document.AddMember(WValue(L"files", allocator), files, allocator);
    }
    return JsonToWideString(document);
}

void AddString(WValue& object, const wchar_t* key, const std::wstring& value, WAllocator& allocator)
{
    object.AddMember(WValue(key, allocator),
                     WValue(value.c_str(), static_cast<rapidjson::SizeType>(value.size()), allocator), allocator);
}

void AddUint64(WValue& object, const wchar_t* key, uint64_t value, WAllocator& allocator)
{
    object.AddMember(WValue(key, allocator), WValue(static_cast<uint64_t>(value)), allocator);
}

void AddInt64(WValue& object, const wchar_t* key, int64_t value, WAllocator& allocator)
{
    object.AddMember(WValue(key, allocator), WValue(static_cast<int64_t>(value)), allocator);
}

void AddInt(WValue& object, const wchar_t* key, int value, WAllocator& allocator)
{
    object.AddMember(WValue(key, allocator), WValue(value), allocator);
}

void AddBool(WValue& object, const wchar_t* key, bool value, WAllocator& allocator)
{
    object.AddMember(WValue(key, allocator), WValue(value), allocator);
}

std::wstring EndFileState(const CTransferFileInfo& file)
{
    if (file.IsTransferCompleted())
        return L"complete";
    if (file.IsTransferCancel())
        return L"cancel";
    if (file.IsTransferError())
        return L"error";
    return L"wait";
}

std::string CompactUtf8Text(const WValue& value)
{
    std::string text;
    {
        Utf8OfWideStream stream(text);
        rapidjson::Writer<Utf8OfWideStream, WEncoding, WEncoding> writer(stream);
        value.Accept(writer);
        stream.Flush();
    }
    text.shrink_to_fit();
    return text;
}

Utf8ObjectWriter::Utf8ObjectWriter()
    : m_textPool(m_textBlock, sizeof(m_textBlock)),
      m_levelPool(m_levelBlock, sizeof(m_levelBlock)),
      m_buffer(&m_textPool, 1024),
      m_writer(m_buffer, &m_levelPool, 8)
{
    m_writer.StartObject();
}

void Utf8ObjectWriter::String(const wchar_t* key, const std::wstring& value)
{
    m_writer.Key(key);
    m_writer.String(value.c_str(), static_cast<rapidjson::SizeType>(value.size()));
}

void Utf8ObjectWriter::String(const wchar_t* key, const wchar_t* value)
{
    m_writer.Key(key);
    m_writer.String(value);
}

void Utf8ObjectWriter::Uint64(const wchar_t* key, uint64_t value)
{
    m_writer.Key(key);
    m_writer.Uint64(value);
}

void Utf8ObjectWriter::Int(const wchar_t* key, int value)
{
    m_writer.Key(key);
    m_writer.Int(value);
}

void Utf8ObjectWriter::Bool(const wchar_t* key, bool value)
{
    m_writer.Key(key);
    m_writer.Bool(value);
}

void Utf8ObjectWriter::Null(const wchar_t* key)
{
    m_writer.Key(key);
    m_writer.Null();
}

void Utf8ObjectWriter::Value(const wchar_t* key, const WValue& value)
{
    m_writer.Key(key);
    value.Accept(m_writer);
}

void Utf8ObjectWriter::RawValue(const wchar_t* key, const std::string& json)
{
    m_writer.Key(key);
    // An empty raw value writes the separator and counts the value; the bytes follow as they are.
    m_writer.RawValue(L"", 0, rapidjson::kArrayType);
    if (json.empty())
        return;
    // What was written so far and the value go to the text, with room for the keys that
    // usually follow; the writer's buffer starts again for them.
    m_text.reserve(m_text.size() + m_buffer.GetSize() + json.size() + RAW_VALUE_TAIL);
    m_text.append(m_buffer.GetString(), m_buffer.GetSize());
    m_text.append(json);
    m_buffer.Clear();
}

void Utf8ObjectWriter::Finish(std::string& text)
{
    m_writer.EndObject();
    if (m_text.empty()) {
        text.assign(m_buffer.GetString(), m_buffer.GetSize());
        return;
    }
    m_text.append(m_buffer.GetString(), m_buffer.GetSize());
    text.swap(m_text);
    std::string().swap(m_text);
}

Utf8ArrayWriter::Utf8ArrayWriter() : m_writer(m_buffer) { m_writer.StartArray(); }

void Utf8ArrayWriter::Item(const WValue& item) { item.Accept(m_writer); }

std::string Utf8ArrayWriter::Finish()
{
    m_writer.EndArray();
    return std::string(m_buffer.GetString(), m_buffer.GetSize());
}

}  // namespace job_json
