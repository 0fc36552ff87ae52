/*
 * Measures all frames first, then writes their lines, one line per upload session, one line with
 * the light frames left out and, when asked, the upload preview. Run checks the match file and the
 * NINA folders before it starts the worker pool and collects the results by index. It then builds
 * rows over the shared results, groups the light ones and matches the groups before SessionLine
 * turns each into JSON. The groups work on plain pointers to rows that Run owns, so the rows have
 * to outlive them. The cache is only borrowed from the caller, who closes it.
 */
#include "tools/SessionsOutput.h"

#include "engine/FrameResult.h"
#include "sessions/BatchGroup.h"
#include "sessions/ServiceRecords.h"

#include "common/Errors.h"
#include "common/JsonWriter.h"
#include "common/QtText.h"
#include "sessions/BatchEquipmentMatch.h"
#include "sessions/BatchGroupBuilder.h"
#include "sessions/BatchGroupMatcher.h"
#include "sessions/FrameRow.h"
#include "sessions/ProjectMatcher.h"
#include "sessions/SyncJsonContext.h"
#include "state/ScanWorkers.h"
#include "tools/MeasureDriver.h"
#include "tools/UploadPreview.h"

#include <QFileInfo>
#include <QLocale>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <mutex>
#include <ostream>
#include <sstream>

namespace vantorel {

namespace {

// The user's service records to match the sessions against, under the keys the service uses for its lists.
struct MatchLists {
    QList<Location> Locations;
    QList<Equipment> Equipments;
    QList<Project> Projects;
};

// Restores the culture of number formats when the output is done.
class InvariantCulture {
public:
    // The member `m_previous` is initialized before this body runs, and a default-constructed
    // QLocale is a copy of the current default. That is how the old locale is saved before it is
    // replaced.
    InvariantCulture() { QLocale::setDefault(QLocale::c()); }
    ~InvariantCulture() { QLocale::setDefault(m_previous); }
    InvariantCulture(const InvariantCulture&) = delete;
    InvariantCulture& operator=(const InvariantCulture&) = delete;

private:
    QLocale m_previous;
};

void Text(JsonWriter& writer, const QString& text) {
    writer.String(ToUtf8(text));
}

// Keeps a missing text apart from an empty one: the first becomes null, the second "".
void TextOrNull(JsonWriter& writer, const std::optional<QString>& text) {
    if (text)
        Text(writer, *text);
    else
        writer.Null();
}

} // namespace

template <>
struct SyncJsonFields<MatchLists> {
    // Ties the JSON keys to the lists for SyncJsonContext::Read. The specialization belongs in the
    // namespace of its template and must come before ReadMatchFile uses it, so the unnamed
    // namespace is closed and opened again around it.
    static constexpr auto Fields =
        std::tuple{JsonField("locations", &MatchLists::Locations), JsonField("equipments", &MatchLists::Equipments),
                   JsonField("projects", &MatchLists::Projects)};
};

namespace {

// Throws with a plain message when the file cannot be read or breaks the service's reading rules.
MatchLists ReadMatchFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file)
        throw IOException("Cannot open the match file '" + path + "'");
    const std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    if (file.bad())
        throw IOException("Cannot read the match file '" + path + "'");
    try {
        // When the reader gives no value, three empty lists are used. Run then still counts as
        // having lists, so the match keys are written with nothing matched.
        return SyncJsonContext::Read<MatchLists>(text).value_or(MatchLists{});
    } catch (const std::exception& error) {
        // Wraps the reader's error so that the message names the file; Run prints it and ends with
        // ExitFailed.
        throw InvalidDataException("The match file '" + path +
                                   "' does not hold the service's records: " + error.what());
    }
}

// The session's line; with lists, the matched records, the flags, the equipment ranking and the project follow.
std::string SessionLine(const BatchGroup& group, const MatchLists* lists) {
    JsonWriter writer(JsonStyle::ServiceBody);
    writer.BeginObject();
    writer.Key("Key");
    Text(writer, group.Key);
    writer.Key("Target");
    Text(writer, group.Target);
    writer.Key("LocationName");
    Text(writer, group.LocationName);
    writer.Key("Site");
    Text(writer, group.LocationNameOrCoords());
    writer.Key("Latitude").Double(group.Latitude);
    writer.Key("Longitude").Double(group.Longitude);
    writer.Key("Elevation").Double(group.Elevation);
    writer.Key("GearIdentity");
    Text(writer, group.GearIdentity);
    writer.Key("GearLabel");
    Text(writer, group.GearLabel());
    writer.Key("Variants").Int(static_cast<std::int64_t>(group.Variants.size()));
    writer.Key("MixedGear").Bool(group.MixedGear);
    writer.Key("ExcludedByDefault").Bool(group.ExcludedByDefault);
    writer.Key("FirstDate");
    // A first date of MaxTicks stands for no date and is written as null instead of as a real
    // time.
    if (group.FirstDate.Ticks() == DateTime::MaxTicks)
        writer.Null();
    else
        writer.String(group.FirstDate.ToIsoString());
    writer.Key("Position");
    // Written as a two-number array, Ra before Dec, or null when the group has no position.
    if (const std::optional<SkyPosition> position = group.Position())
        writer.BeginArray().Double(position->Ra).Double(position->Dec).EndArray();
    else
        writer.Null();
    writer.Key("Frames").BeginArray();
    for (const FrameRow* row : group.Frames)
        writer.String(row->Result().Path);
    writer.EndArray();

    // Without lists these keys are missing altogether; with lists they are present, and null means
    // that nothing matched. Location, Equipment and the flags are read from the group, so the
    // automatic matching in Run must come first.
    if (lists) {
        writer.Key("Location");
        TextOrNull(writer, group.Location ? std::optional<QString>(group.Location->Name) : std::nullopt);
        writer.Key("Equipment");
        TextOrNull(writer, group.Equipment ? std::optional<QString>(group.Equipment->DisplayName()) : std::nullopt);
        writer.Key("EquipmentAutoMatched").Bool(group.EquipmentAutoMatched);
        writer.Key("NeedsConfirmation").Bool(group.NeedsConfirmation);
        writer.Key("NeedsLocationCreate").Bool(group.NeedsLocationCreate);
        writer.Key("NeedsEquipmentCreate").Bool(group.NeedsEquipmentCreate);
        writer.Key("Ranking").BeginArray();
        // Computed here from the group's signature for display, apart from the equipment already
        // chosen for the group, and it does not change that choice.
        for (const EquipmentMatchResult& ranked :
             BatchEquipmentMatch::RankEquipment(group.Signature, lists->Equipments)) {
            writer.BeginObject();
            writer.Key("Name");
            Text(writer, ranked.Equipment.DisplayName());
            writer.Key("Score").Int(std::int64_t{ranked.Score});
            writer.Key("Quality");
            Text(writer, MatchQualityName(ranked.Quality));
            writer.Key("Reasons").BeginArray();
            for (const QString& reason : ranked.Reasons)
                Text(writer, reason);
            writer.EndArray();
            writer.EndObject();
        }
        writer.EndArray();
        writer.Key("Project");
        if (const std::optional<ProjectMatcher::Match> match =
                ProjectMatcher::Find(group.Target, group.Position(), lists->Projects)) {
            writer.BeginObject();
            writer.Key("Name");
            Text(writer, match->Project.Name);
            writer.Key("How");
            Text(writer, ProjectMatchHowName(match->How));
            writer.Key("SeparationDeg").Double(match->SeparationDeg);
            writer.EndObject();
        } else {
            writer.Null();
        }
    }
    writer.EndObject();
    return writer.Take();
}

} // namespace

int SessionsOutput::Run(const Request& request, std::ostream& out, std::ostream& err) {
    // Read before any frame is measured, so that a mistyped file name fails at once and not after
    // a long run. It stays empty without a match file, and SessionLine then gets a null pointer.
    std::optional<MatchLists> lists;
    if (request.MatchFile) {
        try {
            lists = ReadMatchFile(*request.MatchFile);
        } catch (const std::exception& error) {
            err << "vantorel-measure: " << error.what() << "\n";
            return MeasureDriver::ExitFailed;
        }
    }

    // Checked up front for the same reason, although the folders are not used until the preview at
    // the very end.
    for (const std::string& folder : request.NinaFolders) {
        const QFileInfo info(ToQString(folder));
        if (!info.isDir() || !info.isReadable()) {
            err << "vantorel-measure: the NINA folder " << folder << " is no readable folder\n";
            return MeasureDriver::ExitFailed;
        }
    }

    // Every result is needed before the first line: the rows' guesses go into the frame lines.
    const std::size_t count = request.Frames.size();
    std::vector<std::optional<FrameResult>> results(count);
    std::mutex resultsMutex;
    ScanWorkers::Job job;
    job.Frames = request.Frames;
    job.Measure = !request.DescribeOnly;
    job.Cache = request.Cache;
    job.OnResult = [&](std::size_t index, FrameResult&& result) {
        // The callback comes from several workers. It refers to locals of this method, which the
        // Join below keeps alive until the last call is over.
        std::lock_guard lock(resultsMutex);
        results[index] = std::move(result);
    };
    ScanWorkers::Start(std::move(job), request.Workers)->Join();

    // Created after the measuring and active for all the output below, so numbers do not follow
    // the user's locale; each return from here on restores it.
    const InvariantCulture invariant;
    // As in the frame table: a row for every light frame and every frame that failed to read; the light frames
    // read without error are grouped.
    std::vector<std::shared_ptr<FrameResult>> frames;
    // Owns the rows. `lights` and the groups hold plain pointers to them, which stay valid while
    // this vector grows because each row is its own heap object.
    std::vector<std::unique_ptr<FrameRow>> rows;
    QList<FrameRow*> lights;
    for (std::size_t index = 0; index < count; ++index) {
        auto result = std::make_shared<FrameResult>(
            results[index] ? std::move(*results[index])
                           : FrameResult::Failed(request.Frames[index], "Exception: The frame was not measured"));
        // A frame read without error that is not a light frame gets no row and no session, but it
        // still has its frame line. A failed frame gets a row but is not grouped.
        if (result->Error || result->IsLightFrame()) {
            rows.push_back(std::make_unique<FrameRow>(result));
            if (!result->Error)
                lights.append(rows.back().get());
        }
        frames.push_back(std::move(result));
    }
    // Must follow the loop above: each row shares its FrameResult with this list, so what a row
    // adds to the result is in the line written here.
    for (const auto& frame : frames)
        out << MeasureDriver::ResultLine(*frame, request.WithHeader) << '\n';

    const QList<BatchGroupPtr> groups = BatchGroupBuilder::Build(lights);
    if (lists) {
        BatchGroupMatcher::AutoMatchLocations(groups, lists->Locations, BatchGroupMatcher::DefaultRadiusKm);
        BatchGroupMatcher::AutoMatchEquipment(groups, lists->Equipments);
    }
    for (const BatchGroupPtr& group : groups)
        out << SessionLine(*group, lists ? &*lists : nullptr) << '\n';

    std::size_t leftOutCount = 0;
    JsonWriter leftOut(JsonStyle::ServiceBody);
    // This line is written even when nothing was left out, with an empty array, so a reader can
    // count on finding it after the sessions.
    leftOut.BeginObject().Key("LeftOut").BeginArray();
    for (const FrameRow* row : lights) {
        // Rows that are forced in are skipped, so they are not listed as left out even if a reason
        // would apply to them.
        if (row->ForceInclude())
            continue;
        if (const std::optional<QString> reason =
                BatchGroupBuilder::IntegratedReason(*row->Result().Header, ToQString(row->Result().Path))) {
            leftOut.BeginObject().Key("Path").String(row->Result().Path).Key("Reason");
            Text(leftOut, *reason);
            leftOut.EndObject();
            ++leftOutCount;
        }
    }
    leftOut.EndArray().EndObject();
    out << leftOut.Text() << '\n';
    if (request.UploadPreview) {
        try {
            UploadPreview::Write(groups, lights, request.Labels, request.NinaFolders, out);
        } catch (const std::exception& error) {
            // The lines before the preview have already gone to `out`, so on this failure the
            // reader has output and must go by the exit code.
            err << "vantorel-measure: " << error.what() << "\n";
            return MeasureDriver::ExitFailed;
        }
    }
    // A stream stays in its failed state, so this one test after the flush also catches any
    // earlier write that failed.
    out.flush();
    if (!out) {
        err << "vantorel-measure: the results could not be written\n";
        return MeasureDriver::ExitFailed;
    }
    const auto failed = std::count_if(frames.begin(), frames.end(), [](const auto& frame) { return frame->Error; });
    err << "vantorel-measure: " << count << " frames, " << failed << " failed, " << groups.size() << " session"
        << (groups.size() == 1 ? "" : "s") << ", " << leftOutCount << " left out\n";
    return MeasureDriver::ExitOk;
}

} // namespace vantorel
