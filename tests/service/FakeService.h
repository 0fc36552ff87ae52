#pragma once

// Test support for everything that talks to the service: a QCoreApplication for the event loop, running a
// coroutine to its end, and the local stand-in of the service (tools/fake-service) on a free loopback port.

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <exception>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace vantorel::testing {

// The one application object of a test executable; made on first use.
inline QCoreApplication& TestApp() {
    static int argc = 1;
    static char name[] = "vantorel-test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = QCoreApplication::instance() ? QCoreApplication::instance()
                                                                 : new QCoreApplication(argc, argv);
    return *app;
}

// Runs the event loop until the flag is set; a minute without it fails the test instead of hanging the run.
inline void WaitUntil(const bool& flag, const char* what) {
    QDeadlineTimer limit(std::chrono::minutes(1));
    while (!flag) {
        if (limit.hasExpired())
            throw std::runtime_error(std::string(what) + " did not finish within a minute");
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    // Objects released with deleteLater go now, not at the end of the process.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Runs the event loop until the task is done and returns its value or rethrows its failure. (QCoro::waitFor of
// 0.8 never returns for a task that finishes before its event loop starts.)
template <typename T>
T RunSync(QCoro::Task<T>&& task) {
    TestApp();
    bool done = false;
    std::exception_ptr failure;
    std::optional<T> value;
    [](QCoro::Task<T> inner, bool& finished, std::exception_ptr& error, std::optional<T>& result) -> QCoro::Task<> {
        try {
            result.emplace(co_await std::move(inner));
        } catch (...) {
            error = std::current_exception();
        }
        finished = true;
    }(std::move(task), done, failure, value);
    WaitUntil(done, "the task");
    if (failure)
        std::rethrow_exception(failure);
    return std::move(*value);
}
inline void RunSync(QCoro::Task<>&& task) {
    TestApp();
    bool done = false;
    std::exception_ptr failure;
    [](QCoro::Task<> inner, bool& finished, std::exception_ptr& error) -> QCoro::Task<> {
        try {
            co_await std::move(inner);
        } catch (...) {
            error = std::current_exception();
        }
        finished = true;
    }(std::move(task), done, failure);
    WaitUntil(done, "the task");
    if (failure)
        std::rethrow_exception(failure);
}

// Two accounts with a location and an equipment item each, and one place for the place search.
inline std::string DefaultSeed() {
    return R"({"accounts": [
  {"username": "ada", "apiToken": "ada-api-token",
   "locations": [{"id": 11, "name": "Backyard", "description": null, "latitude": 52.1, "longitude": 21.0,
                  "altitude": 110}],
   "equipments": [{"id": 21, "name": "Refractor rig", "telescope": "FRA400", "camera": "ASI2600MM",
                   "focuser": null, "filterWheel": null, "mount": null, "focalLength": 400, "pixelSize": 3.76,
                   "sensorWidth": 23.5, "sensorHeight": 15.7}],
   "projects": [{"id": 31, "name": "M31 mosaic", "targetName": "M31", "ra": 10.68, "dec": 41.27,
                 "locationId": 11, "equipmentId": 21, "status": "active", "collaboration": false, "owned": true,
                 "totalExposureTime": 3600, "mosaicIds": [], "panelIds": [1, 2], "frameCount": 12}]},
  {"username": "bob", "apiToken": "bob-api-token", "locations": [], "equipments": [], "projects": []}
 ],
 "places": [{"lat": "50.0614", "lon": "19.9366", "display_name": "Krak\u00f3w Old Town, Poland"},
            {"lat": "52.2297", "lon": "21.0122", "display_name": "Warsaw, Poland"},
            {"lat": "", "lon": "1.5", "display_name": "Nowhere Without Latitude"}]})";
}

// tools/fake-service on a free port of 127.0.0.1, logging every request; stopped with SIGTERM at the end.
class FakeService {
public:
    explicit FakeService(const std::string& seed = DefaultSeed()) {
        TestApp();
        if (!m_dir.isValid())
            throw std::runtime_error("no temporary folder");
        const QString seedPath = m_dir.filePath(QStringLiteral("seed.json"));
        std::ofstream(seedPath.toStdString()) << seed;
        m_log = m_dir.filePath(QStringLiteral("requests.jsonl"));
        m_process.setProgram(QStringLiteral(VANTOREL_SOURCE_DIR "/tools/fake-service"));
        m_process.setArguments({QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--seed"), seedPath,
                                QStringLiteral("--log"), m_log});
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start();
        if (!m_process.waitForStarted(10000))
            throw std::runtime_error("the stand-in did not start");
        QByteArray line;
        while (!line.contains('\n')) {
            if (!m_process.waitForReadyRead(10000))
                throw std::runtime_error("the stand-in printed no address");
            line += m_process.readAllStandardOutput();
        }
        const QByteArray first = line.left(line.indexOf('\n')).trimmed();
        const QByteArray prefix = "listening on ";
        if (!first.startsWith(prefix))
            throw std::runtime_error("unexpected first line: " + first.toStdString());
        m_baseUrl = QString::fromUtf8(first.mid(prefix.size()));
        m_port = m_baseUrl.mid(m_baseUrl.lastIndexOf(QLatin1Char(':')) + 1).toInt();
    }

    ~FakeService() {
        m_process.terminate();
        if (!m_process.waitForFinished(5000))
            m_process.kill();
    }

    FakeService(const FakeService&) = delete;
    FakeService& operator=(const FakeService&) = delete;

    const QString& BaseUrl() const noexcept { return m_baseUrl; }
    int Port() const noexcept { return m_port; }
    QProcess& Process() noexcept { return m_process; }

    // Makes the next matching requests fail as the fault says (see tools/fake-service).
    void Fault(const nlohmann::json& fault) { Post("/_fake/fault", fault.dump()); }
    void ResetFaults() { Post("/_fake/reset", "{}"); }

    // Every request so far, oldest first; requests to the stand-in's own /_fake/ paths are left out.
    std::vector<nlohmann::json> Requests() const {
        std::vector<nlohmann::json> entries;
        std::ifstream log(m_log.toStdString());
        for (std::string line; std::getline(log, line);) {
            nlohmann::json entry = nlohmann::json::parse(line);
            if (entry["target"].get<std::string>().rfind("/_fake/", 0) != 0)
                entries.push_back(std::move(entry));
        }
        return entries;
    }

    // A plain GET through a fresh network manager (no service headers), returning status and body.
    std::pair<int, QByteArray> Get(const QString& pathAndQuery) {
        QNetworkAccessManager manager;
        QNetworkReply* reply = manager.get(QNetworkRequest(QUrl(m_baseUrl + pathAndQuery)));
        WaitFinished(reply);
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const QByteArray body = reply->readAll();
        reply->deleteLater();
        return {status, body};
    }

    // A short-lived sign-in token for the account, as the sign-in page hands it out (from its vantorel:// link).
    QString SignInToken(const QString& username = QStringLiteral("ada")) {
        const auto [status, page] = Get(QStringLiteral("/desktop-auth?state=s&username=") + username);
        const qsizetype start = page.indexOf("token=");
        if (status != 200 || start < 0)
            throw std::runtime_error("no sign-in link on the page");
        const qsizetype end = page.indexOf('&', start);
        return QString::fromUtf8(page.mid(start + 6, end - start - 6));
    }

private:
    void Post(const char* path, const std::string& body) {
        QNetworkAccessManager manager;
        QNetworkRequest request(QUrl(m_baseUrl + QString::fromLatin1(path)));
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        QNetworkReply* reply = manager.post(request, QByteArray::fromStdString(body));
        WaitFinished(reply);
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        reply->deleteLater();
        if (status != 200)
            throw std::runtime_error(std::string("the stand-in refused ") + path);
    }

    static void WaitFinished(QNetworkReply* reply) {
        QDeadlineTimer limit(std::chrono::seconds(20));
        while (!reply->isFinished()) {
            if (limit.hasExpired())
                throw std::runtime_error("the stand-in did not answer within 20 s");
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        }
    }

    QTemporaryDir m_dir;
    QString m_log;
    QProcess m_process;
    QString m_baseUrl;
    int m_port = 0;
};

} // namespace vantorel::testing
