// "/info": the agent's version and whether the tray program answers.
#pragma once

#include <string>

#include "common/core/ActionTableFwd.h"

class CCorvInfoModule {
public:
    // One row without actions: loopback callers.
    static const local_actions::ActionRows& Actions();

    // Writes the answer (200 with the CORS lines, indented JSON); always true.
    bool Run(mg_connection* connection);
    // The answer's JSON text (UTF-8).
    static std::string BuildInfo();
};
