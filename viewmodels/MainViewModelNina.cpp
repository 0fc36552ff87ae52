// NINA's session-metadata files: searched after every scan near the frames and in the folders the user chose
// before, loaded on a background task and attached to the light rows; a banner reports the result or asks the
// user for the folders.
#include "viewmodels/MainViewModel.h"

#include "common/QtText.h"
#include "sessions/FrameRow.h"
#include "sessions/NinaSessionFiles.h"
#include "state/AppSettings.h"
#include "viewmodels/DisplayFormat.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QSet>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

namespace vantorel {
namespace {

const QString QuestionText = QStringLiteral(
    "Do you have NINA session metadata files (ImageMetaData.json, WeatherData.json)? They add guiding, sky "
    "background and weather to each frame.");
const QString PickTitle =
    QStringLiteral("Choose the folders with NINA's ImageMetaData.json and WeatherData.json (several are fine)");

// The last component of a folder path ("night1" of "/data/night1" and of "/data/night1/").
QString LastComponent(QString folder) {
    while (folder.size() > 1 && (folder.endsWith(QLatin1Char('/')) || folder.endsWith(QLatin1Char('\\'))))
        folder.chop(1);
    const qsizetype slash = std::max(folder.lastIndexOf(QLatin1Char('/')), folder.lastIndexOf(QLatin1Char('\\')));
    return slash < 0 ? folder : folder.mid(slash + 1);
}

// The names of the folders that held the files read, distinct, in reading order.
QString FolderNamesOf(const QStringList& files) {
    QStringList names;
    for (const QString& file : files) {
        const QString name = LastComponent(QFileInfo(file).path());
        if (!names.contains(name))
            names << name;
    }
    return names.join(QStringLiteral(", "));
}

QString SuccessText(int matched, int rows, const NinaSessionFiles& index) {
    const qsizetype files = index.FilesRead().size();
    return QStringLiteral("NINA session data for ") + DisplayFormat::Count(matched) + QStringLiteral(" of ") +
           DisplayFormat::Count(rows) + QStringLiteral(" frames (") + QString::number(files) +
           (files == 1 ? QStringLiteral(" file") : QStringLiteral(" files")) + QStringLiteral(" in ") +
           FolderNamesOf(index.FilesRead()) + QStringLiteral("): ") +
           (index.HasWeather() ? QStringLiteral("guiding, sky background and weather go up with them.")
                               : QStringLiteral("guiding and sky background go up with them (no WeatherData file)."));
}

// Reads the session files of the folders; folders that cannot be listed add nothing.
std::shared_ptr<const NinaSessionFiles> LoadIndex(const QStringList& folders) {
    QStringList readable;
    for (const QString& folder : folders) {
        const QFileInfo info(folder);
        if (!info.isDir() || info.isReadable())
            readable << folder; // a file is read whatever its name
    }
    try {
        return std::make_shared<const NinaSessionFiles>(NinaSessionFiles::Load(readable));
    } catch (const std::exception&) {
        // A folder vanished or turned unreadable between the check and the listing.
        return std::make_shared<const NinaSessionFiles>();
    }
}

} // namespace

std::vector<std::shared_ptr<FrameRow>> MainViewModel::SessionLights() const {
    std::vector<std::shared_ptr<FrameRow>> lights;
    for (const auto& row : m_allRows)
        if (row->Result().IsLightFrame() && !row->Result().Error)
            lights.push_back(row);
    return lights;
}

void MainViewModel::SetNinaFiles(std::shared_ptr<const NinaSessionFiles> files) {
    m_ninaFiles = std::move(files);
    // The upload lines read the NINA records from the same index.
    if (m_batch)
        m_batch->SetNinaFiles(m_ninaFiles);
}

QCoro::Task<void> MainViewModel::FindSessionFilesAsync() {
    const std::vector<std::shared_ptr<FrameRow>> lights = SessionLights();
    SetNinaFiles(nullptr);
    for (const auto& row : lights)
        row->SetNina(nullptr);
    SetSessionFilesText(QString());
    SetIsAskingSessionFiles(false);
    if (lights.empty())
        co_return;

    const int epoch = m_tableEpoch;
    // The view model may be gone when the search comes back (the program or a test ended meanwhile).
    const QPointer<MainViewModel> self(this);
    QStringList folders;
    for (const auto& row : lights)
        folders << QFileInfo(ToQString(row->Result().Path)).path();
    // Every temporary of an awaited expression is kept in a named local: g++ 12 may destroy such temporaries twice
    // across the suspension.
    auto findNear = [folders] { return NinaSessionFiles::FindNear(folders); };
    QFuture<QStringList> search = QtConcurrent::run(findNear);
    co_await qCoro(search).waitForFinished();
    QStringList found = search.result();
    if (!self || epoch != m_tableEpoch)
        co_return;

    for (const std::string& remembered : m_settings->NinaSessionFolders) {
        const QString folder = ToQString(remembered);
        if (!found.contains(folder) && QFileInfo(folder).isDir())
            found << folder;
    }
    if (!found.isEmpty()) {
        QCoro::Task<NinaLoadOutcome> loading = LoadSessionFilesCoreAsync(found, lights);
        const NinaLoadOutcome outcome = co_await loading;
        if (!self || outcome.Stale || outcome.Matched > 0)
            co_return;
    }
    if (m_settings->AskForSessionFiles) {
        SetSessionFilesText(QuestionText);
        SetIsAskingSessionFiles(true);
    }
}

QCoro::Task<int> MainViewModel::LoadSessionFilesAsync(QStringList folders, std::vector<std::shared_ptr<FrameRow>> rows) {
    QCoro::Task<NinaLoadOutcome> loading = LoadSessionFilesCoreAsync(std::move(folders), std::move(rows));
    const NinaLoadOutcome outcome = co_await loading;
    co_return outcome.Matched;
}

QCoro::Task<MainViewModel::NinaLoadOutcome>
MainViewModel::LoadSessionFilesCoreAsync(QStringList folders, std::vector<std::shared_ptr<FrameRow>> rows) {
    const int epoch = m_tableEpoch;
    const QPointer<MainViewModel> self(this);
    auto load = [folders] { return LoadIndex(folders); };
    QFuture<std::shared_ptr<const NinaSessionFiles>> loading = QtConcurrent::run(load);
    co_await qCoro(loading).waitForFinished();
    const std::shared_ptr<const NinaSessionFiles> index = loading.result();
    NinaLoadOutcome outcome;
    // The rows belong to a table that was cleared or rescanned meanwhile: their records would go nowhere.
    if (!self || epoch != m_tableEpoch) {
        outcome.Stale = true;
        co_return outcome;
    }
    outcome.IndexEmpty = index->IsEmpty();
    if (outcome.IndexEmpty)
        co_return outcome;

    std::vector<NinaSessionFiles::ImagePtr> records;
    records.reserve(rows.size());
    for (const auto& row : rows) {
        const FrameResult& result = row->Result();
        records.push_back(index->Find(ToQString(result.Path), ToQString(result.DateObs.value_or(std::string()))));
        outcome.Matched += records.back() ? 1 : 0;
    }
    if (outcome.Matched == 0)
        co_return outcome;

    SetNinaFiles(index);
    for (std::size_t i = 0; i < rows.size(); ++i)
        rows[i]->SetNina(records[i]);
    RebuildSessions();
    SetIsAskingSessionFiles(false);
    SetSessionFilesText(SuccessText(outcome.Matched, static_cast<int>(rows.size()), *index));
    co_return outcome;
}

QCoro::Task<void> MainViewModel::ChooseSessionFilesAsync() {
    if (!PickFolders)
        co_return;
    const QPointer<MainViewModel> self(this);
    QCoro::Task<QStringList> pick = PickFolders(PickTitle);
    const QStringList folders = co_await pick;
    if (!self || folders.isEmpty())
        co_return;
    QCoro::Task<NinaLoadOutcome> loading = LoadSessionFilesCoreAsync(folders, SessionLights());
    const NinaLoadOutcome outcome = co_await loading;
    if (outcome.Stale)
        co_return;
    if (outcome.Matched > 0) {
        m_settings->NinaSessionFolders.clear();
        for (const QString& folder : folders)
            m_settings->NinaSessionFolders.push_back(ToUtf8(folder));
        m_settings->Save();
        co_return;
    }
    QStringList names;
    for (const QString& folder : folders)
        names << LastComponent(folder);
    const QString joined = names.join(QStringLiteral(", "));
    SetSessionFilesText(outcome.IndexEmpty
                            ? QStringLiteral("No ImageMetaData or WeatherData files in ") + joined +
                                  QStringLiteral(". Choose the folders NINA saved the sessions to.")
                            : QStringLiteral("The session files in ") + joined +
                                  QStringLiteral(" are for other frames. Choose the folders of the sessions you scanned."));
    SetIsAskingSessionFiles(true);
}

void MainViewModel::DismissSessionFiles() {
    SetSessionFilesText(QString());
    SetIsAskingSessionFiles(false);
}

void MainViewModel::NeverAskSessionFiles() {
    SetAskForSessionFiles(false);
    DismissSessionFiles();
    SetStatus(QStringLiteral("Not asking about NINA session files again - Settings turns it back on."), false);
}

} // namespace vantorel
