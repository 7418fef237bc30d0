// /trayTransferCommand: the agent starts, pauses and cancels tray jobs and polls
// web-page job states.
#pragma once

#include "common/core/ActionTableFwd.h"
#include "common/core/CCorvParser.h"

class CCorvaneTransferModule : public CCorvParser {
public:
    // Every action: the agent.
    static const local_actions::ActionTable<CCorvaneTransferModule>& Actions();
    // Writes its answer and returns true, or writes nothing and returns false (the
    // router then writes the failure answer).
    bool Run(const local_actions::ActionCall& call);

    bool TransferStart();
    bool TransferPause();
    bool TransferCancel();
    bool TransferAllCancel(mg_connection* connection);

private:
    // The state of a web-page job as the result text; false when the job is not known.
    bool State(bool upload);
    // Writes the answer with the result text; true.
    bool Answered(mg_connection* connection);
};
