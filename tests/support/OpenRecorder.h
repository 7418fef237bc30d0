// What programs under test open "with the default application", recorded instead of
// opened, whichever way they go: an xdg-open on their PATH, and for GIO's default
// application a desktop entry that is the default for text and for any other file. Both
// write each path they are given to one log.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "tests/support/TestUtil.h"

namespace testutil {

class OpenRecorder {
public:
    OpenRecorder();

    // PATH and the XDG folders a program under test needs for it (into its environment).
    std::map<std::string, std::string> Environment() const;
    // Every path opened so far, in order.
    std::vector<std::string> Opened() const;

private:
    TempDir m_dir;
};

}  // namespace testutil
