// One MFT report: its action, the transfer id and the JSON text made from its fields.
// Records carry no lock: one thread fills and serialises a record, then hands it on.
#pragma once

#include <cstddef>
#include <string>

#include <boost/shared_ptr.hpp>

#include "common/datamodel/DataModelTypes.h"
#include "common/datamodel/MFTTypes.h"

class CMFTTransferInfo {
public:
    CMFTTransferInfo();
    virtual ~CMFTTransferInfo();
    CMFTTransferInfo(const CMFTTransferInfo&) = delete;
    CMFTTransferInfo& operator=(const CMFTTransferInfo&) = delete;

    // Fills the record from a report object (missing or mistyped members read as their
    // defaults), then makes the JSON text. Always true.
    virtual bool LoadFromJson(const CDataModelWValue& value);
    // Makes the JSON text from the current fields and stores it.
    virtual void CreateString();

    std::wstring GetString() const { return m_string; }

    void SetAction(eMFTTRANSFER_ACTION action) { m_action = action; }
    eMFTTRANSFER_ACTION GetAction() const { return m_action; }
    void SetTransferId(const std::string& id) { m_transferId = id; }
    std::string GetTransferId() const { return m_transferId; }

    void SetExtraData(const CWStringMap& data) { m_extraData = data; }
    CWStringMap GetExtraData() const { return m_extraData; }
    std::size_t ExtraDataCount() const { return m_extraData.size(); }
    // Adds each pair at the top level, then an "ExtraData" object with them again;
    // nothing for an empty map.
    void AppendExtraDataToJson(CDataModelWDocument& document) const;

protected:
    // "Action", "TransferId" and "ExtraData" of a report object.
    void LoadBaseFromJson(const CDataModelWValue& value);
    void SetString(const std::wstring& text) { m_string = text; }

    eMFTTRANSFER_ACTION m_action;
    std::string m_transferId;
    std::wstring m_string;
    CWStringMap m_extraData;
};

typedef boost::shared_ptr<CMFTTransferInfo> CMFTTransferInfoPtr;
