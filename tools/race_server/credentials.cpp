/*
 * Wraps libsodium for the server's credentials: passwords go through Argon2id with the encoded
 * string holding all parameters, while tokens are drawn from libsodium's random source and written
 * and digested as lower-case hex through one shared hex helper.
 */
#include "race_server/credentials.h"

#include <sodium.h>

#include <stdexcept>

namespace race_server {

namespace {
constexpr std::size_t TOKEN_BYTES = 32;

std::string to_hex(const unsigned char* bytes, std::size_t size) {
  // sodium_bin2hex writes two digits per byte plus a closing NUL, so 32 bytes need 65 chars; the
  // NUL is then popped to leave exactly 64 digits.
  std::string hex(size * 2 + 1, '\0');
  sodium_bin2hex(hex.data(), hex.size(), bytes, size);
  hex.pop_back();
  return hex;
}
}  // namespace

void sodium_ready() {
  if (sodium_init() < 0) throw std::runtime_error("libsodium cannot be initialised");
}

std::string hash_password(const std::string& password) {
  char hash[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str_alg(hash, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                            crypto_pwhash_MEMLIMIT_INTERACTIVE, crypto_pwhash_ALG_ARGON2ID13) != 0) {
    throw std::runtime_error("cannot hash a password (out of memory)");
  }
  // crypto_pwhash_str_alg leaves a NUL-terminated encoded string in the buffer, which becomes the
  // returned text.
  return hash;
}

bool verify_password(const std::string& hash, const std::string& password) {
  return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

std::string new_token() {
  unsigned char bytes[TOKEN_BYTES];
  randombytes_buf(bytes, sizeof bytes);
  std::string token = to_hex(bytes, sizeof bytes);
  // The raw random bytes are wiped from the stack once the hex copy exists.
  sodium_memzero(bytes, sizeof bytes);
  return token;
}

bool token_form(const std::string& text) {
  // Only lower-case digits pass, matching what to_hex produces, so an upper-case copy of a real
  // token is refused.
  if (text.size() != TOKEN_BYTES * 2) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::string token_digest(const std::string& token) {
  unsigned char digest[crypto_generichash_BYTES];
  crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(token.data()), token.size(),
                     nullptr, 0);
  return to_hex(digest, sizeof digest);
}

}  // namespace race_server
