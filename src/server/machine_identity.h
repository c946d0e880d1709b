#pragma once
// How the client identifies the installation and the computer at login.
// Any thread; `machine_id` reads and may write the machine-id file, one read
// or one write at a time.

#include <filesystem>
#include <optional>
#include <string>

namespace server {

// The identifier kept in core::machine_file(): its content with white space
// trimmed at both ends when that is non-empty UTF-8 text (the file is then
// left as it was); otherwise a new random identifier of 32 lower-case
// hexadecimal digits, written to the file without a line break. A failure to
// write is ignored: the new identifier then serves this call only.
std::string machine_id();
std::string machine_id(const std::filesystem::path& file);

// "{COMPUTERNAME}-{USERNAME}" from the environment, every "-" removed at both
// ends; "PC" stands for a missing or empty computer name, nothing for a
// missing user name; "PC" when anything fails. UTF-8.
std::string machine_name();

// The rule of machine_name on given values (nullopt: variable unset).
std::string machine_name_from(const std::optional<std::string>& computer_name,
                              const std::optional<std::string>& user_name);

// Is `text` well-formed UTF-8 (no overlong forms, no surrogates, at most
// U+10FFFF)?
bool is_utf8(const std::string& text);

}  // namespace server
