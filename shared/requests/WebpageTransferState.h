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

// The resource id of a page job whose error confirmation gave up on an error. It is the
// only resource id a job sets at an end of its run (a cancel or a completion keeps the
// last one); once set, the running engine's status ids do not replace it.
inline constexpr const wchar_t* WEBPAGE_ERROR_RESOURCE_ID = L"errorSocket";
