// /trayTransferCommand: the agent starts, pauses and cancels tray jobs and polls
// web-page job states.
#pragma once

#include "common/core/CCorvParser.h"

class CCorvaneTransferModule : public CCorvParser {
public:
    // Writes its answer and returns true, or writes nothing and returns false (the
    // router then writes the failure answer).
    bool Run(mg_connection* connection);

    bool TransferStart();
    bool TransferPause();
    bool TransferCancel();
    bool TransferAllCancel(mg_connection* connection);
};
