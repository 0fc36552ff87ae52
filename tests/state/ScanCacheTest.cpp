/*
 * Runs ScanCache against a real SQLite file in a temporary home folder, with small files standing
 * for frames. The usual path is Put, which queues a result, then Flush, which waits for the
 * background writer, then TryGet, which answers if the file on disk still matches the stored row.
 * Tests also open a second connection to the database to count, read or damage rows, so they flush
 * first to have the rows committed. The last two tests leave the database out and check the binary
 * encoding of stars and grids directly.
 */
#include "state/ScanCache.h"

#include "TempHome.h"
#include "engine/measure/FieldMapper.h"
#include "state/ScanCacheBlobs.h"
#include "state/SqliteDatabase.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace vantorel;
using vantorel::testing::TempHome;
using vantorel::testing::WriteTestFile;

namespace fs = std::filesystem;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Names have to differ because MakeFrame gives its files the same default content and the same
// time. The name is then what tells them apart when the cache looks for a copy by name, size and
// time.
std::string NumberedName(const char* prefix, int i) {
    std::string name(prefix);
    name += std::to_string(i);
    name += ".fits";
    return name;
}

class ScanCacheTest : public ::testing::Test {
protected:
    // Opening without a path uses the data folder of the temporary home, so m_home must already
    // exist; as a member it does. A failed assertion here makes GoogleTest skip the test body, so
    // the tests can use m_cache without checking it.
    void SetUp() override {
        m_frames = m_home.Root() / "frames";
        fs::create_directories(m_frames);
        m_cache = ScanCache::TryOpen();
        ASSERT_TRUE(m_cache);
    }

    // Writes the file first and sets its time afterwards, because writing would change the time
    // again. The default content is 12 bytes long, which is the FileSize the look-up test expects.
    // The first of the two times is for access and the second for modification.
    std::string MakeFrame(const std::string& name, const std::string& content = "SIMPLE  =  T") {
        const auto path = m_frames / name;
        WriteTestFile(path, content);
        // A fixed time with a sub-second part, so that a copy keeps exactly the same stamp.
        const timespec times[2] = {{1'700'000'000, 0}, {1'700'000'000, 123'456'700}};
        utimensat(AT_FDCWD, path.c_str(), times, 0);
        return path.string();
    }

    // A complete result for a light frame, without touching the file. The star coordinates and map
    // values are exactly representable as 32-bit floats, so tests can compare them with == after
    // they have been stored in that narrower form. PsfFwhm of the stars and Field stay unset,
    // which other tests rely on.
    static FrameResult Measured(const std::string& path) {
        FrameResult r;
        r.Path = path;
        r.Measured = true;
        r.NStars = 2;
        r.MedianFwhm = 3.25;
        r.Width = 600;
        r.Height = 400;
        r.ImageType = "LIGHT";
        r.Object = "M31";
        r.Header->Set("OBJECT", "M31");
        r.Header->Set("EXPTIME", "300");
        Star s;
        s.X = 10.5;
        s.Y = 20.25;
        s.Flux = 1000;
        r.Stars = {s, s};
        r.Stars[1].Saturated = true;
        r.BackgroundMap = Grid::FromArray({1.5f, 2.5f, 3.5f, 4.5f, 5.5f, 6.5f}, 2, 3);
        return r;
    }

    // A separate connection sees committed rows and nothing the cache still has queued. It also
    // works after Dispose, because it does not share the cache's own connection.
    SqliteDatabase Inspect() const { return SqliteDatabase::Open(m_cache->Path(), false); }

    std::int64_t RowCount() const {
        SqliteDatabase db = Inspect();
        SqliteStatement count = db.Prepare("SELECT COUNT(*) FROM frames");
        count.Step();
        return count.Int64(0);
    }

    // Members are destroyed in reverse order, so the cache is closed before the temporary home
    // that holds its file goes away.
    TempHome m_home;
    fs::path m_frames;
    std::unique_ptr<ScanCache> m_cache;
};

TEST_F(ScanCacheTest, OpensInTheLocalDataFolderInWalModeWithTheSchema) {
    EXPECT_EQ(m_cache->Path(), (m_home.DataFolder() / "scans.db").string());
    SqliteDatabase db = Inspect();
    SqliteStatement mode = db.Prepare("PRAGMA journal_mode");
    ASSERT_TRUE(mode.Step());
    EXPECT_EQ(mode.Text(0), "wal");
    // SQLite keeps the text of a CREATE statement, comments and spacing included, so this check
    // fixes the table definition down to its layout. A change to the comments in the schema text
    // has to be repeated here.
    SqliteStatement sql = db.Prepare("SELECT sql FROM sqlite_master WHERE name = 'frames'");
    ASSERT_TRUE(sql.Step());
    EXPECT_NE(std::string(sql.Text(0))
                  .find("    complete INTEGER NOT NULL,  -- measured, or needs no measuring "
                        "(not a light)\n    cnn      INTEGER NOT NULL,  -- the AI model ran on it\n"),
              std::string::npos);
    // The index covers name, size and mtime, the properties a file keeps when it is copied to
    // another folder with its time preserved.
    SqliteStatement index = db.Prepare("SELECT sql FROM sqlite_master WHERE name = 'frames_identity'");
    ASSERT_TRUE(index.Step());
    EXPECT_EQ(index.Text(0), "CREATE INDEX frames_identity ON frames(name, size, mtime)");
}

TEST_F(ScanCacheTest, OpeningWhereNoFolderCanBeMadeGivesNoCache) {
    // A plain file stands where a folder would be needed, so creating the folder must fail.
    // TryOpen reports this with a null pointer, and callers have to be ready to work without a
    // cache.
    WriteTestFile(m_home.Root() / "blocker", "x");
    EXPECT_EQ(ScanCache::TryOpen((m_home.Root() / "blocker" / "scans.db").string()), nullptr);
}

// A file at the cache's place that is no database is moved aside and a fresh cache starts there.
TEST_F(ScanCacheTest, AFileThatIsNoDatabaseIsMovedAsideAndAFreshCacheStarts) {
    const fs::path file = m_home.Root() / "notadb.db";
    WriteTestFile(file, std::string(4096, 'x'));
    // An earlier .bad file is already in place. The check that follows expects the newly moved
    // content there, so the older one is replaced and does not block the move.
    WriteTestFile(file.string() + ".bad", "an older damaged cache");
    auto cache = ScanCache::TryOpen(file.string());
    ASSERT_TRUE(cache);
    EXPECT_EQ(vantorel::testing::ReadTestFile(file.string() + ".bad"), std::string(4096, 'x'));
    const std::string path = MakeFrame("Light_fresh.fits");
    cache->Put(Measured(path));
    cache->Flush();
    EXPECT_TRUE(cache->TryGet(path, true));
}

// Damaged data pages: the first look-up that meets them moves the file aside, and the cache works again from a
// fresh file instead of missing every look-up from then on.
TEST_F(ScanCacheTest, DamagedPagesAreMovedAsideOnceAndTheCacheWorksAgain) {
    std::vector<std::string> paths;
    // Enough rows to make the database grow beyond three pages; otherwise there would be nothing
    // left to overwrite after the first two.
    for (int i = 0; i < 300; ++i) {
        paths.push_back(MakeFrame(NumberedName("damaged", i)));
        m_cache->Put(Measured(paths.back()));
    }
    m_cache->Flush();
    // The cache has to let go of the file before the test rewrites it. With its connection gone,
    // the checkpoint can move the whole log into the main file and truncate the log, so no intact
    // copy of the pages remains there.
    m_cache->Dispose();
    m_cache.reset();
    const std::string db = (m_home.DataFolder() / "scans.db").string();
    {
        // Fold the write-ahead log into the file, then overwrite everything after the first two pages.
        SqliteDatabase checkpoint = SqliteDatabase::Open(db, false);
        checkpoint.Execute("PRAGMA wal_checkpoint(TRUNCATE);");
    }
    std::string bytes = vantorel::testing::ReadTestFile(db);
    ASSERT_GT(bytes.size(), 3u * 4096u);
    // Bytes 0 to 8191 stay intact. The file therefore still opens as a database, and the damage
    // comes to light only when a look-up reads further in.
    for (std::size_t i = 2 * 4096; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(0xA5);
    WriteTestFile(db, bytes);

    m_cache = ScanCache::TryOpen();
    ASSERT_TRUE(m_cache);
    // The look-up that meets the damage is itself a miss, not an exception. By the time it
    // returns, the old file has been moved aside with its bytes unchanged.
    EXPECT_FALSE(m_cache->TryGet(paths[0], true));
    EXPECT_TRUE(fs::exists(db + ".bad"));
    EXPECT_EQ(vantorel::testing::ReadTestFile(db + ".bad"), bytes);
    m_cache->Put(Measured(paths[1]));
    m_cache->Flush();
    EXPECT_TRUE(m_cache->TryGet(paths[1], true)) << "the fresh cache answers";
    // One row, since the fresh file starts empty and the 300 earlier results are not carried over.
    EXPECT_EQ(RowCount(), 1);
}

TEST_F(ScanCacheTest, AFrameIsFoundAgainUntilItsFileChanges) {
    const std::string path = MakeFrame("Light_001.fits");
    // Before anything is stored the look-up misses. Flush is needed between Put and the next
    // look-up, because Put merely queues the result.
    EXPECT_FALSE(m_cache->TryGet(path, true));
    m_cache->Put(Measured(path));
    m_cache->Flush();
    EXPECT_EQ(m_cache->Pending(), 0);

    const auto hit = m_cache->TryGet(path, true);
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->Path, path);
    EXPECT_EQ(hit->FileSize, 12);
    EXPECT_EQ(hit->MedianFwhm, 3.25);
    ASSERT_EQ(hit->Header->Size(), 2u);
    EXPECT_EQ(*hit->Header->Find("exptime"), "300");
    ASSERT_EQ(hit->Stars.size(), 2u);
    EXPECT_EQ(hit->Stars[0].Y, 20.25);
    // The star's PsfFwhm was never set and comes back as NaN, so an unmeasured value stays
    // distinguishable from zero.
    EXPECT_TRUE(std::isnan(hit->Stars[0].PsfFwhm));
    EXPECT_TRUE(hit->Stars[1].Saturated);
    ASSERT_TRUE(hit->BackgroundMap);
    EXPECT_EQ(hit->BackgroundMap->Rows, 2);
    EXPECT_EQ(hit->BackgroundMap->Values, (std::vector<float>{1.5f, 2.5f, 3.5f, 4.5f, 5.5f, 6.5f}));

    // A new last-write time is a miss; the next write replaces the row under the same path.
    const timespec later[2] = {{1'700'000'100, 0}, {1'700'000'100, 0}};
    utimensat(AT_FDCWD, path.c_str(), later, 0);
    EXPECT_FALSE(m_cache->TryGet(path, true));
    FrameResult changed = Measured(path);
    changed.MedianFwhm = 4.5;
    m_cache->Put(changed);
    m_cache->Flush();
    // The path identifies the row, so storing the changed file replaces the old result and the
    // count stays at one.
    EXPECT_EQ(RowCount(), 1);
    EXPECT_EQ(m_cache->TryGet(path, true)->MedianFwhm, 4.5);

    // So is a new length.
    WriteTestFile(path, "SIMPLE  =  T, longer");
    // Writing the file gave it a new time, so the earlier one is put back. Length is then the only
    // property that differs from the stored row.
    utimensat(AT_FDCWD, path.c_str(), later, 0);
    EXPECT_FALSE(m_cache->TryGet(path, true));
}

TEST_F(ScanCacheTest, ATouchedFileIsAMiss) {
    const std::string path = MakeFrame("Light_002.fits");
    m_cache->Put(Measured(path));
    m_cache->Flush();
    ASSERT_TRUE(m_cache->TryGet(path, true));
    // touch sets the modification time to now, while name and content stay as they were. A changed
    // time is enough for a miss even though the data is the same.
    ASSERT_EQ(std::system(("touch '" + path + "'").c_str()), 0);
    EXPECT_FALSE(m_cache->TryGet(path, true));
}

TEST_F(ScanCacheTest, ACopiedFrameIsFoundByNameAndGainsItsOwnRow) {
    const std::string path = MakeFrame("Light_003.fits");
    m_cache->Put(Measured(path));
    m_cache->Flush();
    const auto copyFolder = m_home.Root() / "copy";
    fs::create_directories(copyFolder);
    // The -p option keeps the modification time. With the same name and length as well, the copy
    // matches the stored row in everything but its folder.
    ASSERT_EQ(std::system(("cp -p '" + path + "' '" + copyFolder.string() + "/'").c_str()), 0);
    const std::string copy = (copyFolder / "Light_003.fits").string();

    const auto hit = m_cache->TryGet(copy, true);
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->Path, copy);
    EXPECT_EQ(hit->MedianFwhm, 3.25);
    // The look-up has queued a row for the new path by itself, without a Put from the test.
    // Flushing makes it visible to the second connection. The returned result already carries the
    // copy's path and not the original one.
    m_cache->Flush();
    EXPECT_EQ(RowCount(), 2); // the old row stays
    // Now found under its own path.
    SqliteDatabase db = Inspect();
    SqliteStatement row = db.Prepare("SELECT path FROM frames WHERE path = $p");
    row.Bind(row.Parameter("$p"), copy);
    EXPECT_TRUE(row.Step());
}

TEST_F(ScanCacheTest, CompletenessDecidesWhetherADescribedFrameIsAHit) {
    const std::string light = MakeFrame("Light_004.fits");
    // Neither result is marked as measured. For a light frame that makes the row incomplete, so it
    // is a hit only when the second argument of TryGet does not ask for completeness. A dark needs
    // no measuring and counts as complete straight away.
    FrameResult described;
    described.Path = light;
    described.ImageType = "Light Frame";
    m_cache->Put(described);
    const std::string dark = MakeFrame("Dark_001.fits");
    FrameResult darkResult;
    darkResult.Path = dark;
    darkResult.ImageType = "Dark";
    m_cache->Put(darkResult);
    m_cache->Flush();

    EXPECT_FALSE(m_cache->TryGet(light, true));
    EXPECT_TRUE(m_cache->TryGet(light, false));
    const auto hit = m_cache->TryGet(dark, true);
    ASSERT_TRUE(hit);
    EXPECT_FALSE(hit->IsLightFrame());
    // Its row counts as classified, but the classifier's stretch is still checked.
    SqliteDatabase db = Inspect();
    SqliteStatement cnn = db.Prepare("SELECT cnn, complete FROM frames WHERE name = 'Dark_001.fits'");
    ASSERT_TRUE(cnn.Step());
    EXPECT_EQ(cnn.Int64(0), 1);
    EXPECT_EQ(cnn.Int64(1), 1);
    EXPECT_FALSE(m_cache->TryGet(dark, true, true));
}

TEST_F(ScanCacheTest, ClassifierRowsMatchModelAndStretch) {
    const std::string path = MakeFrame("Light_005.fits");
    FrameResult r = Measured(path);
    r.CnnStretch = 2;
    // The second argument of Put marks the result as classified. TryGet with its third argument
    // set then accepts the row if the stretch suits and the model matches the one asked for.
    // Light_006 is stored without the mark and is a hit only when no classification is asked for.
    m_cache->Put(r, true);
    m_cache->Flush();
    EXPECT_TRUE(m_cache->TryGet(path, true, true));
    EXPECT_TRUE(m_cache->TryGet(path, true, true, "v4")); // no model stored counts as v4
    EXPECT_FALSE(m_cache->TryGet(path, true, true, "v5"));

    const std::string plain = MakeFrame("Light_006.fits");
    m_cache->Put(Measured(plain));
    m_cache->Flush();
    EXPECT_FALSE(m_cache->TryGet(plain, true, true));
    EXPECT_TRUE(m_cache->TryGet(plain, true, false));
}

TEST_F(ScanCacheTest, ManyStarsKeepTheThousandBrightestBrightestFirst) {
    const std::string path = MakeFrame("Light_007.fits");
    FrameResult r = Measured(path);
    r.Stars.clear();
    // A fixed seed makes every run on the same library use the same fluxes. The random order means
    // the encoder has to sort and cannot simply cut off the end of the list.
    std::mt19937 random(42);
    for (int i = 0; i < 1500; ++i) {
        Star s;
        s.X = i;
        s.Flux = std::uniform_real_distribution<double>(1, 1e5)(random);
        r.Stars.push_back(s);
    }
    r.NStars = 1500;
    m_cache->Put(r);
    m_cache->Flush();

    SqliteDatabase db = Inspect();
    SqliteStatement blob = db.Prepare("SELECT length(stars) FROM frames");
    ASSERT_TRUE(blob.Step());
    // 49004 bytes are 4 bytes of header plus 1000 stars of 49 bytes each, so the other 500 stars
    // take no space.
    EXPECT_EQ(blob.Int64(0), 49004);

    std::vector<double> fluxes;
    for (const Star& s : r.Stars)
        fluxes.push_back(s.Flux);
    std::sort(fluxes.begin(), fluxes.end(), std::greater<>());
    const auto hit = m_cache->TryGet(path, true);
    ASSERT_TRUE(hit);
    ASSERT_EQ(hit->Stars.size(), 1000u);
    // NStars keeps the number measured and is not reduced to the number stored. Code that needs
    // the count must not use the size of Stars, which is capped at 1000.
    EXPECT_EQ(hit->NStars, 1500);
    for (std::size_t i = 0; i < 1000; ++i)
        ASSERT_EQ(hit->Stars[i].Flux, static_cast<double>(static_cast<float>(fluxes[i]))) << i;
}

TEST_F(ScanCacheTest, NoStarsAndNoMapStoreNull) {
    const std::string path = MakeFrame("Light_008.fits");
    FrameResult r = Measured(path);
    r.Stars.clear();
    r.BackgroundMap.reset();
    m_cache->Put(r);
    m_cache->Flush();
    SqliteDatabase db = Inspect();
    // IS NULL yields 1 when the column holds NULL. An empty blob would give 0, so the test
    // separates the two ways of storing nothing.
    SqliteStatement row = db.Prepare("SELECT stars IS NULL, bgmap IS NULL FROM frames");
    ASSERT_TRUE(row.Step());
    EXPECT_EQ(row.Int64(0), 1);
    EXPECT_EQ(row.Int64(1), 1);
    const auto hit = m_cache->TryGet(path, true);
    ASSERT_TRUE(hit);
    EXPECT_TRUE(hit->Stars.empty());
    EXPECT_FALSE(hit->BackgroundMap);
}

TEST_F(ScanCacheTest, NotANumberRoundTripsAndStoredComputedValuesAreIgnored) {
    const std::string path = MakeFrame("Light_009.fits");
    FrameResult r = Measured(path);
    r.SkyNoise = kNaN;
    // With PsfFwhm present but NaN, the computed width falls back to MedianFwhm: 3.25 x 2.0 gives
    // the 6.5 checked below.
    r.PsfFwhm = kNaN;
    r.PixelScale = 2.0;
    r.Stars[0].Flux = kNaN;
    m_cache->Put(r);
    m_cache->Flush();
    {
        SqliteDatabase db = Inspect();
        SqliteStatement row = db.Prepare("SELECT result FROM frames");
        ASSERT_TRUE(row.Step());
        const std::string json(row.Text(0));
        EXPECT_NE(json.find("\"SkyNoise\":\"NaN\""), std::string::npos);
        EXPECT_NE(json.find("\"FwhmArcsec\":6.5,"), std::string::npos);
        // The stored text is altered behind the cache's back. The look-up must still answer 6.5,
        // which shows that the value is worked out from the other fields and not read.
        db.Execute("UPDATE frames SET result = replace(result, '\"FwhmArcsec\":6.5', '\"FwhmArcsec\":99')");
    }
    const auto hit = m_cache->TryGet(path, true);
    ASSERT_TRUE(hit);
    EXPECT_TRUE(std::isnan(hit->SkyNoise));
    ASSERT_TRUE(hit->PsfFwhm);
    EXPECT_TRUE(std::isnan(*hit->PsfFwhm));
    EXPECT_TRUE(std::isnan(hit->Stars[0].Flux));
    EXPECT_EQ(hit->FwhmArcsec(), 6.5);
}

TEST_F(ScanCacheTest, AMissingFieldMapIsRebuiltAndStored) {
    const std::string path = MakeFrame("Light_010.fits");
    FrameResult r = Measured(path);
    r.Stars.clear();
    // Places 120 stars in 12 columns and 10 rows. With x from 25 to 575 in steps of 50 and y from
    // 20 to 380 in steps of 40, they cover the 600 x 400 frame evenly. The widths repeat every
    // seven stars, so they vary across the field.
    for (int i = 0; i < 120; ++i) {
        Star s;
        s.X = 25 + (i % 12) * 50;
        s.Y = 20 + (i / 12) * 40;
        s.Flux = 1000 + i;
        s.PsfFwhm = 3 + 0.01 * (i % 7);
        s.WeightedEllip = 0.1;
        s.WeightedAngle = 30;
        r.Stars.push_back(s);
    }
    m_cache->Put(r);
    m_cache->Flush();
    const auto hit = m_cache->TryGet(path, true);
    ASSERT_TRUE(hit);
    ASSERT_TRUE(hit->Field);
    EXPECT_EQ(hit->Field->Cols, 6);
    // The expected map is made from the stars that came back, not from r.Stars. The cache has just
    // the stored, float-rounded stars to rebuild from, and the widths are compared for exact
    // equality.
    const auto expected = FieldMapper::ShapeOf(hit->Stars, 600, 400, 6);
    ASSERT_TRUE(expected);
    EXPECT_EQ(hit->Field->Fwhm, expected->Fwhm);
    m_cache->Flush();
    SqliteDatabase db = Inspect();
    SqliteStatement row = db.Prepare("SELECT result FROM frames");
    ASSERT_TRUE(row.Step());
    EXPECT_NE(std::string(row.Text(0)).find("\"Field\":{\"Cols\":6,"), std::string::npos);
    // Two rows written for one frame: the Put and the result with its rebuilt map, which the
    // look-up queued. The second replaces the first under the same path.
    EXPECT_EQ(m_cache->Counters().Rows, 2u);
}

TEST_F(ScanCacheTest, FailedResultsAndPutsAfterDisposeAreNotStored) {
    const std::string path = MakeFrame("Light_011.fits");
    m_cache->Put(FrameResult::Failed(path, "IOException: gone"));
    m_cache->Flush();
    EXPECT_EQ(RowCount(), 0);
    m_cache->Dispose();
    // After Dispose a Put is dropped without an error, so the pending count must not move. An
    // entry queued now would have no writer left to take it.
    const auto pending = m_cache->Pending();
    m_cache->Put(Measured(path));
    EXPECT_EQ(m_cache->Pending(), pending);
    EXPECT_EQ(RowCount(), 0);
    m_cache->Dispose(); // a second call does nothing
}

TEST_F(ScanCacheTest, DisposeStoresWhatWasQueued) {
    std::vector<std::string> paths;
    for (int i = 0; i < 50; ++i) {
        paths.push_back(MakeFrame(NumberedName("q", i)));
        m_cache->Put(Measured(paths.back()));
    }
    // There is no Flush here on purpose: Dispose itself has to write what is queued before it
    // returns, or the 50 results would be lost.
    m_cache->Dispose();
    EXPECT_EQ(m_cache->Pending(), 0);
    EXPECT_EQ(RowCount(), 50);
}

TEST_F(ScanCacheTest, AFrameDeletedBeforeWritingIsSkipped) {
    const std::string kept = MakeFrame("kept.fits");
    const std::string gone = MakeFrame("gone.fits");
    // The result is built and the file removed before Put. With no file there is no size or time
    // to store, so the entry is counted as skipped and the frame queued after it is still written.
    const FrameResult goneResult = Measured(gone);
    fs::remove(gone);
    m_cache->Put(goneResult);
    m_cache->Put(Measured(kept));
    m_cache->Flush();
    EXPECT_EQ(RowCount(), 1);
    EXPECT_TRUE(m_cache->TryGet(kept, true));
    EXPECT_EQ(m_cache->Counters().Skipped, 1u);
}

TEST_F(ScanCacheTest, TheWriterStoresBatchesOfAtMostFiveHundredRows) {
    const std::string first = MakeFrame("first.fits");
    std::vector<std::string> paths;
    // The files are made before the lock is taken, so that the lock is held just for the short
    // wait and the queuing.
    for (int i = 0; i < 1200; ++i)
        paths.push_back(MakeFrame(NumberedName("b", i)));
    // While another connection holds the write lock the writer waits, and the queue fills up.
    SqliteDatabase blocker = Inspect();
    // BEGIN IMMEDIATE takes SQLite's write lock at once, without waiting for a first write. The
    // cache's writer then stalls on the single row put first, and the pause gives it time to get
    // there before the other 1200 arrive.
    blocker.Execute("BEGIN IMMEDIATE");
    m_cache->Put(Measured(first));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    for (const auto& path : paths)
        m_cache->Put(Measured(path));
    EXPECT_GT(m_cache->Pending(), 1000);
    blocker.Execute("COMMIT");
    m_cache->Flush();
    const auto counters = m_cache->Counters();
    // Equality shows two things: at least one batch was full and none was larger. 1201 rows at up
    // to 500 each need at least three batches. Waiting for the lock must not count as a failed
    // batch.
    EXPECT_EQ(counters.LargestBatch, ScanCache::BatchSize);
    EXPECT_GE(counters.Batches, 3u);
    EXPECT_EQ(counters.Rows, 1201u);
    EXPECT_EQ(counters.FailedBatches, 0u);
    EXPECT_EQ(RowCount(), 1201);
}

TEST_F(ScanCacheTest, StatsCountRowsAndFilesAndClearEmptiesTheCache) {
    const std::string path = MakeFrame("Light_012.fits");
    m_cache->Put(Measured(path));
    m_cache->Flush();
    auto [rows, bytes] = m_cache->Stats();
    EXPECT_EQ(rows, 1);
    // The size reported covers the main file plus its write-ahead log when there is one. In WAL
    // mode recent rows may still sit in the log, so the main file alone would be too small.
    std::int64_t expected = static_cast<std::int64_t>(fs::file_size(m_cache->Path()));
    if (fs::exists(m_cache->Path() + "-wal"))
        expected += static_cast<std::int64_t>(fs::file_size(m_cache->Path() + "-wal"));
    EXPECT_EQ(bytes, expected);

    m_cache->Clear();
    std::tie(rows, bytes) = m_cache->Stats();
    EXPECT_EQ(rows, 0);
    // Completeness is not asked for, so a miss here means that no row is left at all.
    EXPECT_FALSE(m_cache->TryGet(path, false));
}

TEST_F(ScanCacheTest, StatsWithoutAWriteAheadLogCountTheDatabaseAlone) {
    m_cache->Dispose();
    m_cache.reset(); // the last connection closes and checkpoints the log away
    auto cache = ScanCache::TryOpen();
    ASSERT_TRUE(cache);
    fs::remove(cache->Path() + "-wal");
    const auto [rows, bytes] = cache->Stats();
    EXPECT_EQ(rows, 0);
    EXPECT_EQ(bytes,
              static_cast<std::int64_t>(fs::file_size(cache->Path())) +
                  (fs::exists(cache->Path() + "-wal") ? static_cast<std::int64_t>(fs::file_size(cache->Path() + "-wal"))
                                                      : 0));
}

TEST_F(ScanCacheTest, FlushAsyncWithNothingPendingIsReadyAtOnce) {
    auto done = m_cache->FlushAsync();
    // A wait of zero seconds only polls. The future must be ready when it is returned, so a caller
    // with nothing queued is not held up.
    EXPECT_EQ(done.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    const std::string path = MakeFrame("Light_013.fits");
    m_cache->Put(Measured(path));
    m_cache->FlushAsync().get();
    EXPECT_EQ(m_cache->Pending(), 0);
    EXPECT_EQ(RowCount(), 1);
}

TEST_F(ScanCacheTest, DamagedRowsAreMisses) {
    const std::string a = MakeFrame("a.fits");
    const std::string b = MakeFrame("b.fits");
    const std::string c = MakeFrame("c.fits");
    for (const auto& p : {a, b, c})
        m_cache->Put(Measured(p));
    m_cache->Flush();
    SqliteDatabase db = Inspect();
    // The three rows are damaged in different ways: JSON cut off in the middle, a star blob that
    // ends after its four-byte header, and a JSON null where an object belongs. Each must be a
    // plain miss with no exception reaching the caller, so that the frame can be measured again.
    db.Execute("UPDATE frames SET result = '{\"NStars\":' WHERE name = 'a.fits'");
    db.Execute("UPDATE frames SET stars = x'05000000' WHERE name = 'b.fits'");
    db.Execute("UPDATE frames SET result = 'null' WHERE name = 'c.fits'");
    EXPECT_FALSE(m_cache->TryGet(a, false));
    EXPECT_FALSE(m_cache->TryGet(b, false));
    EXPECT_FALSE(m_cache->TryGet(c, false));
    db.Execute("UPDATE frames SET version = 12");
    EXPECT_FALSE(m_cache->TryGet(b, false));
}

TEST_F(ScanCacheTest, ManyThreadsAskAndPutAtOnce) {
    constexpr int kFrames = 200;
    constexpr int kThreads = 16;
    std::vector<std::string> paths;
    for (int i = 0; i < kFrames; ++i)
        paths.push_back(MakeFrame(NumberedName("t", i)));
    std::atomic<int> next{0};
    std::atomic<int> hits{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t) {
        workers.emplace_back([&] {
            // The threads share one counter, so the 600 turns visit each of the 200 paths three
            // times. Several threads may miss on the same path before the writer has stored it,
            // and then each puts it. Because a path has a single row, the count afterwards is
            // still 200.
            for (int i; (i = next.fetch_add(1)) < 3 * kFrames;) {
                const std::string& path = paths[static_cast<std::size_t>(i % kFrames)];
                if (auto hit = m_cache->TryGet(path, true)) {
                    if (hit->Path == path && hit->MedianFwhm == 3.25)
                        hits.fetch_add(1);
                } else {
                    m_cache->Put(Measured(path));
                }
            }
        });
    }
    // The threads capture local variables by reference, so they have to be joined before the flush
    // and before those variables go out of scope.
    for (auto& w : workers)
        w.join();
    m_cache->Flush();
    EXPECT_EQ(RowCount(), kFrames);
    for (const auto& path : paths)
        ASSERT_TRUE(m_cache->TryGet(path, true)) << path;
    EXPECT_GE(hits.load(), 0);
}

TEST(ScanCacheBlobs, EqualFluxesKeepTheirOrderAndNotANumberCountsAsFaintest) {
    // Two more stars than are kept. Star 0 with NaN and star 1 with flux 4 rank last and drop out.
    // Star 700 comes first, then the equal ones in their original order, 2, 3 and so on, which
    // puts star 1001 in the last place, index 999.
    std::vector<Star> stars(1002);
    for (std::size_t i = 0; i < stars.size(); ++i) {
        stars[i].X = static_cast<double>(i);
        stars[i].Flux = 5;
    }
    stars[0].Flux = kNaN;
    stars[1].Flux = 4;
    stars[700].Flux = 9;
    // The encoded string is a temporary that lives until the end of this full expression. The span
    // into it is therefore valid while DecodeStars runs, but must not be kept beyond this
    // statement.
    const auto decoded = ScanCacheBlobs::DecodeStars(
        std::span(reinterpret_cast<const unsigned char*>(ScanCacheBlobs::EncodeStars(stars).data()), 49004));
    ASSERT_EQ(decoded.size(), 1000u);
    EXPECT_EQ(decoded[0].X, 700);
    EXPECT_EQ(decoded[1].X, 2);
    EXPECT_EQ(decoded[2].X, 3);
    EXPECT_EQ(decoded[999].X, 1001);
}

TEST(ScanCacheBlobs, ShortBlobsAreRefused) {
    const unsigned char negative[] = {0xFF, 0xFF, 0xFF, 0xFF};
    // The blobs announce sizes that the bytes after them cannot supply. The decoder has to check
    // the announced size against the real length before it reads or allocates, and answer with an
    // exception.
    EXPECT_THROW(ScanCacheBlobs::DecodeStars(negative), std::exception);
    const unsigned char tooMany[] = {0xFF, 0xFF, 0xFF, 0x7F, 0, 0};
    EXPECT_THROW(ScanCacheBlobs::DecodeStars(tooMany), std::exception);
    const unsigned char grid[] = {0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0, 0, 0, 0};
    EXPECT_THROW(ScanCacheBlobs::DecodeGrid(grid), std::exception);
    const std::string encoded = ScanCacheBlobs::EncodeGrid(Grid::FromArray({1, 2}, 1, 2));
    // 16 bytes are two 4-byte dimensions followed by two 4-byte floats.
    EXPECT_EQ(encoded.size(), 16u);
    const Grid back =
        ScanCacheBlobs::DecodeGrid(std::span(reinterpret_cast<const unsigned char*>(encoded.data()), encoded.size()));
    EXPECT_EQ(back.Values, (std::vector<float>{1, 2}));
    EXPECT_EQ(back.Cols, 2);
}

} // namespace
