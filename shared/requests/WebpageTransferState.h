// State of a browser-page job, as the tray reports it to the agent and the page polls it.
#pragma once

#include <cstdint>

enum eWebpageTransferState : int32_t {
    WEBPAGE_TRANSFER_READY = 0,
    WEBPAGE_TRANSFER_TRANSFERRING = 1,
    WEBPAGE_TRANSFER_COMPLETE = 2,
    WEBPAGE_TRANSFER_CANCEL = 3,
    WEBPAGE_TRANSFER_PAUSE = 4,
    WEBPAGE_TRANSFER_ERROR = 5,
    WEBPAGE_TRANSFER_NONE = 6,  // no state reported
};
