/*
 * Builds the client id, version and User-Agent texts and puts them on an HttpClient as default
 * headers. Apply drives the rest: it reads the shared ClientId and calls Version and UserAgent,
 * which joins both with the system and processor words and checks the result. ClientId is read
 * afresh on each call, so a later change reaches a client only through another Apply.
 */
#include "service/ClientIdentity.h"

#include "sessions/HttpClient.h"

#include <QSysInfo>

#ifndef VANTOREL_PRODUCT_VERSION
// An empty version makes Version() answer "0".
#define VANTOREL_PRODUCT_VERSION ""
#endif

namespace vantorel {

namespace {

// The first word of the operating system's own description: "Linux", "Darwin", "Microsoft" (Windows).
QString OsWord() {
#ifdef Q_OS_WIN
    return QStringLiteral("microsoft");
#else
    return QSysInfo::kernelType().toLower();
#endif
}

// The processor architecture under the short names the service's statistics know.
QString Architecture() {
    const QString arch = QSysInfo::currentCpuArchitecture().toLower();
    if (arch == QLatin1String("x86_64") || arch == QLatin1String("amd64"))
        return QStringLiteral("x64");
    if (arch == QLatin1String("i386") || arch == QLatin1String("i686"))
        return QStringLiteral("x86");
    // Must come before the plain "arm" test, whose prefix also matches "arm64".
    if (arch.startsWith(QLatin1String("arm64")) || arch == QLatin1String("aarch64"))
        return QStringLiteral("arm64");
    if (arch.startsWith(QLatin1String("arm")))
        return QStringLiteral("arm");
    return arch;
}

// Printable ASCII only: anything else could split or corrupt the request head.
bool IsHeaderValue(const QString& text) {
    for (const QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() > 0x7e)
            return false;
    }
    return !text.isEmpty();
}

} // namespace

QString ClientIdentity::ClientId = QStringLiteral("vantorel-uploader");

QString ClientIdentity::Version() {
    QString version = QString::fromUtf8(VANTOREL_PRODUCT_VERSION);
    const qsizetype plus = version.indexOf(QLatin1Char('+'));
    // "1.4.0+abc" becomes "1.4.0"; a plus at index 0 or none at all (-1) leaves the text whole.
    if (plus > 0)
        version.truncate(plus);
    return version.isEmpty() ? QStringLiteral("0") : version;
}

QString ClientIdentity::UserAgent() {
    const QString agent = ClientId + QLatin1Char('/') + Version() + QStringLiteral(" (") + OsWord() +
                          QLatin1Char('/') + Architecture() + QLatin1Char(')');
    return IsHeaderValue(agent) ? agent : QString();
}

void ClientIdentity::Apply(HttpClient& client) {
    // Removing before adding keeps one value per header when Apply runs again on the same client.
    client.RemoveDefaultHeader("X-Client-Id");
    client.RemoveDefaultHeader("X-Client-Version");
    client.AddDefaultHeader("X-Client-Id", ClientId.toUtf8());
    client.AddDefaultHeader("X-Client-Version", Version().toUtf8());
    // Removed even if no new agent follows, so a rejected text does not leave an earlier one in
    // place.
    client.RemoveDefaultHeader("User-Agent");
    if (const QString agent = UserAgent(); !agent.isEmpty())
        client.AddDefaultHeader("User-Agent", agent.toLatin1());
}

} // namespace vantorel
