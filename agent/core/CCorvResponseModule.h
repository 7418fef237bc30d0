// "/response": the tray program's reports to the agent (its port, dialog answers for held
// page requests, its sign-in id, its exit, the ask-resume answer). Loopback peers only.
#pragma once

#include "common/core/CCorvParser.h"

class CCorvResponseModule : public CCorvParser {
public:
    CCorvResponseModule();
    ~CCorvResponseModule() override;

    // Performs `_action` and answers 200 without the CORS lines and with an empty body;
    // always true.
    bool Run(mg_connection* connection);
};
