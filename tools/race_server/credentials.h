#pragma once
// Passwords and login tokens of the race server, with libsodium.
//
// Passwords are kept only as Argon2id hashes (libsodium's encoded form, which
// holds the salt and the limits). Tokens are 32 random bytes written as 64
// lower-case hex digits; the database keeps only their BLAKE2b-256 digest, so
// a copy of the database lets nobody in. Any thread; call sodium_ready()
// once before the first use.

#include <string>

namespace race_server {

// Initialises libsodium; throws std::runtime_error when it cannot.
void sodium_ready();

// An Argon2id hash of `password` with libsodium's interactive limits, which
// keep the server's start and each login well under a second.
std::string hash_password(const std::string& password);

// Whether `password` matches `hash`. A malformed hash never matches.
bool verify_password(const std::string& hash, const std::string& password);

// A new random login token.
std::string new_token();

// Whether `text` has the form of a token (64 lower-case hex digits).
bool token_form(const std::string& text);

// The digest under which a token is stored, as hex.
std::string token_digest(const std::string& token);

}  // namespace race_server
