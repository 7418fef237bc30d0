// Feeds arbitrary bodies to the request-form parser, whole and in pieces, and checks that
// the chunking never changes the outcome.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "common/core/CCorvParser.h"

namespace {

class InspectableParser : public CCorvParser {
public:
    const std::map<std::string, std::string>& Fields() const { return m_fields; }
};

// Parses body with reads of at most step bytes (0: as much as asked).
bool ParseWith(InspectableParser& parser, const std::string& body, std::size_t step)
{
    std::size_t offset = 0;
    auto reader = [&](char* buffer, unsigned long long size) -> long long {
        std::size_t count = std::min<std::size_t>(body.size() - offset, static_cast<std::size_t>(size));
        if (step != 0)
            count = std::min(count, step);
        std::memcpy(buffer, body.data() + offset, count);
        offset += count;
        return static_cast<long long>(count);
    };
    std::string length = std::to_string(body.size());
    return parser.Parse("POST", length.c_str(), nullptr, reader);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    // The first byte picks the read size of the second pass.
    std::size_t step = 1 + data[0] % 64;
    std::string body(reinterpret_cast<const char*>(data + 1), size - 1);

    InspectableParser whole;
    bool wholeOk = ParseWith(whole, body, 0);
    InspectableParser pieces;
    bool piecesOk = ParseWith(pieces, body, step);
    if (wholeOk != piecesOk || (wholeOk && whole.Fields() != pieces.Fields()))
        std::abort();
    return 0;
}
