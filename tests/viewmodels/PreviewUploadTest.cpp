// The upload preview: which Upload-tab row it shows, its eight summary lines, and a record that is the upload's
// own line indented; a frame the payload builder refuses ends in the crash card, with the old record kept.
#include "viewmodels/MainViewModel.h"

#include "service/UploadPayloadBuilder.h"
#include "sessions/FrameRow.h"
#include "sessions/NinaSessionFiles.h"
#include "sessions/SyncJsonContext.h"
#include "tests/viewmodels/MainViewModelFixture.h"
#include "tests/viewmodels/PublishTestSupport.h"
#include "tests/viewmodels/UploadRows.h"
#include "viewmodels/BatchViewModel.h"
#include "viewmodels/ProjectChoiceModel.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace vantorel::testing {
namespace {

// The text without the white space between tokens.
QString Compact(const QString& json) {
    // Inside quotes everything is kept; outside them all white space goes, including any that
    // QChar counts beyond the plain blank.
    QString out;
    bool inString = false;
    for (qsizetype i = 0; i < json.size(); ++i) {
        const QChar c = json[i];
        if (inString) {
            out += c;
            // The character after a backslash is copied unseen, so an escaped quote does not end
            // the string.
            if (c == '\\' && i + 1 < json.size())
                out += json[++i];
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
            out += c;
        } else if (!c.isSpace()) {
            out += c;
        }
    }
    return out;
}

class PreviewUploadTest : public MainViewModelFixture {
protected:
    // The one flag is passed twice, so a row that is not ready lacks both its location and its
    // equipment.
    BatchGroupRowPtr Row(const std::string& target, int count, bool ready, const HeaderEntries& extra = {}) {
        return UploadRow(m_night, target, count, ready, ready, extra);
    }
    // Puts the rows straight into the Upload tab, replacing what was there, without running a
    // scan.
    void Show(std::vector<BatchGroupRowPtr> rows) { Vm().Batch()->Groups()->Reset(std::move(rows)); }
    // The tests address the summary by line number, counted from 0 to 7.
    QStringList Summary() { return Vm().PreviewSummary().split(QLatin1Char('\n')); }

    // Holds the frames behind the rows; the groups carry plain FrameRow pointers to them.
    TestNight m_night;
};

TEST_F(PreviewUploadTest, WithoutRowsTheStatusLineSaysToScanFirst) {
    // An earlier error is set first, so the test shows that the command replaces the text and
    // clears the error mark too.
    Vm().SetStatus(QStringLiteral("Earlier"), true);
    QSignalSpy visible(&Vm(), &MainViewModel::isPreviewVisibleChanged);
    Vm().PreviewUploadCommand()->execute();
    EXPECT_EQ(Vm().StatusText(), QStringLiteral("Scan a folder first - then this shows what its upload would send."));
    EXPECT_FALSE(Vm().IsError());
    EXPECT_FALSE(Vm().IsPreviewVisible());
    EXPECT_EQ(visible.count(), 0);
    EXPECT_EQ(Vm().PreviewTitle(), QString());
}

TEST_F(PreviewUploadTest, TheFirstSelectedRowIsShownWhateverItsState) {
    auto first = Row("M42", 2, true);
    auto flagged = Row("M31", 3, false);
    auto third = Row("M33", 1, true);
    Show({first, flagged, third});
    // M31 comes first in the selection although it is not ready, M42 stands above it in the table
    // and M33 is ready. The selection outranks both.
    Vm().SetBatchSelection({QVariant::fromValue<QObject*>(flagged.get()), QVariant::fromValue<QObject*>(third.get())});
    Vm().PreviewUpload();
    EXPECT_EQ(Vm().PreviewTitle(), QStringLiteral("What gets sent: M31"));
}

TEST_F(PreviewUploadTest, TheFirstReadyRowIsShownWhenNothingIsSelected) {
    // M42 is passed over because it is not ready, and M31 wins over M33 by its place in the table.
    Show({Row("M42", 2, false), Row("M31", 3, true), Row("M33", 1, true)});
    Vm().PreviewUpload();
    EXPECT_EQ(Vm().PreviewTitle(), QStringLiteral("What gets sent: M31"));
    EXPECT_TRUE(Vm().IsPreviewVisible());
}

TEST_F(PreviewUploadTest, WithoutAReadyRowTheFirstRowIsShown) {
    auto unticked = Row("M31", 3, true);
    // A row with everything chosen still does not count as ready once it is unticked, so the
    // preview falls back to the top row.
    unticked->SetIsIncluded(false);
    Show({Row("M42", 2, false), unticked});
    Vm().PreviewUpload();
    EXPECT_EQ(Vm().PreviewTitle(), QStringLiteral("What gets sent: M42"));
    EXPECT_EQ(Summary().at(2), QStringLiteral("Location: not chosen yet"));
    EXPECT_EQ(Summary().at(3), QStringLiteral("Equipment: not chosen yet"));
}

TEST_F(PreviewUploadTest, TheSummaryCountsWhatIsSentAndTheRecordIsTheUploadsLine) {
    auto row = Row("M42", 12, true);
    const QList<FrameRow*>& frames = row->Group()->Frames;
    // Five of the twelve frames count as uploaded, which leaves the 7 in the first line and makes
    // the sixth frame the one shown.
    for (int i = 0; i < 5; ++i)
        frames[i]->SetSyncNote(QStringLiteral("synced"));
    Show({row});
    // Blanks around the labels are cut and "Widefield" is dropped as a repeat regardless of case,
    // so two of the three remain, the first spelling kept.
    Vm().Publish()->SetLabels(QStringLiteral("widefield, Widefield ,  narrowband"));
    Vm().PreviewUpload();

    const QStringList lines = Summary();
    ASSERT_EQ(lines.size(), 8);
    EXPECT_EQ(lines[0], QStringLiteral("Frames: 7 to send (5 already on Vantorel)"));
    EXPECT_EQ(lines[1], QStringLiteral("Filed under: M42"));
    EXPECT_EQ(lines[2], QStringLiteral("Location: Backyard"));
    EXPECT_EQ(lines[3], QStringLiteral("Equipment: Esprit 100 · ZWO ASI2600MM Pro"));
    EXPECT_EQ(lines[4], QStringLiteral("Tags: widefield, narrowband"));
    EXPECT_EQ(lines[5], QStringLiteral("NINA session data: none"));
    EXPECT_EQ(lines[6], QString());
    EXPECT_EQ(lines[7], QStringLiteral("The images themselves are never sent. Each frame goes up as one record like "
                                       "the one below (the first frame of this row):"));

    // The record of the first frame not uploaded yet, carrying the row's target.
    FrameRow* sixth = frames[5];
    EXPECT_EQ(sixth->TargetName(), QStringLiteral("M42"));
    const QStringList labels{QStringLiteral("widefield"), QStringLiteral("narrowband")};
    // The expected line comes from the same builder and writer as the upload, with the two cleaned
    // labels and no session files. Any difference in a value or in the member order would show.
    const QString line = ToQString(SyncJsonContext::Write(UploadPayloadBuilder::Build(*sixth, labels, nullptr)));
    EXPECT_EQ(Compact(Vm().PreviewJson()), line);
    // Compact hides the layout, so the indentation is checked separately: two blanks for the first
    // level, four for the next.
    EXPECT_TRUE(Vm().PreviewJson().contains(QStringLiteral("\n  \"imageMetaDataRecord\": {\n    \"FilePath\": ")));
    EXPECT_TRUE(Vm().PreviewJson().contains(ToQString(sixth->Result().Path)));

    // Everything uploaded: nothing to send, the record of the first frame.
    for (FrameRow* frame : frames)
        frame->SetSyncNote(QStringLiteral("synced"));
    // With all twelve uploaded there is no next frame to send, so the record falls back to the
    // first of the row instead of staying empty.
    Vm().ClosePreview();
    Vm().PreviewUpload();
    EXPECT_EQ(Summary().at(0), QStringLiteral("Frames: 0 to send (12 already on Vantorel)"));
    EXPECT_TRUE(Vm().PreviewJson().contains(ToQString(frames[0]->Result().Path)));
}

TEST_F(PreviewUploadTest, ARealProjectIsNamedAndThePlaceholderIsNot) {
    auto row = Row("M42", 2, true);
    ProjectChoiceModel choices;
    Project project;
    // The project has an id and carries the target's name, so the row takes it as its project and
    // the line names it in brackets.
    project.Id = 31;
    project.Name = QStringLiteral("M42");
    choices.Refresh({project});
    row->SetAvailableProjects(&choices);
    Show({row});
    Vm().PreviewUpload();
    EXPECT_EQ(Summary().at(1), QStringLiteral("Filed under: M42 (project M42)"));

    Project other;
    other.Id = 32;
    other.Name = QStringLiteral("Orion");
    // Now only Orion is on offer, which does not match the target. The row is left with the
    // placeholder, and the brackets go.
    choices.Refresh({other});
    Vm().PreviewUpload();
    EXPECT_EQ(Summary().at(1), QStringLiteral("Filed under: M42"));
    // The row holds a pointer to the local choices, which are destroyed before it, so the pointer
    // is taken back first.
    row->SetAvailableProjects(nullptr);
}

TEST_F(PreviewUploadTest, TheNinaLineCountsTheFramesWithARecord) {
    Show({Row("M42", 3, true)});
    const std::filesystem::path folder = Home().Root() / "nina";
    std::filesystem::create_directories(folder);
    {
        // The inner block closes the stream, so the file is complete on disk before it is loaded.
        std::ofstream out(folder / "ImageMetaData.json");
        out << R"([{"FilePath":"C:\\Astro\\m42_1.fits","ExposureStart":"2001-01-01T00:00:00","HFR":2.25}])";
    }
    const QString path = QString::fromStdString(folder.string());
    Vm().Batch()->SetNinaFiles(std::make_shared<const NinaSessionFiles>(NinaSessionFiles::Load({path})));
    Vm().PreviewUpload();
    // The file names m42_1.fits alone, so one of the row's three frames has a record.
    EXPECT_EQ(Summary().at(5), QStringLiteral("NINA session data: for 1 of these frames"));

    // An index that is there but empty gives "for 0 of these frames"; "none" is kept for having no
    // index at all.
    Vm().Batch()->SetNinaFiles(std::make_shared<const NinaSessionFiles>(NinaSessionFiles::Load({})));
    Vm().PreviewUpload();
    EXPECT_EQ(Summary().at(5), QStringLiteral("NINA session data: for 0 of these frames"));
}

TEST_F(PreviewUploadTest, ARowWithoutUploadableFramesSaysSo) {
    auto row = Row("M42", 2, true);
    Show({row});
    // A frame measured without stars cannot be uploaded.
    for (FrameRow* frame : row->Group()->Frames)
        const_cast<FrameResult&>(frame->Result()).Measured = true;
    Vm().PreviewUpload();
    // None of the frames is uploaded yet, so the line has no bracket about frames already there.
    EXPECT_EQ(Summary().at(0), QStringLiteral("Frames: 0 to send"));
    EXPECT_EQ(Vm().PreviewJson(), QStringLiteral("(no frame in this row can be uploaded)"));
    EXPECT_TRUE(Vm().IsPreviewVisible());
}

TEST_F(PreviewUploadTest, AFrameWithoutPositionEndsInTheCrashCardAndKeepsTheOldRecord) {
    Show({Row("M42", 1, true)});
    // A good preview first, so that there is an old record to be kept.
    Vm().PreviewUpload();
    const QString before = Vm().PreviewJson();
    ASSERT_FALSE(before.isEmpty());
    Vm().ClosePreview();

    // The headers give equipment, site and object but no sky position, which the payload builder
    // refuses.
    m_night.Add("/night/nopos.fits", RigA + Backyard + HeaderEntries{{"OBJECT", "NGC 7000"}}, "2024-01-15T23:00:00");
    // Built from the last frame alone, so the M42 frame added earlier stays out of this group.
    const QList<BatchGroupPtr> groups = BatchGroupBuilder::Build({m_night.Rows().back().get()});
    auto row = BatchGroupRow::Make(groups.front(), {UploadSite}, {UploadRig()});
    Show({row});
    Vm().PreviewUploadCommand()->execute();
    // The title has already changed while the record has not: the failure comes between the two,
    // and the preview is not opened.
    EXPECT_EQ(Vm().PreviewTitle(), QStringLiteral("What gets sent: NGC 7000"));
    EXPECT_EQ(Vm().PreviewJson(), before);
    EXPECT_FALSE(Vm().IsPreviewVisible());
    // The crash card may appear only after the command has returned, hence the wait. One report is
    // written and the error does not count as fatal.
    ASSERT_TRUE(WaitUntil([&] { return Vm().CrashVisible(); }));
    EXPECT_EQ(CrashReportCount(), 1);
    EXPECT_EQ(FatalCount, 0);
    EXPECT_EQ(m_night.Rows().back()->TargetName(), QStringLiteral("NGC 7000"));
}

} // namespace
} // namespace vantorel::testing
