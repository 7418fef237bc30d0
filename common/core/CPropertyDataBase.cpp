#include "common/core/CPropertyDataBase.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

#include <boost/filesystem.hpp>
#include <rapidjson/prettywriter.h>

#include "common/core/CCorvaneFile.h"
#include "common/core/CorvFileNames.h"
#include "common/core/CorvJson.h"
#include "common/core/CorvUtility.h"

namespace {

const wchar_t* const DEFAULT_SPEED_CHECK_DATA =
    L"{\"speedCheckSessionInfo\":["
    L"{\"minMBytePerSecond\":0,\"maxMBytePerSecond\":1,\"value\":30},"
    L"{\"minMBytePerSecond\":2,\"maxMBytePerSecond\":9,\"value\":25},"
    L"{\"minMBytePerSecond\":10,\"maxMBytePerSecond\":99,\"value\":20},"
    L"{\"minMBytePerSecond\":100,\"maxMBytePerSecond\":99999,\"value\":10}],"
    L"\"speedCheckSliceInfo\":["
    L"{\"minMBytePerSecond\":0,\"maxMBytePerSecond\":9999,\"value\":2}]}";

// Parses with the document root restricted to an object or an array.
bool ParseContainer(WDocument& document, const std::wstring& text)
{
    // Anything after an embedded NUL would be ignored by the parser: reject it.
    if (text.find(L'\0') != std::wstring::npos) {
        return false;
    }
    ParseWideJson(document, text);
    if (document.HasParseError()) {
        return false;
    }
    return document.IsObject() || document.IsArray();
}

// The kinds of the table: how a key is read (the field's current value is the default of
// every read, so a missing or unusable value leaves it) and written.
namespace property_kind {

void Add(WDocument& document, const wchar_t* key, WValue value)
{
    WAllocator& allocator = document.GetAllocator();
    document.AddMember(WValue(key, allocator), value, allocator);
}

void AddText(WDocument& document, const wchar_t* key, const std::wstring& text)
{
    Add(document, key, WValue(text.c_str(), static_cast<rapidjson::SizeType>(text.size()), document.GetAllocator()));
}

// When a row of the table is written.
enum class Written { Always, NotForLog, DeveloperLog, Never };

bool IsWritten(Written written, bool forLog, bool developerLog)
{
    switch (written) {
    case Written::Always:
        return true;
    case Written::NotForLog:
        return !forLog;
    case Written::DeveloperLog:
        return developerLog;
    case Written::Never:
        break;
    }
    return false;
}

struct Text {
    static void Read(const WValue& json, const wchar_t* key, std::string& field)
    {
        field = corvjson::Utf8(json, key, field);
    }
    static void Write(WDocument& document, const wchar_t* key, const std::string& field)
    {
        AddText(document, key, Utf8ToWide(field));
    }
};

struct Wide {
    static void Read(const WValue& json, const wchar_t* key, std::wstring& field)
    {
        field = corvjson::Text(json, key, field);
    }
    static void Write(WDocument& document, const wchar_t* key, const std::wstring& field)
    {
        AddText(document, key, field);
    }
};

struct Int {
    static void Read(const WValue& json, const wchar_t* key, int& field) { field = corvjson::Int(json, key, field); }
    static void Write(WDocument& document, const wchar_t* key, int field) { Add(document, key, WValue(field)); }
};

struct Int64 {
    static void Read(const WValue& json, const wchar_t* key, int64_t& field)
    {
        field = corvjson::Int64(json, key, field);
    }
    static void Write(WDocument& document, const wchar_t* key, int64_t field) { Add(document, key, WValue(field)); }
};

struct UInt64 {
    static void Read(const WValue& json, const wchar_t* key, uint64_t& field)
    {
        field = corvjson::UInt64(json, key, field);
    }
    static void Write(WDocument& document, const wchar_t* key, uint64_t field) { Add(document, key, WValue(field)); }
};

// Unsigned, yet read as a signed number: -1 reads as the largest value, and a number above
// the signed range leaves the field.
struct UInt64ReadSigned {
    static void Read(const WValue& json, const wchar_t* key, uint64_t& field)
    {
        field = static_cast<uint64_t>(corvjson::Int64(json, key, static_cast<int64_t>(field)));
    }
    static void Write(WDocument& document, const wchar_t* key, uint64_t field) { UInt64::Write(document, key, field); }
};

struct Bool {
    static void Read(const WValue& json, const wchar_t* key, bool& field) { field = corvjson::Bool(json, key, field); }
    static void Write(WDocument& document, const wchar_t* key, bool field) { Add(document, key, WValue(field)); }
};

// One text, the hosts in ascending order joined by ", "; never read back.
struct Hosts {
    static void Read(const WValue&, const wchar_t*, std::set<std::string>&) {}
    static void Write(WDocument& document, const wchar_t* key, const std::set<std::string>& hosts)
    {
        std::string joined;
        for (const std::string& host : hosts) {
            if (!joined.empty()) {
                joined += ", ";
            }
            joined += host;
        }
        Text::Write(document, key, joined);
    }
};

// Read from the object under the key; written as its two tables, at the top level.
struct SpeedTables {
    static void Read(const WValue& json, const wchar_t* key, CSpeedCheckData& tables)
    {
        tables.SetSpeedCheckData(corvjson::Member(json, key));
    }
    static void Write(WDocument& document, const wchar_t*, const CSpeedCheckData& tables) { tables.MakeJson(document); }
};

}  // namespace property_kind

int ClampToInt(int64_t value)
{
    if (value > INT_MAX) {
        return INT_MAX;
    }
    if (value < INT_MIN) {
        return INT_MIN;
    }
    return static_cast<int>(value);
}

// Creates every missing folder of path with mode 0700; false on failure.
bool CreateFolders(const boost::filesystem::path& folder)
{
    boost::filesystem::path current;
    for (const boost::filesystem::path& part : folder) {
        current /= part;
        boost::system::error_code error;
        boost::filesystem::file_status status = boost::filesystem::status(current, error);
        if (boost::filesystem::is_directory(status)) {
            continue;
        }
        if (::mkdir(current.c_str(), 0700) != 0 && errno != EEXIST) {
            return false;
        }
        if (!boost::filesystem::is_directory(current, error)) {
            return false;
        }
    }
    return true;
}

}  // namespace

CPropertyDataBase::CPropertyDataBase() { m_speedCheckData.SetSpeedCheckData(DEFAULT_SPEED_CHECK_DATA); }

CPropertyDataBase::~CPropertyDataBase() = default;

std::wstring CPropertyDataBase::CurrentFolder()
{
    try {
        return Utf8ToWide(boost::filesystem::current_path().string());
    } catch (...) {
        return std::wstring();
    }
}

std::string CPropertyDataBase::FilePath(const std::string& agentFolder)
{
    return AppendPathToString(agentFolder, std::string(PROPERTYDATA_FILE_NAME));
}

std::shared_ptr<CPropertyDataBase> CPropertyDataBase::ForJob(const std::string& agentFolder)
{
    auto settings = std::make_shared<CPropertyDataBase>();
    settings->LoadFromFile(FilePath(agentFolder));
    return settings;
}

std::shared_ptr<CPropertyDataBase> CPropertyDataBase::ForJob(const std::wstring& agentFolder)
{
    return ForJob(WideToUtf8(agentFolder));
}

bool CPropertyDataBase::LoadFromFile(const std::string& path)
{
    try {
        boost::system::error_code error;
        boost::filesystem::file_status status = boost::filesystem::status(path, error);
        if (error || !boost::filesystem::exists(status)) {
            return false;
        }
    } catch (...) {
        return false;
    }

    CCorvaneFile file(path, O_RDONLY);
    std::wstring text = file.ReadToWstring();
    file.Close();

    WDocument document;
    if (!ParseContainer(document, text)) {
        return false;
    }
    LoadFromJson(document);
    return true;
}

void CPropertyDataBase::LoadFromJson(const JsonValue& value)
{
    if (!value.IsObject()) {
        return;
    }
#define CORV_READ_OWN(key, Kind, written, name) property_kind::Kind::Read(value, key, m_##name);
#define CORV_READ_FIELD(key, Kind, written, Type, initial, name, Getter, Setter) CORV_READ_OWN(key, Kind, written, name)
    CORV_PROPERTY_FIELDS(CORV_READ_FIELD, CORV_READ_OWN, CORV_PROPERTY_NONE)
#undef CORV_READ_FIELD
#undef CORV_READ_OWN
}

void CPropertyDataBase::MakeJsonFromPropertyData(JsonDocument& document, bool forLog)
{
    document.SetObject();
#define CORV_WRITE_OWN(key, Kind, written, name)                                             \
    if (property_kind::IsWritten(property_kind::Written::written, forLog, m_developerLog)) { \
        property_kind::Kind::Write(document, key, m_##name);                                 \
    }
#define CORV_WRITE_FIELD(key, Kind, written, Type, initial, name, Getter, Setter) \
    CORV_WRITE_OWN(key, Kind, written, name)
    CORV_PROPERTY_FIELDS(CORV_WRITE_FIELD, CORV_WRITE_OWN, CORV_PROPERTY_NONE)
#undef CORV_WRITE_FIELD
#undef CORV_WRITE_OWN
}

void CPropertyDataBase::SaveToFile(const std::wstring& path)
{
    const std::string narrowPath = WideToUtf8(path);
    try {
        boost::filesystem::path parent = boost::filesystem::path(narrowPath).parent_path();
        if (!parent.empty()) {
            boost::system::error_code error;
            boost::filesystem::file_status status = boost::filesystem::status(parent, error);
            if (error || !boost::filesystem::exists(status)) {
                if (!CreateFolders(parent)) {
                    return;
                }
            }
        }
    } catch (...) {
        return;
    }

    WDocument document;
    MakeJsonFromPropertyData(document, false);

    rapidjson::StringBuffer buffer;
    rapidjson::PrettyWriter<rapidjson::StringBuffer, WEncoding, rapidjson::UTF8<>> writer(buffer);
    writer.SetIndent(' ', 4);
    document.Accept(writer);

    // The file carries the cookie, session id and proxy password: owner only.
    CCorvaneFile file(narrowPath, O_WRONLY | O_CREAT | O_TRUNC, CCorvaneFile::PRIVATE_MODE);
    if (!file.IsOpen()) {
        return;
    }
    ::chmod(narrowPath.c_str(), CCorvaneFile::PRIVATE_MODE);
    file.Write(std::string(buffer.GetString(), buffer.GetSize()));
    file.Close();
}

int CPropertyDataBase::GetSocketTimeoutSecond(uint64_t size) const
{
    if (m_socketTimeoutSecondsPerBytes <= 0 || m_socketTimeoutBytes == 0) {
        return m_socketTimeoutSecond;
    }
    uint64_t steps = size / m_socketTimeoutBytes;
    if (size % m_socketTimeoutBytes != 0) {
        ++steps;
    }
    const uint64_t perStep = static_cast<uint64_t>(m_socketTimeoutSecondsPerBytes);
    // Saturate instead of wrapping for very large bodies.
    int seconds = INT_MAX;
    if (steps <= static_cast<uint64_t>(INT_MAX) / perStep) {
        seconds = static_cast<int>(steps * perStep);
    }
    return seconds >= m_socketTimeoutSecond ? seconds : m_socketTimeoutSecond;
}

int CPropertyDataBase::LimitRateDivideSessionCount(int sessions)
{
    const int64_t divisor = sessions < 1 ? 1 : sessions;
    m_calculatedLimitRate = ClampToInt(static_cast<int64_t>(m_limitRate) * 1024 / divisor);
    return m_calculatedLimitRate;
}

void CPropertyDataBase::SetServerInfoUrl(std::wstring text)
{
    WDocument document;
    if (!ParseContainer(document, text)) {
        m_serverInfoUrl.insert(text);
        return;
    }
    if (!document.IsArray()) {
        // An object converts to an empty text, which is not stored.
        return;
    }
    for (WValue::ConstValueIterator it = document.Begin(); it != document.End(); ++it) {
        std::wstring url = JsonValueToWideString(*it, std::wstring());
        if (!url.empty()) {
            m_serverInfoUrl.insert(url);
        }
    }
}

std::wstring CPropertyDataBase::GetServerInfoUrl(int index) const
{
    if (m_serverInfoUrl.empty()) {
        return std::wstring();
    }
    const long long count = static_cast<long long>(m_serverInfoUrl.size());
    long long position = static_cast<long long>(index) % count;
    if (position < 0) {
        position += count;
    }
    auto it = m_serverInfoUrl.begin();
    std::advance(it, position);
    return *it;
}

std::set<std::wstring> CPropertyDataBase::GetServerInfoUrlList() const { return m_serverInfoUrl; }

void CPropertyDataBase::SetNoProxyDomain(std::string host)
{
    if (!host.empty()) {
        m_noProxyDomain.insert(std::move(host));
    }
}

std::set<std::string> CPropertyDataBase::GetNoProxyDomain() const { return m_noProxyDomain; }

void CPropertyDataBase::PushPostData(std::wstring name, std::wstring value)
{
    m_postData[std::move(name)] = std::move(value);
}
std::map<std::wstring, std::wstring> CPropertyDataBase::GetPostData() const { return m_postData; }
void CPropertyDataBase::ClearPostData() { m_postData.clear(); }

void CPropertyDataBase::PushMFTExtraData(std::wstring name, std::wstring value)
{
    m_mftExtraData[std::move(name)] = std::move(value);
}
std::map<std::wstring, std::wstring> CPropertyDataBase::GetMFTExtraData() const { return m_mftExtraData; }
void CPropertyDataBase::ClearMFTExtraData() { m_mftExtraData.clear(); }

CSpeedCheckData CPropertyDataBase::GetSpeedCheckData() const { return m_speedCheckData; }
void CPropertyDataBase::ClearSpeedCheckData() { m_speedCheckData.Clear(); }

unsigned char* CPropertyDataBase::GetCryptKey() { return m_cryptKey; }
unsigned char* CPropertyDataBase::GetCryptIV() { return m_cryptIV; }
void CPropertyDataBase::SetCryptKey(const unsigned char* bytes)
{
    if (bytes != nullptr) {
        std::memcpy(m_cryptKey, bytes, sizeof(m_cryptKey));
    }
}
void CPropertyDataBase::SetCryptIV(const unsigned char* bytes)
{
    if (bytes != nullptr) {
        std::memcpy(m_cryptIV, bytes, sizeof(m_cryptIV));
    }
}

void CPropertyDataBase::SetDuplicationFile(int value) { m_duplicationFile = static_cast<eDuplicationFile>(value); }
