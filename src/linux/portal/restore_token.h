// The restore-token file: the portal's token of the last granted session,
// kept so that the next run can ask for the same choice without a dialog.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace linux_backend::portal {

// The file's path from VORLIX_HOME (when set and not empty) or HOME's
// .vorlix; none when neither is set.
std::optional<std::string> restore_token_path();

// Whether `text` (already trimmed) has the form of a portal token: 36
// characters, '-' at 8, 13, 18 and 23, hexadecimal digits elsewhere.
bool is_restore_token(std::string_view text);

// Reads and deletes the file; a well-formed token or none.
std::optional<std::string> take_restore_token();

// Writes the file atomically, owner-only; a failure goes to standard error.
void save_restore_token(const std::string& token);

// Deletes the file, ignoring every error.
void forget_restore_token();

}  // namespace linux_backend::portal
