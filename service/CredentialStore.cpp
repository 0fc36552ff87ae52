#include "service/CredentialStore.h"

#include "common/Errors.h"
#include "common/JsonWriter.h"
#include "state/AtomicFile.h"
#include "state/SettingsJson.h"
#include "state/SyncLog.h"
#include "state/SyncPaths.h"

#include <QRandomGenerator>

#if defined(Q_OS_LINUX)
#include <dlfcn.h>
#endif
#include <qt6keychain/keychain.h>

#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotimer.h>

#include <array>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <system_error>

namespace vantorel {

namespace {

// What the file holds: the credential and the secret store entry of its token.
struct CredentialFile {
    StoredCredential Credential;
    std::optional<QString> TokenKey;
};

std::optional<QString> ReadText(const SettingsJson::Json& value) {
    const auto text = SettingsJson::ReadText(value);
    if (!text)
        return std::nullopt;
    return QString::fromStdString(*text);
}

CredentialFile ParseFile(std::string_view utf8) {
    const SettingsJson::Json document = SettingsJson::Parse(utf8);
    if (!document.is_object())
        throw InvalidDataException("The stored credential is not a JSON object");
    CredentialFile file;
    for (const auto& [key, value] : document.items()) {
        if (key == "apiToken")
            file.Credential.ApiToken = ReadText(value);
        else if (key == "username")
            file.Credential.Username = ReadText(value);
        else if (key == "baseUrl")
            file.Credential.BaseUrl = ReadText(value);
        else if (key == "savedUtc")
            file.Credential.SavedUtc = SettingsJson::ReadDateTime(value);
        else if (key == "apiTokenKey")
            file.TokenKey = ReadText(value);
    }
    return file;
}

// The token is never written here: only the name of its secret store entry.
std::string ToJson(const StoredCredential& credential, const QString& tokenKey) {
    JsonWriter w(JsonStyle::Settings);
    const auto text = [&](const std::optional<QString>& value) -> JsonWriter& {
        return value ? w.String(value->toStdString()) : w.Null();
    };
    w.BeginObject();
    w.Key("apiToken").Null();
    w.Key("username");
    text(credential.Username);
    w.Key("baseUrl");
    text(credential.BaseUrl);
    w.Key("savedUtc");
    SettingsJson::WriteDateTime(w, credential.SavedUtc);
    w.Key("apiTokenKey").String(tokenKey.toStdString());
    w.EndObject();
    return w.Take();
}

std::optional<std::string> ReadWholeFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return std::nullopt;
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// Each saved token gets an entry name of its own, so that a credential file copied from another profile never
// finds a token, and profiles sharing one secret store never overwrite each other's entry.
QString NewTokenKey() {
    std::array<quint32, 4> words{};
    QRandomGenerator::system()->fillRange(words.data(), words.size());
    QString key = QStringLiteral("api-token-");
    for (const quint32 word : words)
        key += QStringLiteral("%1").arg(word, 8, 16, QLatin1Char('0'));
    return key;
}

// QtKeychain loads libsecret at run time and unloads it while the process ends, when GLib's D-Bus thread may still
// run code of it; pinning the library keeps that code mapped to the very end.
void PinSecretLibrary() {
#if defined(Q_OS_LINUX)
    static const bool pinned = [] {
        dlopen("libsecret-1.so.0", RTLD_NOW | RTLD_NODELETE);
        return true;
    }();
    static_cast<void>(pinned);
#endif
}

template <typename Job>
std::unique_ptr<Job, void (*)(Job*)> MakeJob() {
    PinSecretLibrary();
    auto* job = new Job(CredentialStore::KeychainService);
    job->setAutoDelete(false);
    job->setInsecureFallback(false);
    return {job, [](Job* j) { j->deleteLater(); }};
}

void SetJobKey(QKeychain::Job& job, const QString& key) {
    job.setKey(key);
}

template <typename Job>
QCoro::Task<> RunJob(Job& job) {
    // A job may finish inside start() already; the flag catches that before waiting for the signal.
    bool finished = false;
    const QMetaObject::Connection connection =
        QObject::connect(&job, &QKeychain::Job::finished, [&finished] { finished = true; });
    job.start();
    if (!finished)
        co_await qCoro(static_cast<QKeychain::Job*>(&job), &QKeychain::Job::finished);
    QObject::disconnect(connection);
    // The signal resumes us inside QtKeychain's own bookkeeping of its job queue; starting the next job from
    // there corrupts that queue, so continue from the event loop.
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
}

QCoro::Task<std::optional<QString>> ReadSecret(QString key) {
    auto job = MakeJob<QKeychain::ReadPasswordJob>();
    SetJobKey(*job, key);
    co_await RunJob(*job);
    if (job->error() != QKeychain::NoError)
        co_return std::nullopt;
    co_return job->textData();
}

// Throws IOException naming the secret store's failure.
QCoro::Task<> WriteSecret(QString key, QString secret) {
    auto job = MakeJob<QKeychain::WritePasswordJob>();
    SetJobKey(*job, key);
    job->setTextData(secret);
    co_await RunJob(*job);
    if (job->error() != QKeychain::NoError)
        throw IOException("The system's secret store could not keep the token: " + job->errorString().toStdString());
}

QCoro::Task<> DeleteSecret(QString key) {
    auto job = MakeJob<QKeychain::DeletePasswordJob>();
    SetJobKey(*job, key);
    co_await RunJob(*job);
}

// Writes the token to a new secret store entry, then the file that names it; the previous entry is removed once
// the file no longer names it.
QCoro::Task<> Store(StoredCredential credential, std::optional<QString> previousKey) {
    const QString key = NewTokenKey();
    co_await WriteSecret(key, credential.ApiToken.value_or(QString()));
    std::exception_ptr failure;
    try {
        std::error_code ignored;
        std::filesystem::create_directories(SyncPaths::Directory(), ignored);
        AtomicFile::Write(CredentialStore::FilePath(), ToJson(credential, key));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        co_await DeleteSecret(key);
        std::rethrow_exception(failure);
    }
    if (previousKey && !previousKey->isEmpty() && *previousKey != key)
        co_await DeleteSecret(*previousKey);
}

std::optional<CredentialFile> ReadCredentialFile() {
    try {
        const auto text = ReadWholeFile(CredentialStore::FilePath());
        if (!text)
            return std::nullopt;
        return ParseFile(*text);
    } catch (...) {
        return std::nullopt;
    }
}

} // namespace

std::string CredentialStore::FilePath() {
    return (std::filesystem::path(SyncPaths::Directory()) / "sync-token.json").string();
}

QCoro::Task<std::optional<StoredCredential>> CredentialStore::LoadAsync() {
    const std::string path = FilePath();
    std::optional<std::string> text = ReadWholeFile(path);
    if (!text)
        co_return std::nullopt;
    CredentialFile file;
    try {
        const SettingsJson::Json probe = SettingsJson::Parse(*text);
        if (probe.is_null())
            co_return std::nullopt;
        file = ParseFile(*text);
    } catch (...) {
        co_return std::nullopt;
    }

    if (file.Credential.ApiToken && !file.Credential.ApiToken->isEmpty()) {
        // A token in the clear: move it into the secret store now rather than leave it on disk until the next
        // sign-in. When there is no secret store it stays where it is; it was readable there already.
        try {
            co_await Store(file.Credential, file.TokenKey);
        } catch (const std::exception& e) {
            SyncLog::Write(QStringLiteral("stored token could not be protected: ") + QString::fromUtf8(e.what()));
        }
        co_return file.Credential;
    }
    if (!file.TokenKey || file.TokenKey->isEmpty())
        co_return std::nullopt;
    const std::optional<QString> token = co_await ReadSecret(*file.TokenKey);
    if (!token)
        co_return std::nullopt;
    file.Credential.ApiToken = *token;
    co_return file.Credential;
}

QCoro::Task<> CredentialStore::SaveAsync(QString apiToken, QString username, QString baseUrl) {
    StoredCredential credential;
    credential.ApiToken = apiToken;
    credential.Username = username;
    credential.BaseUrl = baseUrl;
    credential.SavedUtc = DateTime::UtcNow();
    const std::optional<CredentialFile> previous = ReadCredentialFile();
    // Named, not a conditional expression inside the co_await: g++ 12 destroys such a temporary twice. That released
    // the previous entry's name once too often, and the delete job that shares the name's text then freed memory
    // that was free already when it was destroyed (a use after free in ~DeletePasswordJob under valgrind).
    std::optional<QString> previousKey;
    if (previous)
        previousKey = previous->TokenKey;
    co_await Store(credential, previousKey);
}

QCoro::Task<> CredentialStore::DeleteAsync() {
    const std::optional<CredentialFile> previous = ReadCredentialFile();
    if (previous && previous->TokenKey && !previous->TokenKey->isEmpty())
        co_await DeleteSecret(*previous->TokenKey);
    std::error_code ignored;
    std::filesystem::remove(FilePath(), ignored);
}

} // namespace vantorel
