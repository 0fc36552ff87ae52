/*
 * Turns measured rows and their sessions into preview text, one JSON line per session. Write
 * drives the rest: it loads the session files once, hands each row its record, parses the labels
 * once and then prints session by session. The rows are shared and changed in place, so the
 * records and target names set here stay on them afterwards.
 */
#include "tools/UploadPreview.h"

#include "common/JsonWriter.h"
#include "common/QtText.h"
#include "service/UploadPayloadBuilder.h"
#include "sessions/FrameRow.h"
#include "sessions/SyncJsonContext.h"

#include <QFileInfo>
#include <QSet>

#include <ostream>

namespace vantorel {

NinaSessionFiles UploadPreview::LoadSessionFiles(const QList<FrameRow*>& rows, const QStringList& extraFolders) {
    QStringList folders;
    QSet<QString> seen;
    for (const FrameRow* row : rows) {
        // The absolute folder is the key for duplicates, so a/1.fits and a/2.fits add one entry;
        // the set tests membership while the list keeps the order.
        const QString folder = QFileInfo(ToQString(row->Result().Path)).absolutePath();
        if (!seen.contains(folder)) {
            seen.insert(folder);
            folders.append(folder);
        }
    }
    QStringList paths = NinaSessionFiles::FindNear(folders);
    paths.append(extraFolders);
    return NinaSessionFiles::Load(paths);
}

void UploadPreview::AttachNina(const QList<FrameRow*>& rows, const NinaSessionFiles& files) {
    for (FrameRow* row : rows) {
        const FrameResult& result = row->Result();
        // A frame without DateObs is still looked up, with an empty date text.
        row->SetNina(files.Find(ToQString(result.Path), ToQString(result.DateObs.value_or(std::string()))));
    }
}

std::string UploadPreview::SessionLine(const BatchGroup& session, const std::optional<QStringList>& labels,
                                       const NinaSessionFiles* files) {
    for (FrameRow* row : session.Frames)
        row->SetTargetName(session.Target);
    const FrameRow* first = nullptr;
    for (const FrameRow* row : session.Frames) {
        if (row->CanUpload()) {
            first = row;
            break;
        }
    }

    JsonWriter writer(JsonStyle::ServiceBody);
    writer.BeginObject().Key("Key").String(ToUtf8(session.Key));
    if (!first) {
        writer.Key("Line").Null();
    } else {
        try {
            // Build runs before the "Line" key is written, so when it throws, the object holds
            // just "Key" and "Error" can follow. Other exception types leave this function.
            const NinaUploadRequest line = UploadPayloadBuilder::Build(*first, labels, files);
            writer.Key("Line");
            SyncJsonContext::WriteValue(writer, line);
        } catch (const InvalidOperationException& error) {
            writer.Key("Error").String(error.what());
        }
    }
    writer.EndObject();
    return writer.Take();
}

void UploadPreview::Write(const QList<BatchGroupPtr>& sessions, const QList<FrameRow*>& rows,
                          const std::optional<std::string>& labels, const std::vector<std::string>& ninaFolders,
                          std::ostream& out) {
    QStringList extraFolders;
    for (const std::string& folder : ninaFolders)
        extraFolders.append(ToQString(folder));
    // Loading comes before any output, so an exception here leaves the stream without session
    // lines.
    const NinaSessionFiles files = LoadSessionFiles(rows, extraFolders);
    AttachNina(rows, files);
    const std::optional<QStringList> parsedLabels =
        UploadPayloadBuilder::ParseLabels(labels ? std::optional<QString>(ToQString(*labels)) : std::nullopt);
    for (const BatchGroupPtr& session : sessions)
        out << SessionLine(*session, parsedLabels, &files) << '\n';
}

} // namespace vantorel
