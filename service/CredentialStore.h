#pragma once

#include "common/DateTime.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>
#include <string>

namespace vantorel {

// The signed-in account as "sync-token.json" keeps it. The token itself lives in the platform's secret store
// (libsecret on Linux, the Keychain on macOS, the Credential Manager on Windows); the file holds the name of its
// entry under "apiTokenKey" and the three plain values. A plain "apiToken" in the file (written by hand or by an
// older build) is read as well, and moved into the secret store at once.
struct StoredCredential {
    std::optional<QString> ApiToken = QString();
    std::optional<QString> Username = QString();
    std::optional<QString> BaseUrl = QString();
    DateTime SavedUtc = DateTime::UtcNow();
};

// Loads, saves and deletes the stored credential. QtKeychain's jobs are asynchronous only, so every operation is
// a coroutine that resumes on the calling (UI) thread. Never falls back to storing the token in the clear: without a
// secret store, saving fails.
class CredentialStore {
public:
    // The secret store's service name under which tokens are kept.
    static inline const QString KeychainService = QStringLiteral("Vantorel");

    // None when the file is missing, unreadable or invalid, or its token cannot be read from the secret store.
    static QCoro::Task<std::optional<StoredCredential>> LoadAsync();
    // Stores the token in the secret store, then replaces the file (through a temporary file). Throws IOException
    // when the secret store or the file cannot be written; the previous credential then stays.
    static QCoro::Task<> SaveAsync(QString apiToken, QString username, QString baseUrl);
    // Removes the secret store's entry and the file; failures are ignored.
    static QCoro::Task<> DeleteAsync();

    static std::string FilePath();
};

} // namespace vantorel
