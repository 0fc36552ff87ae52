// The upload preview of the main view model: a summary of what one Upload-tab row would send and the exact
// upload record of its first frame, built by the same builder from the same inputs as the upload.

#include "viewmodels/MainViewModel.h"

#include "common/Errors.h"
#include "common/JsonWriter.h"
#include "common/QtText.h"
#include "service/UploadPayloadBuilder.h"
#include "sessions/FrameRow.h"
#include "sessions/NinaSessionFiles.h"
#include "sessions/SyncJsonContext.h"
#include "viewmodels/BatchViewModel.h"
#include "viewmodels/DisplayFormat.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>
#include <vector>

namespace vantorel {
namespace {

// The texts of the numbers of a JSON document, in document order. Outside strings, only a number starts with a
// minus sign or a digit, and it runs as long as the characters of a number follow.
std::vector<std::string_view> NumberTexts(std::string_view json) {
    std::vector<std::string_view> numbers;
    std::size_t i = 0;
    while (i < json.size()) {
        const char c = json[i];
        if (c == '"') {
            for (++i; i < json.size() && json[i] != '"'; ++i)
                if (json[i] == '\\')
                    ++i;
            ++i;
        } else if (c == '-' || (c >= '0' && c <= '9')) {
            const std::size_t start = i;
            while (i < json.size() && (json[i] == '-' || json[i] == '+' || json[i] == '.' || json[i] == 'e' ||
                                       json[i] == 'E' || (json[i] >= '0' && json[i] <= '9')))
                ++i;
            numbers.push_back(json.substr(start, i - start));
        } else {
            ++i;
        }
    }
    return numbers;
}

// Re-writes a parsed document through the program's JSON writer as the parser walks it, so members keep their
// order and numbers their texts.
class IndentingSax {
public:
    using Json = nlohmann::ordered_json;

    IndentingSax(JsonWriter& writer, std::vector<std::string_view> numbers)
        : m_writer(writer), m_numbers(std::move(numbers)) {}

    bool null() { return Do([&] { m_writer.Null(); }); }
    bool boolean(bool value) { return Do([&] { m_writer.Bool(value); }); }
    bool number_integer(Json::number_integer_t) { return NextNumber(); }
    bool number_unsigned(Json::number_unsigned_t) { return NextNumber(); }
    bool number_float(Json::number_float_t, const Json::string_t&) { return NextNumber(); }
    bool string(Json::string_t& value) { return Do([&] { m_writer.String(value); }); }
    bool binary(Json::binary_t&) { return false; }
    bool start_object(std::size_t) { return Do([&] { m_writer.BeginObject(); }); }
    bool key(Json::string_t& name) { return Do([&] { m_writer.Key(name); }); }
    bool end_object() { return Do([&] { m_writer.EndObject(); }); }
    bool start_array(std::size_t) { return Do([&] { m_writer.BeginArray(); }); }
    bool end_array() { return Do([&] { m_writer.EndArray(); }); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) {
        m_error = error.what();
        return false;
    }

    const std::string& Error() const noexcept { return m_error; }

private:
    template <class F> bool Do(F&& write) {
        write();
        return true;
    }
    bool NextNumber() {
        if (m_next >= m_numbers.size()) {
            m_error = "a number the scan did not find";
            return false;
        }
        m_writer.Number(m_numbers[m_next++]);
        return true;
    }

    JsonWriter& m_writer;
    std::vector<std::string_view> m_numbers;
    std::size_t m_next = 0;
    std::string m_error;
};

} // namespace

QString MainViewModel::Indent(const QString& json) {
    const std::string utf8 = ToUtf8(json);
    JsonWriter writer(JsonStyle::Settings);
    IndentingSax sax(writer, NumberTexts(utf8));
    const bool parsed = IndentingSax::Json::sax_parse(utf8, &sax);
    if (!parsed || !writer.IsComplete())
        throw InvalidDataException("Invalid JSON document: " + (sax.Error().empty() ? std::string("incomplete")
                                                                                    : sax.Error()));
    return QString::fromUtf8(writer.Text());
}

void MainViewModel::PreviewUpload() {
    BatchGroupRowPtr chosen;
    if (!m_selectedBatchRows.empty())
        chosen = m_selectedBatchRows.front();
    const std::vector<BatchGroupRowPtr>& rows = m_batch->Groups()->Rows();
    if (!chosen)
        for (const BatchGroupRowPtr& row : rows)
            if (row->IsIncluded() && row->Flag().isEmpty()) {
                chosen = row;
                break;
            }
    if (!chosen && !rows.empty())
        chosen = rows.front();
    if (!chosen) {
        SetStatus(QStringLiteral("Scan a folder first - then this shows what its upload would send."), false);
        return;
    }

    std::vector<FrameRow*> uploadable;
    for (FrameRow* frame : chosen->Group()->Frames)
        if (frame->CanUpload())
            uploadable.push_back(frame);
    long long toSend = 0;
    for (const FrameRow* frame : uploadable)
        toSend += frame->IsSynced() ? 0 : 1;
    const QStringList labels = UploadPayloadBuilder::ParseLabels(m_publish->Labels());
    const QString target = chosen->TargetLabel();

    SetPreviewTitle(QStringLiteral("What gets sent: ") + target);

    QStringList lines;
    QString frames = QStringLiteral("Frames: ") + DisplayFormat::Count(toSend) + QStringLiteral(" to send");
    const auto already = static_cast<long long>(uploadable.size()) - toSend;
    if (already > 0)
        frames += QStringLiteral(" (") + DisplayFormat::Count(already) + QStringLiteral(" already on Vantorel)");
    lines << frames;
    QString filed = QStringLiteral("Filed under: ") + target;
    if (const std::optional<Project> project = chosen->SelectedProject(); project && project->Id != 0)
        filed += QStringLiteral(" (project ") + project->Name + QStringLiteral(")");
    lines << filed;
    const std::optional<Location>& location = chosen->SelectedLocation();
    lines << QStringLiteral("Location: ") + (location ? location->ToString() : QStringLiteral("not chosen yet"));
    const std::optional<Equipment>& equipment = chosen->SelectedEquipment();
    lines << QStringLiteral("Equipment: ") + (equipment ? equipment->ToString() : QStringLiteral("not chosen yet"));
    lines << (labels.isEmpty() ? QStringLiteral("Tags: none") : QStringLiteral("Tags: ") + labels.join(QStringLiteral(", ")));
    // The index the upload itself reads.
    const std::shared_ptr<const NinaSessionFiles> ninaFiles = m_batch->NinaFiles();
    const NinaSessionFiles* nina = ninaFiles.get();
    if (nina) {
        long long withData = 0;
        for (const FrameRow* frame : uploadable) {
            const FrameResult& result = frame->Result();
            if (nina->Find(ToQString(result.Path), ToQString(result.DateObs.value_or(std::string()))))
                ++withData;
        }
        lines << QStringLiteral("NINA session data: for ") + DisplayFormat::Count(withData) +
                     QStringLiteral(" of these frames");
    } else {
        lines << QStringLiteral("NINA session data: none");
    }
    lines << QString();
    lines << QStringLiteral("The images themselves are never sent. Each frame goes up as one record like the one "
                            "below (the first frame of this row):");
    SetPreviewSummary(lines.join(QLatin1Char('\n')));

    FrameRow* frame = nullptr;
    for (FrameRow* candidate : uploadable)
        if (!candidate->IsSynced()) {
            frame = candidate;
            break;
        }
    if (!frame && !uploadable.empty())
        frame = uploadable.front();
    if (frame) {
        // The upload gives every frame the row's target before it builds the lines; so does the preview.
        frame->SetTargetName(target);
        // A frame the builder refuses ends the command here: the failure goes to the UI thread's crash
        // handling, and the preview stays closed with its previous record.
        const NinaUploadRequest request = UploadPayloadBuilder::Build(*frame, labels, nina);
        SetPreviewJson(Indent(ToQString(SyncJsonContext::Write(request))));
    } else {
        SetPreviewJson(QStringLiteral("(no frame in this row can be uploaded)"));
    }
    SetIsPreviewVisible(true);
}

void MainViewModel::ClosePreview() {
    SetIsPreviewVisible(false);
}

} // namespace vantorel
