// The agent's "/trayTransferResult" module: the tray reports what became of the transfer
// jobs it ran (results, erasing the agent's job entry) and asks which downloads the agent
// runs. Each post becomes one call on the job manager.
#pragma once

#include <string>

#include "common/core/ActionTableFwd.h"
#include "common/core/CCorvParser.h"

class CCorvTrayTransferModule : public CCorvParser {
public:
    CCorvTrayTransferModule();
    ~CCorvTrayTransferModule() override;

    // Every action: the tray.
    static const local_actions::ActionTable<CCorvTrayTransferModule>& Actions();
    // True: answered 200; false: nothing written (the router answers the failure block).
    bool Run(const local_actions::ActionCall& call);

    // A whole decimal text as an int; anything else gives 0.
    static int TransferTypeFromText(const std::wstring& text);

private:
    // Hands a result of the tray's job to the agent's job; false when it knows no such job.
    using Delivery = bool (*)(int kind, const std::string& transferId, const std::wstring& result);
    bool DeliverResult(mg_connection* connection, Delivery deliver);
    bool EraseTransferThread(mg_connection* connection);
};
