// The result reports an agent job posts to its callback URL (a RawHttpServer).
#pragma once

#include <string>

namespace testutil {

class RawHttpServer;

// Reports of the transfer id with the result word ("transferCompleted", "transferError").
int ResultReports(const RawHttpServer& callback, const std::string& id, const std::string& result);

}  // namespace testutil
