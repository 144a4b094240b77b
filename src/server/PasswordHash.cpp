/*
 * Wraps libsodium's password hashing for accounts, and checks account names. A failed library
 * initialisation or a failed hash comes back as nullopt or false, not as an exception, so callers
 * must test the result.
 */
#include "PasswordHash.h"

#include <sodium.h>

namespace {
bool sodiumReady()
{
    // A static local is initialised once, even with several threads arriving together;
    // sodium_init() returns 1 when already done, so only a negative value is a failure.
    static const bool ready = sodium_init() >= 0;
    return ready;
}
} // namespace

std::optional<std::string> hashPassword(std::string_view password, HashCost cost)
{
    if (!sodiumReady())
        return std::nullopt;
    const bool minimum = cost == HashCost::Minimum;
    char out[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(out, password.data(), password.size(),
                          minimum ? crypto_pwhash_OPSLIMIT_MIN : crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          minimum ? crypto_pwhash_MEMLIMIT_MIN : crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
        return std::nullopt;
    return std::string(out);
}

bool verifyPassword(const std::string& hash, std::string_view password)
{
    // crypto_pwhash_STRBYTES counts the closing NUL, so a genuine hash is shorter than that.
    if (!sodiumReady() || hash.empty() || hash.size() >= crypto_pwhash_STRBYTES)
        return false;
    return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

bool hasInteractiveCost(const std::string& hash)
{
    return sodiumReady() && crypto_pwhash_str_needs_rehash(hash.c_str(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                                                           crypto_pwhash_MEMLIMIT_INTERACTIVE) == 0;
}

bool isValidAccountName(std::string_view name)
{
    if (name.empty() || name.size() > 32)
        return false;
    for (const char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                        c == '_' || c == '-';
        if (!ok)
            return false;
    }
    return true;
}
