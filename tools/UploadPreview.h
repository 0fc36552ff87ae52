#pragma once

#include "sessions/BatchGroup.h"
#include "sessions/NinaSessionFiles.h"

#include <QList>
#include <QStringList>

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace vantorel {

class FrameRow;

// The driver's --upload-preview: what an upload would send for each session, without any network.
class UploadPreview {
public:
    // The NINA session files an upload of these rows would use: Load of the folders FindNear gives for the rows'
    // folders (each once, in the rows' order), then the extra folders. Throws IOException when an extra folder
    // cannot be listed.
    static NinaSessionFiles LoadSessionFiles(const QList<FrameRow*>& rows, const QStringList& extraFolders);

    // Gives every row its NINA image record, as the main screen does once the session files are loaded.
    static void AttachNina(const QList<FrameRow*>& rows, const NinaSessionFiles& files);

    // One compact JSON line for a session: {"Key": key, "Line": the upload line of its first uploadable frame},
    // {"Key": key, "Error": the payload builder's message}, or {"Key": key, "Line": null} when no frame can be
    // uploaded. Every row of the session first takes the session's target name, as an upload does.
    static std::string SessionLine(const BatchGroup& session, const std::optional<QStringList>& labels,
                                   const NinaSessionFiles* files);

    // The whole preview: the session files of the rows and the extra folders, the labels text through
    // ParseLabels, then one line per session in the given order.
    static void Write(const QList<BatchGroupPtr>& sessions, const QList<FrameRow*>& rows,
                      const std::optional<std::string>& labels, const std::vector<std::string>& ninaFolders,
                      std::ostream& out);
};

} // namespace vantorel
