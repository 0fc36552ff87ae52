/*
 * Checks the ledger that remembers which frames were uploaded, by server address, account and
 * frame key. RecordKeys and ForgetKeys change the database file and the map handed out by Known,
 * so the tests look at both sides: ReadRows opens the file on its own, and a kept map shows what
 * the ledger holds in memory. Record and Forget do the same for frame rows by way of Key. A write
 * reports success as an empty optional and failure as a message, and Invalidate makes the next
 * Known read the file again.
 */
#include "service/UploadLedger.h"

#include "engine/FrameResult.h"
#include "sessions/FrameRow.h"
#include "state/SqliteDatabase.h"
#include "state/SyncLog.h"
#include "tests/state/TempHome.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

namespace vantorel {
namespace {

using testing::TempHome;

// One row of the ledger file, as stored.
struct StoredRow {
    // In the form UploadLedger::Server gives: lower case, with no slash at the end.
    std::string Server;
    std::string Account;
    // File name, size and DATE-OBS joined by "|", as made by UploadLedger::Key.
    std::string Frame;
    std::string Target;
    // A UTC time as a plain tick count; the kind of time is not stored with it.
    std::int64_t Uploaded = 0;
};

std::vector<StoredRow> ReadRows() {
    // A connection apart from the ledger's, so the result shows what has reached the file and not
    // what the ledger remembers.
    SqliteDatabase db = SqliteDatabase::Open(UploadLedger::FilePath(), false);
    // The column order here must match the indexes 0 to 4 below. The sorting lets the tests
    // address rows by position.
    SqliteStatement select =
        db.Prepare("SELECT server, account, frame, target, uploaded FROM uploaded ORDER BY server, account, frame");
    std::vector<StoredRow> rows;
    // Each text is copied into its own string, because SQLite's column memory lasts only until the
    // next step.
    while (select.Step())
        rows.push_back({std::string(select.Text(0)), std::string(select.Text(1)), std::string(select.Text(2)),
                        std::string(select.Text(3)), select.Int64(4)});
    return rows;
}

// Folds each row into one text, so a whole table can be compared in a single check. Target and
// time are left out; tests that care about them read the rows directly.
std::vector<std::string> Frames(const std::vector<StoredRow>& rows) {
    std::vector<std::string> frames;
    for (const auto& row : rows)
        frames.push_back(row.Server + " " + row.Account + " " + row.Frame);
    return frames;
}

// Fills just the three parts that make up a key; everything else keeps its default.
FrameResult Frame(const std::string& path, std::int64_t size, std::optional<std::string> dateObs) {
    FrameResult result;
    result.Path = path;
    result.FileSize = size;
    result.DateObs = std::move(dateObs);
    return result;
}

// Already in the ledger's normal form, so it can be compared directly with a stored address.
const QString kServer = QStringLiteral("https://vantorel.example");

TEST(UploadLedgerKey, JoinsFileNameSizeAndDateObs) {
    // Only the file name of the path goes into the key; the folder is dropped.
    EXPECT_EQ(UploadLedger::Key(Frame("/nights/a/M31_0001.fits", 16793600, "2025-10-01T21:14:03.123")),
              QStringLiteral("M31_0001.fits|16793600|2025-10-01T21:14:03.123"));
    // The same file under another folder keeps its key; another length makes another key.
    EXPECT_EQ(UploadLedger::Key(Frame("/copy/M31_0001.fits", 16793600, "2025-10-01T21:14:03.123")),
              UploadLedger::Key(Frame("/nights/a/M31_0001.fits", 16793600, "2025-10-01T21:14:03.123")));
    // One byte more is enough to make it another frame.
    EXPECT_NE(UploadLedger::Key(Frame("/copy/M31_0001.fits", 16793601, "2025-10-01T21:14:03.123")),
              UploadLedger::Key(Frame("/nights/a/M31_0001.fits", 16793600, "2025-10-01T21:14:03.123")));
    // A "|" inside the name is not escaped, and a missing date leaves its part empty while the
    // separator stays.
    EXPECT_EQ(UploadLedger::Key(Frame("/n/Ä b|c.fit", 7, std::nullopt)), QStringLiteral("Ä b|c.fit|7|"));
    // An empty date ends the key the same way as a missing one.
    EXPECT_EQ(UploadLedger::Key(Frame("", 0, "")), QStringLiteral("|0|"));
}

TEST(UploadLedgerServer, TrimsTrailingSlashesAndLowerCases) {
    // The outer blanks have to go before the slashes, since "//  " does not end in a slash.
    EXPECT_EQ(UploadLedger::Server(QStringLiteral("  HTTPS://Vantorel.Example//  ")), kServer);
    // Normalising twice changes nothing, so a stored address can be passed in again.
    EXPECT_EQ(UploadLedger::Server(kServer), kServer);
    // Qt treats null and empty strings as equal, so this asks only for a text without characters.
    EXPECT_EQ(UploadLedger::Server(QStringLiteral("/")), QString());
}

TEST(UploadLedger, RecordsOneRowPerFrameAndForgetsThem) {
    // Declared before the ledger so that the temporary home exists when the ledger is made and
    // goes away only after it.
    TempHome home;
    UploadLedger ledger;
    const QStringList keys{QStringLiteral("a.fits|1|d1"), QStringLiteral("b.fits|2|")};
    // The two readings enclose the call, so the stored time can be checked without knowing it
    // exactly.
    const std::int64_t before = DateTime::UtcNow().Ticks();
    // The added slash shows that the address is normalised before it is stored.
    EXPECT_EQ(ledger.RecordKeys(kServer + "/", QStringLiteral("ann"), keys, QStringLiteral("M 31")), std::nullopt);
    const std::int64_t after = DateTime::UtcNow().Ticks();

    auto rows = ReadRows();
    // Stops the test if a row is missing, because rows[0] and rows[1] are read below.
    ASSERT_EQ(rows.size(), 2u);
    for (const auto& row : rows) {
        EXPECT_EQ(row.Server, "https://vantorel.example");
        EXPECT_EQ(row.Account, "ann");
        EXPECT_EQ(row.Target, "M 31");
        EXPECT_GE(row.Uploaded, before);
        EXPECT_LE(row.Uploaded, after);
    }
    EXPECT_EQ(rows[0].Uploaded, rows[1].Uploaded); // one time for the whole call
    EXPECT_EQ(rows[0].Frame, "a.fits|1|d1");
    EXPECT_EQ(rows[1].Frame, "b.fits|2|");

    // Recording again replaces the row: new target, still one row per frame.
    EXPECT_EQ(ledger.RecordKeys(kServer, QStringLiteral("ann"), {keys[0]}, QStringLiteral("NGC 224")), std::nullopt);
    // Sorting by frame puts "a.fits|1|d1" first again, so rows[0] is the replaced row.
    rows = ReadRows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].Target, "NGC 224");

    // Forgetting a frame that is not there changes nothing and reports nothing.
    EXPECT_EQ(ledger.ForgetKeys(kServer, QStringLiteral("ann"), {keys[0], QStringLiteral("x|9|")}), std::nullopt);
    EXPECT_EQ(Frames(ReadRows()), std::vector<std::string>{"https://vantorel.example ann b.fits|2|"});
}

TEST(UploadLedger, RecordsAndForgetsFrameRowsByTheirKeys) {
    TempHome home;
    UploadLedger ledger;
    FrameRow first(Frame("/nights/a/M31_0001.fits", 16793600, "2025-10-01T21:14:03.123"));
    FrameRow second(Frame("/nights/a/M31_0002.fits", 16793600, std::nullopt));
    // The overload for a frame row must agree with the one for a result; otherwise uploads
    // recorded one way would not be found the other way.
    EXPECT_EQ(UploadLedger::Key(first), QStringLiteral("M31_0001.fits|16793600|2025-10-01T21:14:03.123"));

    // Takes pointers to the rows and stores one key for each, with the same outcome as RecordKeys.
    ASSERT_EQ(ledger.Record(kServer, QStringLiteral("ann"), {&first, &second}, QStringLiteral("M31")), std::nullopt);
    EXPECT_EQ(Frames(ReadRows()),
              (std::vector<std::string>{"https://vantorel.example ann M31_0001.fits|16793600|2025-10-01T21:14:03.123",
                                        "https://vantorel.example ann M31_0002.fits|16793600|"}));
    ASSERT_EQ(ledger.Forget(kServer, QStringLiteral("ann"), {&first}), std::nullopt);
    EXPECT_EQ(Frames(ReadRows()), std::vector<std::string>{"https://vantorel.example ann M31_0002.fits|16793600|"});
}

TEST(UploadLedger, KeepsEachServerAndAccountApart) {
    TempHome home;
    UploadLedger ledger;
    // Three pairs that differ in one point at a time: the second only in the capital of the
    // account, the third only in the server.
    ASSERT_EQ(ledger.RecordKeys(kServer, QStringLiteral("ann"), {QStringLiteral("a|1|")}, QString()), std::nullopt);
    ASSERT_EQ(ledger.RecordKeys(kServer, QStringLiteral("Ann"), {QStringLiteral("b|1|")}, QString()), std::nullopt);
    ASSERT_EQ(ledger.RecordKeys(QStringLiteral("http://localhost:5000"), QStringLiteral("ann"),
                                {QStringLiteral("c|1|")}, QString()),
              std::nullopt);

    // Known normalises the address as recording does, so blanks, capitals and a last slash still
    // lead to the same rows. The account is compared exactly: "ann" does not see the frame of
    // "Ann".
    const auto ann = ledger.Known(QStringLiteral(" HTTPS://VANTOREL.EXAMPLE/ "), QStringLiteral("ann"));
    EXPECT_EQ(ann->keys(), QList<QString>{QStringLiteral("a|1|")});
    const auto upperAnn = ledger.Known(kServer, QStringLiteral("Ann"));
    EXPECT_EQ(upperAnn->keys(), QList<QString>{QStringLiteral("b|1|")});
    const auto local = ledger.Known(QStringLiteral("http://LOCALHOST:5000///"), QStringLiteral("ann"));
    EXPECT_EQ(local->keys(), QList<QString>{QStringLiteral("c|1|")});
    // A pair without rows gives an empty map, not a null one, so callers can use the result at
    // once.
    EXPECT_TRUE(ledger.Known(kServer, QStringLiteral("bob"))->isEmpty());
}

TEST(UploadLedger, SurvivesARestart) {
    TempHome home;
    DateTime recorded;
    {
        // Lives only inside this block, so the second ledger can learn of the frame only from the
        // file.
        UploadLedger first;
        ASSERT_EQ(first.RecordKeys(kServer, QStringLiteral("ann"), {QStringLiteral("a|1|")}, QStringLiteral("M42")),
                  std::nullopt);
        // Takes the time from the stored ticks, so the comparison below is exact.
        recorded = DateTime(ReadRows().at(0).Uploaded, DateTimeKind::Utc);
    }
    UploadLedger second;
    const auto known = second.Known(kServer, QStringLiteral("ann"));
    ASSERT_EQ(known->size(), 1);
    EXPECT_EQ(known->value(QStringLiteral("a|1|")), recorded);
    // The file holds ticks alone, so the reading side has to mark the time as UTC itself.
    EXPECT_EQ(known->value(QStringLiteral("a|1|")).Kind(), DateTimeKind::Utc);
}

TEST(UploadLedger, TheKnownMapFollowsRecordAndForgetOfItsPairOnly) {
    TempHome home;
    UploadLedger ledger;
    // Taken before anything is recorded; the following checks look at this one map without asking
    // again.
    const auto known = ledger.Known(kServer, QStringLiteral("ann"));
    EXPECT_TRUE(known->isEmpty());

    ledger.RecordKeys(kServer, QStringLiteral("ann"), {QStringLiteral("a|1|"), QStringLiteral("b|1|")}, QString());
    EXPECT_EQ(known->size(), 2); // the same object, changed in place
    // Forgetting has to reach the same map, or a caller that kept it would go on counting the
    // frame as uploaded.
    ledger.ForgetKeys(kServer, QStringLiteral("ann"), {QStringLiteral("a|1|")});
    EXPECT_EQ(known->keys(), QList<QString>{QStringLiteral("b|1|")});

    // A record for another account leaves the cache alone; asking for that account reads it from the file.
    ledger.RecordKeys(kServer, QStringLiteral("bob"), {QStringLiteral("z|1|")}, QString());
    EXPECT_EQ(known->keys(), QList<QString>{QStringLiteral("b|1|")});
    const auto bob = ledger.Known(kServer, QStringLiteral("bob"));
    EXPECT_EQ(bob->keys(), QList<QString>{QStringLiteral("z|1|")});
    EXPECT_EQ(known->keys(), QList<QString>{QStringLiteral("b|1|")}); // the old map stays in the caller's hands
}

TEST(UploadLedger, AnswersFromMemoryUntilInvalidated) {
    TempHome home;
    UploadLedger ledger;
    ledger.RecordKeys(kServer, QStringLiteral("ann"), {QStringLiteral("a|1|")}, QString());
    // This answer comes before the file is removed, so the ledger has something to repeat
    // afterwards.
    const auto first = ledger.Known(kServer, QStringLiteral("ann"));
    ASSERT_EQ(first->size(), 1);

    // Removing the file behind the ledger's back: a cached answer does not notice it.
    std::filesystem::remove(UploadLedger::FilePath());
    // Compares the maps by identity, not by content: the very same object must come back.
    EXPECT_EQ(ledger.Known(kServer, QStringLiteral("ann")), first);
    EXPECT_EQ(first->size(), 1);

    // After Invalidate the file is read again, and made again with its table when it is missing.
    ledger.Invalidate();
    const auto second = ledger.Known(kServer, QStringLiteral("ann"));
    // A new object is made; the map from before stays as it was for whoever still holds it.
    EXPECT_NE(second, first);
    EXPECT_TRUE(second->isEmpty());
    // The SELECT inside ReadRows needs the table, so this also shows that the table was made again
    // and not just the file.
    EXPECT_TRUE(ReadRows().empty());
}

TEST(UploadLedger, AFailedWriteIsReturnedAndTheFramesStillCountAsUploaded) {
    TempHome home;
    // A folder where the database file should be: the file can never be opened.
    std::filesystem::create_directories(UploadLedger::FilePath());
    UploadLedger ledger;
    // Reading cannot work either, yet the result is an empty map and no exception.
    const auto known = ledger.Known(kServer, QStringLiteral("ann"));
    EXPECT_TRUE(known->isEmpty());

    // The failure comes back as text for the user, with the number of frames in it: two keys give
    // "2 frame(s)".
    const auto recorded = ledger.RecordKeys(kServer, QStringLiteral("ann"),
                                            {QStringLiteral("a|1|"), QStringLiteral("b|1|")}, QStringLiteral("M31"));
    ASSERT_TRUE(recorded.has_value());
    EXPECT_TRUE(recorded->startsWith(QStringLiteral("Could not record 2 frame(s) in the upload ledger: ")))
        << recorded->toStdString();
    // Memory is updated although the file was not, so within this ledger both frames count as
    // uploaded.
    EXPECT_EQ(known->size(), 2);

    const auto forgotten = ledger.ForgetKeys(kServer, QStringLiteral("ann"), {QStringLiteral("a|1|")});
    ASSERT_TRUE(forgotten.has_value());
    EXPECT_TRUE(forgotten->startsWith(QStringLiteral("Could not forget 1 frame(s) in the upload ledger: ")));
    // Forgetting takes effect in memory too, even though the file could not be changed.
    EXPECT_EQ(known->keys(), QList<QString>{QStringLiteral("b|1|")});

    // Both failures are in the sign-in log, one entry each, after the time stamp and two blanks.
    const std::string log = testing::ReadTestFile(SyncLog::FilePath());
    // The two blanks in front and the line end behind show that the message fills the rest of its
    // log line.
    EXPECT_NE(log.find("  " + recorded->toStdString() + "\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("  " + forgotten->toStdString() + "\r\n"), std::string::npos) << log;
}

TEST(UploadLedger, ARowWithABadTimeEndsTheReadingKeepingWhatCameBefore) {
    TempHome home;
    UploadLedger ledger;
    // Gives the table one good row that sorts before the two bad ones.
    ledger.RecordKeys(kServer, QStringLiteral("ann"), {QStringLiteral("a|1|")}, QString());
    {
        // The block closes this connection before the ledger reads the file again.
        SqliteDatabase db = SqliteDatabase::Open(UploadLedger::FilePath(), false);
        // Written past the ledger, which would store a proper time. No columns are named, so the
        // values must follow the table's order: server, account, frame, target, uploaded.
        db.Execute("INSERT INTO uploaded VALUES ('https://vantorel.example', 'ann', 'b|1|', '', -1);"
                   "INSERT INTO uploaded VALUES ('https://vantorel.example', 'ann', 'c|1|', '', 3155378976000000000);");
    }
    // Makes sure the next answer comes from the changed file, whatever the ledger holds in memory.
    ledger.Invalidate();
    const auto known = ledger.Known(kServer, QStringLiteral("ann"));
    // The rows come in key order: a is read, b's time ends the reading, c is never reached.
    EXPECT_EQ(known->keys(), QList<QString>{QStringLiteral("a|1|")});
}

} // namespace
} // namespace vantorel
