// The per-start secret between the agent and its tray. The agent makes it (32 random bytes
// as hex) and hands it to the tray it starts in the environment, never on the command line
// (every local user reads /proc/<pid>/cmdline); each sends it in SECRET_HEADER with every
// request to the other. The header's name holds "secret", so logs mask its value.
#pragma once

#include <string>

namespace local_secret {

inline constexpr const char* SECRET_HEADER = "X-Corvane-Secret";
inline constexpr const wchar_t* SECRET_HEADER_WIDE = L"X-Corvane-Secret";
inline constexpr const char* SECRET_VARIABLE = "CORVANE_LOCAL_SECRET";

// This process's secret: the one taken from the environment, else one made at first use.
std::string Secret();
// Uses text (64 hex digits) as the secret; false, and nothing changes, for other text.
bool Use(const std::string& text);
// Takes the secret from SECRET_VARIABLE and removes the variable (the tray at its start);
// false when the variable holds no secret.
bool TakeFromEnvironment();
// Whether text is the secret, compared in constant time; false for null or empty text.
bool IsSecret(const char* text);

}  // namespace local_secret
