#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace vantorel {

// The service side's settings kept across runs in "sync.json" (roaming data folder), and the choice of the server
// address for this run: "--server" over VANTOREL_BASE_URL over a saved address (only when honoured) over the
// built-in default.
struct SyncSettings {
    // The address a new record starts with: the service's beta server.
    static inline const QString NewRecordBaseUrl = QStringLiteral("https://beta.vantorel.app");

    std::optional<QString> BaseUrl = NewRecordBaseUrl;
    QString ServerSource = QStringLiteral("default"); // "default", "settings", "VANTOREL_BASE_URL" or "--server"; not stored
    std::optional<std::int64_t> LocationId;
    std::optional<std::int64_t> EquipmentId;
    std::optional<QString> Labels = QString();
    std::optional<QString> Folder = QString();
    std::optional<QString> InstallId = QString(); // 32 lower-case hex digits, made once per profile

    // Process-wide values, set by the entry point before anything calls Load.
    static QString DefaultBaseUrl;
    static std::optional<QString> ServerOverride;
    static bool HonourSavedServer;

    // Sets ServerOverride from the "--server" option: only an absolute http or https address is taken; anything
    // else is refused (returns false) and leaves the override as it was.
    static bool SetServerOverride(const QString& address);

    // The settings for this run; makes and saves the install identifier on a fresh profile. Never fails.
    static SyncSettings Load();
    // Applies the change to the file's current content and writes it back through a temporary file. Never fails;
    // a failure leaves the file as it was.
    static void Update(const std::function<void(SyncSettings&)>& change);
    // The file's content, or a new record when it is missing, unreadable or not valid.
    static SyncSettings ReadFile();

    static std::string FilePath();
    std::string ToJson() const;
    // Throws InvalidDataException for a document that breaks the settings reading rules.
    static SyncSettings FromJson(std::string_view utf8);
};

} // namespace vantorel
