/*
 * Counts the requests that hold both quoted members as exact text, so a report written with a
 * space after a colon is not counted.
 */
#include "tests/support/CallbackReports.h"

#include "tests/support/RawHttpServer.h"

namespace testutil {

int ResultReports(const RawHttpServer& callback, const std::string& id, const std::string& result)
{
    int count = 0;
    for (const std::string& request : callback.Requests())
        if (request.find("\"transferResult\":\"" + result + "\"") != std::string::npos &&
            request.find("\"transferId\":\"" + id + "\"") != std::string::npos)
            ++count;
    return count;
}

}  // namespace testutil
