// Record of one file (or folder entry) of a transfer job. Its changing fields share the
// record's one reader-writer lock; texts are compact, and the URL set and the maps are shared
// immutable values, stored once for the files of a job that have the same.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include <boost/shared_ptr.hpp>

#include "common/datamodel/CGuardedField.h"
#include "common/datamodel/CRecordText.h"
#include "common/datamodel/DataModelTypes.h"

// Created directly into a shared pointer of the most derived class; never copied.
class CFileInfo {
public:
    CFileInfo();
    virtual ~CFileInfo();
    CFileInfo(const CFileInfo&) = delete;
    CFileInfo& operator=(const CFileInfo&) = delete;

    // Loads one column of a stored row. value points to length bytes (UTF-8 text, decimal
    // numbers, integer flags, or raw IV bytes); a null value changes nothing. Unknown columns
    // are ignored. A bad number throws boost::bad_lexical_cast and keeps the field.
    virtual void SetValue(const char* column, const char* value, std::size_t length);
    // The same for a NUL-terminated value.
    void SetValue(const char* column, const char* value);

    std::string GetUniqueId() const;
    // Also sets the unique file name: the id without "-" followed by ".cvn".
    void SetUniqueId(const std::string& id);
    std::string GetUniqueFileName() const;
    void SetUniqueFileName(const std::string& name);

    std::string GetControlId() const;
    void SetControlId(const std::string& id);
    std::string GetRowId() const;
    void SetRowId(const std::string& id);

    // URL at position i modulo the set size, in set order; empty for an empty set.
    std::wstring GetURL(int i) const;
    // Empty, the one URL, or a compact JSON array of all URLs.
    std::wstring GetUrlToString() const;
    // A JSON array adds each non-empty element; text that is not an array or object is one URL.
    void SetURL(const std::wstring& text);

    std::wstring GetFileName() const;
    void SetFileName(const std::wstring& name);
    std::wstring GetFilePath() const;
    void SetFilePath(const std::wstring& path);
    std::wstring GetIntegrity() const;
    void SetIntegrity(const std::wstring& integrity);
    std::wstring GetRedirectPort() const;
    void SetRedirectPort(const std::wstring& port);
    std::wstring GetViaUrl() const;
    void SetViaUrl(const std::wstring& url);

    uint64_t GetFileSize() const;
    void SetFileSize(uint64_t size);

    bool IsFolder() const;
    void SetFolder(bool value);
    bool IsCompress() const;
    void SetCompress(bool value);
    bool IsCrypt() const;
    void SetCrypt(bool value);
    bool IsSliceTransfer() const;
    void IsSliceTransfer(bool value);

    CWStringMap GetPostData() const;
    std::size_t GetPostDataSize() const;
    // Compact UTF-8 JSON object, members in key order, values as strings.
    std::string GetPostDataToString() const;
    void SetPostData(const CWStringMap& map);
    void SetPostData(const std::wstring& key, const std::wstring& value);
    // Adds the members of a JSON object; anything else changes nothing.
    void SetPostData(const CDataModelWValue& value);
    void SetPostData(const std::wstring& json);
    void ClearPostData();

    CWStringMap GetMrtInfo() const;
    std::size_t GetMrtInfoSize() const;
    std::string GetMrtInfoToString() const;
    void SetMrtInfo(const CWStringMap& map);
    void SetMrtInfo(const std::wstring& key, const std::wstring& value);
    void SetMrtInfo(const CDataModelWValue& value);
    void SetMrtInfo(const std::wstring& json);
    void ClearMrtInfo();

protected:
    typedef std::set<std::wstring> UrlSet;
    typedef std::shared_ptr<const UrlSet> UrlSetPtr;
    typedef std::shared_ptr<const CWStringMap> MapPtr;

    // Copy-on-write changes of a shared map field; the caller holds no lock.
    void ChangeMap(CGuardedField<MapPtr>& field, CSharedValueCache<CWStringMap>& cache,
                   void (*change)(CWStringMap& map, const void* argument), const void* argument);
    static CWStringMap MapOf(const MapPtr& map) { return map ? *map : CWStringMap(); }
    // The URLs as a set; the caller holds the record's lock.
    UrlSetPtr UrlsLocked() const;

    mutable CRecordMutex m_lock;  // guards every CGuardedField of the record and its subclasses

    CGuardedField<CRecordText> m_uniqueId;
    // The unique file name when it is not the one made from the id.
    CGuardedField<CRecordText> m_uniqueFileName;
    CGuardedField<bool> m_uniqueFileNameSet;
    CGuardedField<bool> m_urlSingle;
    CGuardedField<bool> m_folder;
    CGuardedField<bool> m_compress;
    CGuardedField<bool> m_crypt;
    CGuardedField<bool> m_sliceTransfer;
    CGuardedField<CRecordText> m_controlId;
    CGuardedField<CRecordText> m_rowId;
    // One URL is kept as a text (m_urlSingle is set), more as a shared set.
    CGuardedField<CRecordText> m_url;
    CGuardedField<UrlSetPtr> m_urls;
    CGuardedField<CRecordText> m_fileName;
    CGuardedField<CRecordText> m_filePath;
    CGuardedField<CRecordText> m_integrity;
    CGuardedField<CRecordText> m_redirectPort;
    CGuardedField<CRecordText> m_viaUrl;
    CGuardedField<uint64_t> m_fileSize;
    CGuardedField<MapPtr> m_postData;
    CGuardedField<MapPtr> m_mrtInfo;
};

typedef boost::shared_ptr<CFileInfo> CFileInfoPtr;
