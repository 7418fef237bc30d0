// What the configuration tells the remote-command poll that serves it
// (agent/dispatch/CSyncCommandPoll): a new, non-empty dispatch host, device id or poll URL
// wakes it at once, and releasing the configuration ends it.
#pragma once

class CCommandPollLink {
public:
    virtual ~CCommandPollLink() = default;
    // Ends a wait between cycles (or for registration) at once.
    virtual void Wake() = 0;
    // Asks a running poll thread to stop and wakes it; nothing when none runs.
    virtual void Terminate() = 0;
    // Joins the poll thread, then every command thread it started.
    virtual void Join() = 0;
};
