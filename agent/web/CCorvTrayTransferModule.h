// The agent's "/trayTransferResult" module: the tray reports what became of the transfer
// jobs it ran (results, erasing the agent's job entry) and asks which downloads the agent
// runs. Each post becomes one call on the job manager.
#pragma once

#include "common/core/CCorvParser.h"

struct mg_connection;

class CCorvTrayTransferModule : public CCorvParser {
public:
    CCorvTrayTransferModule();
    ~CCorvTrayTransferModule() override;

    // True: answered 200; false: nothing written (the router answers the failure block).
    bool Run(mg_connection* connection);

    // A whole decimal text as an int; anything else gives 0.
    static int TransferTypeFromText(const std::wstring& text);
};
