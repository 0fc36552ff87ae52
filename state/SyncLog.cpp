/*
 * Appends timestamped lines to a log file in the local data folder and masks secrets in text
 * before it is logged. Write builds the entry, then checks the size, removes an oversized file and
 * appends, all under one process-wide lock. Redact is a separate step that callers run themselves:
 * it passes the text through a query-string pattern and then a JSON pattern.
 */
#include "state/SyncLog.h"

#include "state/SyncPaths.h"

#include <QDateTime>
#include <QFile>
#include <QRegularExpression>

#include <filesystem>
#include <mutex>
#include <system_error>

namespace vantorel {

namespace {

std::mutex& LogLock() {
    static std::mutex lock;
    return lock;
}

// Query-string style values: the value runs to the next "&", white space or double quote.
const QRegularExpression& SecretPattern() {
    static const QRegularExpression pattern(QStringLiteral(R"(\b(token|state|apiToken|access_token)=([^&\s"]+))"),
                                            QRegularExpression::CaseInsensitiveOption |
                                                QRegularExpression::UseUnicodePropertiesOption);
    return pattern;
}

// JSON style values: the string up to the next double quote.
const QRegularExpression& JsonSecretPattern() {
    static const QRegularExpression pattern(
        QStringLiteral(R"re("(token|state|apiToken|access_token|refreshToken)"\s*:\s*"([^"]*)")re"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
    return pattern;
}

// Copies the text between matches and puts the callback's result in place of each match, which
// allows a computed length. For "a token=abcd&b" the match spans 2 to 12, so the output is "a ",
// "token=<4 chars>" and "&b".
template <typename Replace>
QString ReplaceAll(const QString& text, const QRegularExpression& pattern, Replace replace) {
    QString out;
    qsizetype last = 0;
    auto it = pattern.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        out += QStringView(text).mid(last, match.capturedStart() - last);
        out += replace(match);
        last = match.capturedEnd();
    }
    out += QStringView(text).mid(last);
    return out;
}

} // namespace

std::string SyncLog::FilePath() {
    return (std::filesystem::path(SyncPaths::LocalDirectory()) / "signin.log").string();
}

void SyncLog::Write(const QString& text) {
    try {
        const std::string path = FilePath();
        const QByteArray entry =
            (QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")) + QStringLiteral("  ") +
             text + QStringLiteral("\r\n"))
                .toUtf8();
        // Held through the size check, removal and append, so that no other thread of this process
        // writes in between. The time was taken earlier, so entries of two threads may land
        // slightly out of order.
        std::lock_guard lock(LogLock());
        std::error_code error;
        std::filesystem::create_directories(std::filesystem::path(path).parent_path(), error);
        // A missing file sets the error and skips the removal. A file of exactly MaxBytes is kept
        // and takes one more entry.
        const auto size = std::filesystem::file_size(path, error);
        if (!error && static_cast<std::int64_t>(size) > MaxBytes)
            std::filesystem::remove(path, error);
        QFile file(QString::fromStdString(path));
        if (file.open(QIODevice::WriteOnly | QIODevice::Append))
            file.write(entry);
    } catch (...) {
        // The diary must never take the program down with it.
    }
}

QString SyncLog::Redact(const QString& text) {
    const QString step1 = ReplaceAll(text, SecretPattern(), [](const QRegularExpressionMatch& m) {
        return m.captured(1) + QStringLiteral("=<") + QString::number(m.capturedLength(2)) +
               QStringLiteral(" chars>");
    });
    // An empty JSON value becomes "<0 chars>", while the first pattern needs at least one
    // character and leaves "token=&" as it is.
    return ReplaceAll(step1, JsonSecretPattern(), [](const QRegularExpressionMatch& m) {
        return QStringLiteral("\"") + m.captured(1) + QStringLiteral("\":\"<") + QString::number(m.capturedLength(2)) +
               QStringLiteral(" chars>\"");
    });
}

} // namespace vantorel
