#pragma once

#include <optional>
#include <string>
#include <string_view>

// Salted, slow password hashes (Argon2id, libsodium's string form: algorithm,
// cost and salt travel inside the hash, so verification needs no settings).
enum class HashCost
{
    Interactive, // the default: a fraction of a second and 64 MiB for every check
    // The library's least work: a check takes about a millisecond, so whoever
    // obtains the database can also try passwords a few hundred times faster.
    // For accounts that guard nothing of value: test suites, a throwaway host.
    Minimum,
};

// Nothing when the library cannot be started or runs out of memory.
std::optional<std::string> hashPassword(std::string_view password, HashCost cost = HashCost::Interactive);
// Constant-time comparison inside the library; false for any malformed hash.
bool verifyPassword(const std::string& hash, std::string_view password);

// False for a hash made with another cost than the interactive one (the minimum,
// in practice).
bool hasInteractiveCost(const std::string& hash);

// Account names: 1 to 32 of A-Z a-z 0-9 . _ - so they are safe in logs and
// file names; the agent keeps per-user settings under them.
bool isValidAccountName(std::string_view name);
