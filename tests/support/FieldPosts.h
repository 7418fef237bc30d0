// Form posts of large fields from another machine that stay open before their last bytes,
// as many at once as one address may hold: what the programs' servers keep of other
// machines' fields while they read them.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "common/core/Sanitizers.h"

namespace testutil {

class PeerMachine;

// The programs' field-bound test: kFieldPostsCount posts at once, each with a field of
// kFieldPostsFieldSize bytes, against a bound of kFieldPostsBound, which holds one such
// request (its bytes and its widened copy) and not two.
inline constexpr std::size_t kFieldPostsFieldSize = 1024 * 1024;
inline constexpr unsigned long long kFieldPostsBound = 8ull * 1024 * 1024;
inline constexpr int kFieldPostsCount = 16;

// What a program's peak may grow by under 16 posts of 1 MiB fields with a bound of 8 MiB
// (without the bound, each post held 2 MiB or more, and 9 MiB while its field is widened);
// a sanitizer's shadow memory grows with what the program touches.
#if defined(CORVANE_ASAN) || defined(CORVANE_TSAN)
inline constexpr long long kFieldPostsPeakGrowthKiB = 160 * 1024;
#else
inline constexpr long long kFieldPostsPeakGrowthKiB = 48 * 1024;
#endif

struct FieldPostsOutcome {
    int held = 0;                 // posts still open once the others were answered
    std::vector<int> refused;     // statuses of the posts answered before their end
    std::vector<int> finished;    // statuses of the held posts once their end was sent
    int desktopStatus = 0;        // the desktop user's own request, made while they were held
    long long peakGrowthKiB = 0;  // VmHWM of the program, less what it was before the posts
};

// Opens count connections from the peer to port and sends on each a form post of path:
// fields, then a field "_junk" of fieldSize bytes, all but the closing delimiter's last
// bytes. Waits until at most maxHeld of them are still open (or a minute passed), calls
// desktop while they are, then sends the rest on those that are and reads their answers.
FieldPostsOutcome RunFieldPosts(const PeerMachine& peer, int port, const std::string& path,
                                const std::vector<std::pair<std::string, std::string>>& fields, std::size_t fieldSize,
                                int count, int maxHeld, pid_t program, const std::function<int()>& desktop);

// Prints the outcome of the field-bound test's posts to the program named who, and expects
// what its bound gives: at most one post held, the others refused with 500, the held one
// ending in its answer or the refusal, the desktop user served, and the peak grown by less
// than kFieldPostsPeakGrowthKiB.
void ExpectOneFieldHeld(const FieldPostsOutcome& outcome, const std::string& who);

}  // namespace testutil
