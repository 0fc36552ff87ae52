#pragma once

#include <QString>

#include <cstdint>
#include <string>

namespace vantorel {

// "signin.log" in the local data folder: a plain-text diary of the service side (sign-in steps, failed service
// requests, the loading of the account's lists, failed place look-ups), so that a failed sign-in can be understood
// afterwards. Each entry is the local time "yyyy-MM-dd HH:mm:ss.fff", two blanks, the text and CR LF, in UTF-8.
// A file grown past MaxBytes is deleted before the next entry, which starts a new file.
//
// Write logs its text unchanged: callers pass anything that may hold a token or a state value through Redact.
class SyncLog {
public:
    static constexpr std::int64_t MaxBytes = 262'144;

    // Appends one entry. Safe from any thread; never fails (an entry that cannot be written is lost).
    static void Write(const QString& text);

    // The text with every token-like value replaced by its length in UTF-16 units: "token=abcd" becomes
    // "token=<4 chars>" (keys token, state, apiToken, access_token after a word boundary), and a JSON member
    // "apiToken": "abcdef" becomes "apiToken":"<6 chars>" (also refreshToken). Keys keep their letter case.
    static QString Redact(const QString& text);

    // The log file's path, under the local data folder in use now.
    static std::string FilePath();
};

} // namespace vantorel
