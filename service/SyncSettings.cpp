/*
 * Keeps the sync settings in a JSON file and works out which server address a run uses. Changes go
 * through Update, which reads the file afresh, applies the change and writes the whole record back
 * under one process-wide lock. Load starts from the same file, makes sure there is an install
 * identifier, then overlays the address choices on its own copy. That overlay is not written back
 * by Load, so an address given for one run does not end up in the file through it.
 */
#include "service/SyncSettings.h"

#include "common/Errors.h"
#include "common/JsonWriter.h"
#include "state/AtomicFile.h"
#include "state/SettingsJson.h"
#include "state/SyncPaths.h"

#include <QRandomGenerator>
#include <QUrl>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <system_error>

namespace vantorel {

namespace {

// Serialises Update calls within this process only. The mutex is not recursive, so code that runs
// under it must not call Update again.
std::mutex& SettingsLock() {
    static std::mutex lock;
    return lock;
}

bool IsBlank(const std::optional<QString>& text) {
    return !text || text->trimmed().isEmpty();
}

std::optional<QString> ReadText(const SettingsJson::Json& value) {
    const auto text = SettingsJson::ReadText(value);
    if (!text)
        return std::nullopt;
    return QString::fromStdString(*text);
}

// A null means an unset id and does not reach ReadInt64.
std::optional<std::int64_t> ReadOptionalInt64(const SettingsJson::Json& value) {
    if (value.is_null())
        return std::nullopt;
    return SettingsJson::ReadInt64(value);
}

void WriteText(JsonWriter& w, const std::optional<QString>& text) {
    if (text)
        w.String(text->toStdString());
    else
        w.Null();
}

// 128 bits from the system's cryptographic source as 32 lower-case hexadecimal digits.
QString NewInstallId() {
    std::array<quint32, 4> words{};
    QRandomGenerator::system()->fillRange(words.data(), words.size());
    QString id;
    // Each word is padded to eight digits, so 0x1F gives 0000001f and the identifier keeps its
    // full length.
    for (const quint32 word : words)
        id += QStringLiteral("%1").arg(word, 8, 16, QLatin1Char('0'));
    return id;
}

} // namespace

QString SyncSettings::DefaultBaseUrl = QStringLiteral("https://vantorel.app");
std::optional<QString> SyncSettings::ServerOverride;
bool SyncSettings::HonourSavedServer = true;

bool SyncSettings::SetServerOverride(const QString& address) {
    // A bare name such as localhost parses as a path without a host, so the check below refuses
    // it.
    const QUrl url(address.trimmed(), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return false;
    // Stored as given, with any surrounding spaces; Load trims it on use.
    ServerOverride = address;
    return true;
}

std::string SyncSettings::FilePath() {
    return (std::filesystem::path(SyncPaths::Directory()) / "sync.json").string();
}

std::string SyncSettings::ToJson() const {
    JsonWriter w(JsonStyle::Settings);
    w.BeginObject();
    w.Key("BaseUrl");
    WriteText(w, BaseUrl);
    w.Key("LocationId").Int(LocationId);
    w.Key("EquipmentId").Int(EquipmentId);
    w.Key("Labels");
    WriteText(w, Labels);
    w.Key("Folder");
    WriteText(w, Folder);
    w.Key("InstallId");
    WriteText(w, InstallId);
    w.EndObject();
    return w.Take();
}

SyncSettings SyncSettings::FromJson(std::string_view utf8) {
    const SettingsJson::Json document = SettingsJson::Parse(utf8);
    SyncSettings s;
    if (document.is_null())
        return s;
    if (!document.is_object())
        throw InvalidDataException("Sync settings are not a JSON object");
    // Names match case-sensitively and unknown ones are skipped, so the next Update drops them
    // from the file. A member whose key is absent keeps its initial value.
    for (const auto& [key, value] : document.items()) {
        if (key == "BaseUrl")
            s.BaseUrl = ReadText(value);
        else if (key == "LocationId")
            s.LocationId = ReadOptionalInt64(value);
        else if (key == "EquipmentId")
            s.EquipmentId = ReadOptionalInt64(value);
        else if (key == "Labels")
            s.Labels = ReadText(value);
        else if (key == "Folder")
            s.Folder = ReadText(value);
        else if (key == "InstallId")
            s.InstallId = ReadText(value);
    }
    return s;
}

// Takes no lock itself, because Update calls it while holding SettingsLock.
SyncSettings SyncSettings::ReadFile() {
    try {
        std::ifstream file(FilePath(), std::ios::binary);
        if (!file)
            return {};
        const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        return FromJson(text);
    } catch (...) {
        return {};
    }
}

void SyncSettings::Update(const std::function<void(SyncSettings&)>& change) {
    // The lock spans read, change and write, so two threads updating different members cannot undo
    // each other's work.
    std::lock_guard lock(SettingsLock());
    try {
        SyncSettings s = ReadFile();
        change(s);
        std::error_code ignored;
        std::filesystem::create_directories(SyncPaths::Directory(), ignored);
        AtomicFile::Write(FilePath(), s.ToJson());
    } catch (...) {
        // The file keeps its previous content.
    }
}

SyncSettings SyncSettings::Load() {
    SyncSettings s = ReadFile();

    if (IsBlank(s.InstallId)) {
        const QString id = NewInstallId();
        // The identifier is tested again under the lock, because another thread may have stored
        // one since the first read; that one then wins.
        Update([&](SyncSettings& file) {
            if (IsBlank(file.InstallId))
                file.InstallId = id;
        });
        // Reading back gives this run the identifier that is really on file. If the write failed
        // and the file has none, the new one serves this run only.
        const SyncSettings again = ReadFile();
        s.InstallId = again.InstallId && !again.InstallId->isEmpty() ? again.InstallId : std::optional<QString>(id);
    }

    if (!HonourSavedServer || IsBlank(s.BaseUrl) || *s.BaseUrl == DefaultBaseUrl) {
        s.BaseUrl = DefaultBaseUrl;
        s.ServerSource = QStringLiteral("default");
    } else {
        s.ServerSource = QStringLiteral("settings");
    }

    // Later sources overwrite earlier ones, so the order of these blocks is the precedence: with a
    // saved A, a variable B and an override C, the result is C. A variable holding only spaces
    // counts as unset.
    if (const char* env = std::getenv("VANTOREL_BASE_URL")) {
        const QString value = QString::fromUtf8(env).trimmed();
        if (!value.isEmpty()) {
            s.BaseUrl = value;
            s.ServerSource = QStringLiteral("VANTOREL_BASE_URL");
        }
    }
    if (ServerOverride && !ServerOverride->trimmed().isEmpty()) {
        s.BaseUrl = ServerOverride->trimmed();
        s.ServerSource = QStringLiteral("--server");
    }
    return s;
}

} // namespace vantorel
