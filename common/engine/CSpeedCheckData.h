// Speed-check tables: map a measured throughput (MiB/s) to a session count
// and to a slice size (MiB).
#pragma once

#include <string>
#include <vector>

#include <rapidjson/fwd.h>

namespace speedcheck_json {
using Encoding = rapidjson::UTF32<wchar_t>;
using Allocator = rapidjson::MemoryPoolAllocator<rapidjson::CrtAllocator>;
using Value = rapidjson::GenericValue<Encoding, Allocator>;
using Document = rapidjson::GenericDocument<Encoding, Allocator, rapidjson::CrtAllocator>;
}  // namespace speedcheck_json

// One row: inclusive throughput bounds and the row's result.
class CSpeedCheckItem {
public:
    CSpeedCheckItem();

    void SetMinMBytePerSecond(double value);
    double GetMinMBytePerSecond() const;
    // 0 or below: no upper bound.
    void SetMaxMBytePerSecond(double value);
    double GetMaxMBytePerSecond() const;
    void SetValue(int value);
    int GetValue() const;

    // Makes value an object (when it is not one) and appends the row's members.
    void MakeJson(speedcheck_json::Allocator& allocator, speedcheck_json::Value& value) const;

    // True when the throughput lies within the row's bounds.
    bool Matches(double mbytePerSecond) const;

private:
    double m_minMBytePerSecond;
    double m_maxMBytePerSecond;
    int m_value;
};

// The rows of one table in the order they were added; the first match wins.
class CSpeedCheckItemList {
public:
    CSpeedCheckItemList();

    void ClearSpeedCheckItemList();
    void AddSpeedCheckItem(int minMBytePerSecond, int maxMBytePerSecond, int value);
    // Value of the first matching row, 0 when none matches.
    int GetCurrectSpeedCheckItem(double mbytePerSecond) const;
    // Appends one row per element of a JSON array; other values add nothing.
    void SetSpeedCheckItemList(const speedcheck_json::Value& value);
    // Makes value an array (when it is not one) and appends one object per row.
    void MakeJson(speedcheck_json::Allocator& allocator, speedcheck_json::Value& value) const;

    size_t Count() const;
    const CSpeedCheckItem& Item(size_t index) const;

private:
    std::vector<CSpeedCheckItem> m_items;
};

// The session table and the slice table of one job; copied by value.
class CSpeedCheckData {
public:
    CSpeedCheckData();
    ~CSpeedCheckData();

    void Clear();

    int GetSessionCount(double mbytePerSecond) const;
    // Slice size in MiB, 0 when no row matches.
    int GetSliceSize(double mbytePerSecond) const;

    // Reads "speedCheckSessionInfo" and "speedCheckSliceInfo" of an object;
    // false (nothing changed) when value is not an object.
    bool SetSpeedCheckData(const speedcheck_json::Value& value);
    // Parses a wide JSON text; false (nothing changed) when it does not parse
    // or its root is not an object.
    bool SetSpeedCheckData(const std::wstring& text);
    bool SetSpeedCheckData(const wchar_t* text);

    // Makes the document an object when it is not one and appends both tables.
    void MakeJson(speedcheck_json::Document& document) const;

    const CSpeedCheckItemList& GetSessionInfo() const;
    const CSpeedCheckItemList& GetSliceInfo() const;

private:
    CSpeedCheckItemList m_sessionInfo;
    CSpeedCheckItemList m_sliceInfo;
};
