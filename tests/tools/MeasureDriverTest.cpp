/*
 * Checks the frame-measuring program from the outside: most tests write small FITS files into a
 * temporary folder, run the real executable through the shell and compare its exit code, its JSON
 * result lines and its messages. RunProgram gathers these into an Outcome, from which JsonField
 * and PathsOf pick values by plain text search. A few tests call MeasureDriver in this process
 * instead, where a callback, a stream state or a pure text function is easier to observe. The
 * frames are generated from fixed seeds, so expected sizes, scales and counts can be written as
 * constants. The temporary folder has to outlive the runs and the reads, because its destructor
 * deletes inputs and captured output alike.
 */
#include "tools/MeasureDriver.h"

#include "engine/readers/FrameFile.h"
#include "state/FrameFiles.h"
#include "state/ScanCacheJson.h"
#include "tests/support/FitsFixture.h"
#include "tests/support/TempFolder.h"
#include "tests/state/TempHome.h"
#include "tools/bench/BenchFrames.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

using namespace vantorel;
using namespace vantorel::testing;
using vantorel::testing::TempHome;

namespace {

// What one run left behind. Lines is Out split at newlines, and ExitCode stays -1 when the shell
// did not exit normally.
struct Outcome {
    int ExitCode = -1;
    std::string Out;
    std::string Err;
    std::vector<std::string> Lines;
};

// Binary mode keeps the bytes as they are, which the comparison of a written plane relies on. A
// file that cannot be opened gives an empty string, not an error.
std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Single quotes switch off all shell expansion, and a quote inside the text closes the string,
// adds an escaped quote and opens it again: it's becomes 'it'\''s'. Quoted text can be quoted once
// more for a nested shell.
std::string ShellQuote(const std::string& text) {
    std::string quoted(1, '\'');
    for (char c : text) {
        if (c == '\'')
            quoted.append("'\\''");
        else
            quoted.push_back(c);
    }
    quoted.push_back('\'');
    return quoted;
}

// Runs the real program with the arguments; standard output and error are captured through files.
Outcome RunProgram(const TempFolder& folder, const std::vector<std::string>& arguments) {
    // A later run in the same folder overwrites these two files, so their text is read into the
    // Outcome before returning.
    const std::string out = folder.File("stdout.txt");
    const std::string err = folder.File("stderr.txt");
    std::string command = ShellQuote(VANTOREL_MEASURE_EXE);
    for (const auto& argument : arguments)
        command.append(" ").append(ShellQuote(argument));
    // Standard error goes to a file, so the program sees no terminal there, and the empty standard
    // input keeps it from waiting for typed input.
    command.append(" >").append(ShellQuote(out)).append(" 2>").append(ShellQuote(err)).append(" </dev/null");
    const int status = std::system(command.c_str());
    Outcome outcome;
    // std::system gives a wait status, not an exit code, so it has to be unpacked before it can be
    // compared with 0, 1 or 2.
    outcome.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    outcome.Out = ReadText(out);
    outcome.Err = ReadText(err);
    std::istringstream lines(outcome.Out);
    for (std::string line; std::getline(lines, line);)
        outcome.Lines.push_back(line);
    return outcome;
}

// The value of "Key" in a compact result line, as its raw JSON text.
std::string JsonField(const std::string& line, const std::string& key) {
    // The quotes and the colon are part of the search, so "Width" cannot match inside a longer
    // key. The first match wins, which finds a result's own field before a like-named card, since
    // "Header" is the last key.
    const std::string marker = "\"" + key + "\":";
    const auto at = line.find(marker);
    if (at == std::string::npos)
        return "<absent>";
    const auto start = at + marker.size();
    // The closing quote is the next one found, so the value must hold no escaped quote. Both
    // quotes stay in the result, which is why callers compare with "\"Dark Frame\"".
    if (line[start] == '"')
        return line.substr(start, line.find('"', start + 1) - start + 1);
    // Numbers, booleans and null run up to the next comma or closing brace: in
    // {"Width":64,"Height":48} the key Width gives 64.
    return line.substr(start, line.find_first_of(",}", start) - start);
}

// A small light frame with stars; `seed` varies the field, `size` its width.
void WriteStarFrame(const std::string& path, std::uint64_t seed, int width = 320, int height = 240,
                    const std::vector<std::string>& extraCards = {}) {
    bench::StarField field;
    field.Width = width;
    field.Height = height;
    field.Stars = 25;
    field.Seed = seed;
    const auto samples = bench::MakeStarField(field);
    std::vector<std::int16_t> stored(samples.size());
    // FITS has no unsigned 16-bit samples, so they are stored shifted down by 32768 and the BZERO
    // card below tells a reader to add it back: 0 is stored as -32768 and 40000 as 7232.
    for (std::size_t i = 0; i < samples.size(); ++i)
        stored[i] = static_cast<std::int16_t>(samples[i] - 32768);
    auto cards = ImageCards(16, {width, height});
    cards.push_back(Card("BZERO", "32768"));
    cards.push_back(Card("IMAGETYP", Quoted("Light Frame")));
    // Focal length in millimetres and pixel size in micrometres fix the pixel scale that the tests
    // expect, 1.4633 unbinned. Changing either card changes those constants.
    cards.push_back(Card("FOCALLEN", "530"));
    cards.push_back(Card("XPIXSZ", "3.76"));
    for (const auto& card : extraCards)
        cards.push_back(card);
    WriteImage(path, cards, stored);
}

// A night: star frames of different sizes (so they finish out of order), a dark, a damaged file, a sub-folder.
struct Night {
    // Owns the files, so they last as long as the Night. The frames go into a sub-folder of it,
    // which keeps the captured output and extra frames beside the listed folder, not in it.
    TempFolder Folder;
    std::string Path;
    std::vector<std::string> Expected; // the frames of the folder (not recursive) in output order

    Night() {
        Path = Folder.File("night");
        std::filesystem::create_directories(Path + "/sub");
        WriteStarFrame(Path + "/a_big.fits", 1, 1200, 900);
        WriteStarFrame(Path + "/b_small.FIT", 2);
        WriteStarFrame(Path + "/c_small.fts", 3, 200, 150);
        // 100 bytes are less than one 2880-byte header block, so this frame fails while its
        // neighbours succeed.
        WriteFile(Path + "/d_damaged.fits", std::string(100, 'x'));
        WriteImage<std::int16_t>(
            Path + "/e_dark.fits",
            [] {
                auto cards = ImageCards(16, {64, 48});
                cards.push_back(Card("IMAGETYP", Quoted("Dark Frame")));
                return cards;
            }(),
            std::vector<std::int16_t>(64 * 48, 100));
        // Width and height are even, so halving for the Bayer pattern gives exactly 161 x 120.
        WriteStarFrame(Path + "/f_bayer.fits", 4, 322, 240, {Card("BAYERPAT", Quoted("RGGB"))});
        WriteFile(Path + "/notes.txt", "not a frame");
        WriteStarFrame(Path + "/sub/g_deeper.fits", 5, 100, 80);
        // Tests address these by position: 3 is the damaged file, 4 the dark and 5 the Bayer
        // frame. The text file is no frame, and the deeper one joins only with -r, making seven.
        for (const char* name :
             {"a_big.fits", "b_small.FIT", "c_small.fts", "d_damaged.fits", "e_dark.fits", "f_bayer.fits"})
            Expected.push_back(Path + "/" + name);
    }
};

std::vector<std::string> PathsOf(const Outcome& outcome) {
    std::vector<std::string> paths;
    for (const auto& line : outcome.Lines) {
        const std::string quoted = JsonField(line, "Path");
        paths.push_back(quoted.size() >= 2 ? quoted.substr(1, quoted.size() - 2) : quoted);
    }
    return paths;
}

// The folder is replaced by its sorted frames at its place among the arguments, so the extra file,
// named after it, comes last. The damaged frame inside does not change the exit code.
TEST(MeasureDriver, LinesComeInInputOrder) {
    Night night;
    const std::string extra = night.Folder.File("extra.fits");
    WriteStarFrame(extra, 9, 150, 100);
    const Outcome outcome = RunProgram(night.Folder, {"--workers", "8", night.Path, extra});
    EXPECT_EQ(outcome.ExitCode, 0) << outcome.Err;
    std::vector<std::string> expected = night.Expected;
    expected.push_back(extra);
    EXPECT_EQ(PathsOf(outcome), expected);
}

TEST(MeasureDriver, OutputIsTheSameForAnyWorkerCount) {
    Night night;
    const Outcome one = RunProgram(night.Folder, {"--workers", "1", "-r", "--header", night.Path});
    const Outcome eight = RunProgram(night.Folder, {"--workers", "8", "-r", "--header", night.Path});
    // Without --workers the program settles the number itself, and that must not show in the
    // output either.
    const Outcome planned = RunProgram(night.Folder, {"-r", "--header", night.Path});
    ASSERT_EQ(one.ExitCode, 0);
    // Six frames of the folder and one of the sub-folder. The check comes first so that equal but
    // empty outputs cannot pass.
    ASSERT_EQ(one.Lines.size(), 7u);
    EXPECT_EQ(one.Out, eight.Out);
    EXPECT_EQ(one.Out, planned.Out);
}

TEST(MeasureDriver, MeasuresLightFramesAndDescribesOthers) {
    Night night;
    const Outcome outcome = RunProgram(night.Folder, {night.Path});
    // The damaged frame has a line too, at index 3, so the dark stays at 4 and the Bayer frame at
    // 5.
    ASSERT_EQ(outcome.Lines.size(), 6u);
    const std::string& big = outcome.Lines[0];
    EXPECT_EQ(JsonField(big, "Measured"), "true");
    EXPECT_NE(JsonField(big, "NStars"), "0");
    EXPECT_EQ(JsonField(big, "Width"), "1200");
    // Arcseconds per pixel: 206.265 x 3.76 / 530 = 1.4633.
    EXPECT_EQ(JsonField(big, "PixelScale"), "1.4633");
    const std::string& dark = outcome.Lines[4];
    EXPECT_EQ(JsonField(dark, "Measured"), "false");
    EXPECT_EQ(JsonField(dark, "ImageType"), "\"Dark Frame\"");
    EXPECT_EQ(JsonField(dark, "Width"), "64");
    const std::string& bayer = outcome.Lines[5];
    // The Bayer frame is analysed at half size: 322 x 240 becomes 161 x 120, and the scale doubles
    // from 1.4633 to 2.9266.
    EXPECT_EQ(JsonField(bayer, "AnalysisBin"), "2");
    EXPECT_EQ(JsonField(bayer, "Width"), "161");
    EXPECT_EQ(JsonField(bayer, "Height"), "120");
    EXPECT_EQ(JsonField(bayer, "PixelScale"), "2.9266");
    // The one failure is the damaged file; a dark that is only described does not count as failed.
    EXPECT_NE(outcome.Err.find("6 frames, 1 failed"), std::string::npos) << outcome.Err;
}

TEST(MeasureDriver, ProgressOnlyOnATerminal) {
    Night night;
    const Outcome piped = RunProgram(night.Folder, {night.Path});
    EXPECT_EQ(piped.Err.find('\r'), std::string::npos) << piped.Err;
    EXPECT_NE(piped.Err.find("vantorel-measure: 6 frames, 1 failed, "), std::string::npos) << piped.Err;

    // script(1) gives the program a terminal; its standard output goes to a file so only standard error is seen.
    if (std::system("command -v script >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "script(1) is not installed";
    // This whole command, redirection included, becomes one argument of script below and is parsed
    // by a second shell, hence the second round of quoting there.
    const std::string inner = ShellQuote(VANTOREL_MEASURE_EXE) + " " + ShellQuote(night.Path) + " >" +
                              ShellQuote(night.Folder.File("lines.txt"));
    const std::string transcript = night.Folder.File("terminal.txt");
    const std::string command =
        "script -qec " + ShellQuote(inner) + " /dev/null >" + ShellQuote(transcript) + " 2>&1 </dev/null";
    // The -e option makes script return the exit status of the program, so a failing run shows
    // here.
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::string terminal = ReadText(transcript);
    // The carriage return rewrites the progress text in place, and the last update has to reach
    // the full count even though one frame failed.
    EXPECT_NE(terminal.find("\r6 of 6 frames, "), std::string::npos) << terminal;
    EXPECT_NE(terminal.find("vantorel-measure: 6 frames, 1 failed, "), std::string::npos) << terminal;
    // Showing progress must not alter the result lines.
    EXPECT_EQ(ReadText(night.Folder.File("lines.txt")), piped.Out);
}

TEST(MeasureDriver, FailedFrameIsAResultWithPathAndError) {
    TempFolder folder;
    const std::string damaged = folder.File("damaged.fits");
    WriteFile(damaged, std::string(100, 'x'));
    const std::string missing = folder.File("missing.fits");
    const std::string truncated = folder.File("truncated.fits");
    // The header is whole, but 1000 x 1000 samples of two bytes need 2,000,000 bytes and only 5000
    // follow, so the failure comes from the data and not from the header.
    WriteFile(truncated, Header(ImageCards(16, {1000, 1000})) + std::string(5000, '\0'));
    const Outcome outcome = RunProgram(folder, {damaged, missing, truncated});
    EXPECT_EQ(outcome.ExitCode, 0);
    ASSERT_EQ(outcome.Lines.size(), 3u);
    // Comparing with the serialised FrameResult::Failed pins the complete line, every other field
    // included.
    EXPECT_EQ(outcome.Lines[0],
              ScanCacheJson::WriteResult(FrameResult::Failed(damaged, "InvalidDataException: Truncated FITS header")));
    // Only the type name is pinned here: 13 characters cover the opening quote, IOException and
    // the colon, and leave the message open.
    EXPECT_EQ(JsonField(outcome.Lines[1], "Error").substr(0, 13), "\"IOException:");
    EXPECT_EQ(outcome.Lines[2],
              ScanCacheJson::WriteResult(FrameResult::Failed(truncated, "InvalidDataException: Truncated FITS data")));
    EXPECT_NE(outcome.Err.find("3 frames, 3 failed"), std::string::npos) << outcome.Err;
}

// The frame does hold stars, so zero stars and Measured false show that the pixels were not
// analysed, while size and bit depth still come from the header.
TEST(MeasureDriver, DescribeStopsAfterTheHeader) {
    TempFolder folder;
    const std::string frame = folder.File("light.fits");
    WriteStarFrame(frame, 7);
    const Outcome outcome = RunProgram(folder, {"--describe", frame});
    ASSERT_EQ(outcome.Lines.size(), 1u);
    EXPECT_EQ(JsonField(outcome.Lines[0], "Measured"), "false");
    EXPECT_EQ(JsonField(outcome.Lines[0], "NStars"), "0");
    EXPECT_EQ(JsonField(outcome.Lines[0], "Width"), "320");
    EXPECT_EQ(JsonField(outcome.Lines[0], "BitDepth"), "16");
}

TEST(MeasureDriver, HeaderIsTheLastKeyOnlyWhenAsked) {
    TempFolder folder;
    const std::string frame = folder.File("light.fits");
    WriteStarFrame(frame, 7);
    const Outcome plain = RunProgram(folder, {"--describe", frame});
    const Outcome withHeader = RunProgram(folder, {"--describe", "--header", frame});
    ASSERT_EQ(plain.Lines.size(), 1u);
    ASSERT_EQ(withHeader.Lines.size(), 1u);
    EXPECT_EQ(JsonField(plain.Lines[0], "Header"), "<absent>");
    const std::string& line = withHeader.Lines[0];
    // Dropping the closing brace leaves the text that the longer line has to start with, so adding
    // the header may only append to the other fields.
    const std::string prefix = plain.Lines[0].substr(0, plain.Lines[0].size() - 1);
    EXPECT_EQ(line.substr(0, prefix.size()), prefix);
    const std::string header = line.substr(prefix.size());
    // The 35 characters end inside the BITPIX value. They show that cards keep their file order
    // and that values are written as strings, numbers too.
    EXPECT_EQ(header.substr(0, 35), ",\"Header\":{\"SIMPLE\":\"T\",\"BITPIX\":\"1");
    EXPECT_NE(header.find("\"IMAGETYP\":\"Light Frame\""), std::string::npos);
    // One brace closes the header object and one the result, so no key follows Header.
    EXPECT_EQ(header.substr(header.size() - 2), "}}");
}

TEST(MeasureDriver, PlaneWritesTheAnalysisPlane) {
    TempFolder folder;
    const std::string frame = folder.File("bayer.fits");
    WriteStarFrame(frame, 8, 101, 60, {Card("BAYERPAT", Quoted("RGGB"))});
    const std::string planeFile = folder.File("plane.f32");
    const Outcome outcome = RunProgram(folder, {"--plane", planeFile, frame});
    EXPECT_EQ(outcome.ExitCode, 0) << outcome.Err;
    // The first two numbers are the plane's size: the 2 x 2 Bayer cells turn 101 x 60 into 50 x
    // 30, with one odd column left over. The exact match also rules out a summary line.
    EXPECT_EQ(outcome.Err, "50 30 101\n");
    EXPECT_TRUE(outcome.Out.empty());
    const std::string bytes = ReadText(planeFile);
    const FitsImage image = FrameFile::Read(frame);
    // The file is bare 32-bit floats, 50 x 30 x 4 = 6000 bytes. A wrong size has to stop the test
    // here, before memcmp reads that many bytes.
    ASSERT_EQ(bytes.size(), 50u * 30u * 4u);
    EXPECT_EQ(std::memcmp(bytes.data(), image.Pixels.data(), bytes.size()), 0);
}

TEST(MeasureDriver, PeekAndPlanPrintNumbers) {
    TempFolder folder;
    const std::string mono = folder.File("mono.fits");
    const std::string bayer = folder.File("bayer.fits");
    // Both files are a header without data, so the numbers can only come from the cards.
    WriteFile(mono, Header(ImageCards(16, {6000, 4000})));
    WriteFile(bayer, Header([] {
                  auto cards = ImageCards(16, {6248, 4176});
                  cards.push_back(Card("COLORTYP", Quoted("RGGB")));
                  return cards;
              }()));
    const Outcome peek = RunProgram(folder, {"--peek", mono, bayer, folder.File("missing.fits")});
    EXPECT_EQ(peek.ExitCode, 0);
    // Pixels to analyse, one line per argument: 6000 x 4000 = 24000000, the Bayer frame halved to
    // 3124 x 2088 = 6522912, and 0 for a file that is not there.
    EXPECT_EQ(peek.Out, "24000000\n6522912\n0\n");
    const Outcome plan = RunProgram(folder, {"--plan", mono});
    EXPECT_EQ(plan.ExitCode, 0);
    ASSERT_EQ(plan.Lines.size(), 1u);
    // The planned number may differ between machines, so only its lower bound is checked; stoi
    // throws if the line does not start with a number.
    EXPECT_GE(std::stoi(plan.Lines[0]), 1);
}

// One command line and the exit code it must give. An argument starting with @ names a file in the
// test's temporary folder, whose path is not known yet when the cases are listed.
struct UsageCase {
    std::string Name;
    std::vector<std::string> Arguments;
    int ExitCode;
    // GoogleTest finds this by argument-dependent lookup and prints the case name in its messages.
    friend void PrintTo(const UsageCase& value, std::ostream* out) { *out << value.Name; }
};

class MeasureDriverUsage : public ::testing::TestWithParam<UsageCase> {};

TEST_P(MeasureDriverUsage, ExitCode) {
    TempFolder folder;
    WriteStarFrame(folder.File("a.fits"), 1, 64, 48);
    WriteStarFrame(folder.File("b.fits"), 2, 64, 48);
    std::filesystem::create_directory(folder.File("empty"));
    std::vector<std::string> arguments;
    for (const auto& argument : GetParam().Arguments)
        arguments.push_back(argument.starts_with("@") ? folder.File(argument.substr(1)) : argument);
    const Outcome outcome = RunProgram(folder, arguments);
    EXPECT_EQ(outcome.ExitCode, GetParam().ExitCode) << outcome.Err;
    if (GetParam().ExitCode == MeasureDriver::ExitUsage) {
        EXPECT_NE(outcome.Err.find("usage:"), std::string::npos);
    }
    // The extra checks here and below are chosen by the start of the case name, so renaming a case
    // can silently drop its check. Requested help goes to standard output, unlike the usage text
    // after a mistake.
    if (GetParam().Name.starts_with("Help")) {
        EXPECT_TRUE(outcome.Out.starts_with("usage:")) << outcome.Out;
    }
    if (GetParam().Name.starts_with("WorkersBeyond")) {
        // The limit depends on the machine, so the expected text is built from the same function.
        // The value 99999999999, too large for a 32-bit int, must get this same message as 100000.
        EXPECT_NE(outcome.Err.find("--workers needs a whole number from 1 to " +
                                   std::to_string(MeasureDriver::MaxWorkers()) + " (4 x the "),
                  std::string::npos)
            << outcome.Err;
    }
    if (GetParam().Name.starts_with("Version")) {
        EXPECT_EQ(outcome.Out, MeasureDriver::VersionText());
        EXPECT_TRUE(outcome.Out.starts_with("vantorel-measure ")) << outcome.Out;
    }
}

// Help and version win over the unknown option after them. In PlaneOfADamagedFrame the input is
// the run's own stdout.txt, which the shell has created empty before the program starts; a plane
// that cannot be made ends with 1, whereas failed frames in a normal run still end with 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, MeasureDriverUsage,
    ::testing::Values(UsageCase{"Help", {"--help"}, 0}, UsageCase{"HelpBeforeOtherOptions", {"-h", "--fast"}, 0},
                      UsageCase{"NoPath", {}, 2}, UsageCase{"UnknownOption", {"--fast", "@a.fits"}, 2},
                      UsageCase{"WorkersZero", {"--workers", "0", "@a.fits"}, 2},
                      UsageCase{"WorkersBeyondAnInt", {"--workers", "99999999999", "@a.fits"}, 2},
                      UsageCase{"WorkersBeyondFourPerProcessor", {"--workers", "100000", "@a.fits"}, 2},
                      UsageCase{"VersionBeforeOtherOptions", {"--version", "--fast"}, 0},
                      UsageCase{"WorkersNotANumber", {"--workers=many", "@a.fits"}, 2},
                      UsageCase{"WorkersWithoutValue", {"@a.fits", "--workers"}, 2},
                      UsageCase{"PeekAndPlan", {"--peek", "--plan", "@a.fits"}, 2},
                      UsageCase{"PlaneOfTwoFrames", {"--plane", "@p.f32", "@a.fits", "@b.fits"}, 2},
                      UsageCase{"PlaneOfADamagedFrame", {"--plane", "@p.f32", "@stdout.txt"}, 1},
                      UsageCase{"FailedFramesStillRun", {"@missing.fits", "@a.fits"}, 0},
                      UsageCase{"WorkersEquals", {"--workers=3", "@a.fits", "@b.fits"}, 0},
                      UsageCase{"EmptyFolderRuns", {"-r", "@empty"}, 0}),
    [](const auto& info) { return info.param.Name; });

TEST(MeasureDriver, ListFolderPicksFrameFilesInSortedOrder) {
    TempFolder folder;
    const auto root = folder.Path();
    std::filesystem::create_directories(root / "Sub" / "Deeper");
    // The content is a single letter throughout, so names alone decide: endings match in either
    // case, while .fz, .bak and the pp_ name stay out.
    for (const char* name : {"b.fits", "A.FITS", "c.fit", "d.FTS", "e.fits.fz", "f.XISF", "g.fz", "h.txt", "i.fits.bak",
                             "pp_l.fits", "Sub/j.fits", "Sub/Deeper/k.fit"})
        WriteFile((root / name).string(), "x");
    std::filesystem::create_directory(root / "folder.fits"); // a folder with a frame-like name is no frame
    const std::string base = root.string() + "/";
    // Exactly what a scan lists: no .fz names, no processing products.
    EXPECT_EQ(
        MeasureDriver::ListFolder(root.string(), false),
        (std::vector<std::string>{base + "A.FITS", base + "b.fits", base + "c.fit", base + "d.FTS", base + "f.XISF"}));
    const auto all = MeasureDriver::ListFolder(root.string(), true);
    // The five above plus Sub/j.fits and Sub/Deeper/k.fit. Sorting is by byte, so capitals come
    // first.
    EXPECT_EQ(all.size(), 7u);
    EXPECT_TRUE(std::is_sorted(all.begin(), all.end()));
    EXPECT_NE(std::find(all.begin(), all.end(), base + "Sub/Deeper/k.fit"), all.end());
}

TEST(MeasureDriver, ASecondCacheRunIsServedFromTheCache) {
    Night night;
    TempHome home; // the cache lives in the local data folder under this home
    const Outcome first = RunProgram(night.Folder, {"--cache", "-r", "--header", night.Path});
    ASSERT_EQ(first.ExitCode, 0) << first.Err;
    // The cache starts empty under the new home, so this run measures every frame and fills it for
    // the second.
    EXPECT_NE(first.Err.find(", 0 from the cache"), std::string::npos) << first.Err;
    EXPECT_TRUE(std::filesystem::exists(home.DataFolder() / "scans.db"));
    const Outcome second = RunProgram(night.Folder, {"--cache", "-r", "--header", night.Path});
    ASSERT_EQ(second.ExitCode, 0) << second.Err;
    // Every frame but the damaged one (failures are not kept).
    EXPECT_NE(second.Err.find("7 frames, 1 failed, "), std::string::npos) << second.Err;
    EXPECT_NE(second.Err.find(", 6 from the cache"), std::string::npos) << second.Err;
    EXPECT_EQ(second.Out, first.Out);
    // Without --cache the lines must be identical and the summary must not mention the cache at
    // all.
    const Outcome uncached = RunProgram(night.Folder, {"-r", "--header", night.Path});
    EXPECT_EQ(uncached.Out, first.Out);
    EXPECT_EQ(uncached.Err.find("from the cache"), std::string::npos);
}

// A folder that cannot be listed has to throw, so that it is not mistaken for an empty one.
TEST(MeasureDriver, AnUnreadableFolderFailsTheListing) {
    EXPECT_THROW(MeasureDriver::ListFolder("/nonexistent-folder-of-frames", true), std::exception);
}

TEST(MeasureDriver, MeasureAllEmitsInOrderWhateverFinishesFirst) {
    Night night;
    std::vector<std::size_t> order;
    std::vector<bool> failures;
    // Called in this process to see the index and failure flag handed over with each line. Six
    // workers share six frames of unequal size, yet the indexes must arrive ascending, with the
    // failure at 3, the damaged file.
    MeasureDriver::MeasureAll(night.Expected, 6, true, false, [&](std::size_t index, const std::string&, bool failed) {
        order.push_back(index);
        failures.push_back(failed);
        return true;
    });
    EXPECT_EQ(order, (std::vector<std::size_t>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(failures, (std::vector<bool>{false, false, false, true, false, false}));
}

TEST(MeasureDriver, AWriteErrorOnTheResultsFailsTheRun) {
    Night night;
    const std::string err = night.Folder.File("stderr.txt");
    // /dev/full opens normally and then refuses every write with "No space left on device".
    // RunProgram cannot be used because it sends standard output to its own file.
    const std::string command = ShellQuote(VANTOREL_MEASURE_EXE) + " -r " + ShellQuote(night.Path) + " >/dev/full 2>" +
                                ShellQuote(err) + " </dev/null";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), MeasureDriver::ExitFailed);
    const std::string text = ReadText(err);
    EXPECT_NE(text.find("vantorel-measure: could not write the results: No space left on device"), std::string::npos)
        << text;
    // The text " failed, " occurs in the summary line, so its absence shows that the run ended
    // without one.
    EXPECT_EQ(text.find(" failed, "), std::string::npos) << "no summary after a failed write: " << text;
}

TEST(MeasureDriver, AWriteErrorInProcessStopsTheRunAndNamesTheReason) {
    Night night;
    std::ostringstream out;
    // The stream is broken before the run starts, so the very first result cannot be written. No
    // system error lies behind it, so only the start of the message is checked.
    out.setstate(std::ios::badbit);
    std::ostringstream err;
    EXPECT_EQ(MeasureDriver::Run({night.Path}, out, err, false), MeasureDriver::ExitFailed);
    EXPECT_TRUE(err.str().starts_with("vantorel-measure: could not write the results: ")) << err.str();
}

TEST(MeasureDriver, RawTakesTheRawFilesOfAFolder) {
    TempFolder folder;
    const std::string night = folder.File("night");
    std::filesystem::create_directory(night);
    WriteStarFrame(night + "/a.fits", 1, 64, 48);
    // Listed for its ending but unreadable as an image, so with --raw it must still give a line,
    // one that carries an error.
    WriteFile(night + "/b.dng", "not really a camera file");
    const Outcome without = RunProgram(folder, {night});
    EXPECT_EQ(PathsOf(without), (std::vector<std::string>{night + "/a.fits"}));
    const Outcome with = RunProgram(folder, {"--raw", night});
    EXPECT_EQ(PathsOf(with), (std::vector<std::string>{night + "/a.fits", night + "/b.dng"}));
    ASSERT_EQ(with.Lines.size(), 2u);
    EXPECT_NE(JsonField(with.Lines[1], "Error"), "null");
    EXPECT_FALSE(FrameFiles::IncludeRawFiles.load()) << "the switch is the run's only";
}

// Counts holds the finished frames first and the failed ones second; failed frames are among the
// finished.
struct ProgressCase {
    std::string Name;
    MeasureDriver::Counts Counts;
    std::size_t Total;
    double Seconds;
    std::string Expected;
    friend void PrintTo(const ProgressCase& value, std::ostream* out) { *out << value.Name; }
};

class MeasureDriverProgress : public ::testing::TestWithParam<ProgressCase> {};

TEST_P(MeasureDriverProgress, Text) {
    EXPECT_EQ(MeasureDriver::ProgressText(GetParam().Counts, GetParam().Total, GetParam().Seconds),
              GetParam().Expected);
}

// Midway: 12 frames in 4 s are 3.0 per second, and the remaining 28 take about 9 s. Hours: the
// rate prints as 0.0, yet the time left is 2 x 3700 s = 2:03:20, so it has to come from the
// unrounded rate. With nothing done or nothing left, no estimate is given.
INSTANTIATE_TEST_SUITE_P(
    Cases, MeasureDriverProgress,
    ::testing::Values(
        ProgressCase{"NothingDoneYet", {0, 0}, 40, 0.5, "0 of 40 frames, 0.0 frames/s, 0:00 elapsed, 0 failed"},
        ProgressCase{
            "Midway", {12, 1}, 40, 4.0, "12 of 40 frames, 3.0 frames/s, 0:04 elapsed, about 0:09 left, 1 failed"},
        ProgressCase{"Done", {40, 2}, 40, 65.0, "40 of 40 frames, 0.6 frames/s, 1:05 elapsed, 2 failed"},
        ProgressCase{
            "Hours", {1, 0}, 3, 3700.0, "1 of 3 frames, 0.0 frames/s, 1:01:40 elapsed, about 2:03:20 left, 0 failed"}),
    [](const auto& info) { return info.param.Name; });

// A real frame whose result holds negative zeros prints the same fresh and from the scan cache.
TEST(MeasureDriver, ARealFrameReadsTheSameFreshAndFromTheCache) {
    const std::string frames = VANTOREL_FRAMES_DIR;
    if (frames.empty())
        GTEST_SKIP() << "the sample frames folder was not found when configuring";
    const std::string frame = frames + "/fits/stellarsolver/randomsky.fits";
    TempFolder folder;
    TempHome home;
    const Outcome fresh = RunProgram(folder, {"--cache", "--header", frame});
    const Outcome cached = RunProgram(folder, {"--cache", "--header", frame});
    ASSERT_EQ(fresh.ExitCode, 0) << fresh.Err;
    EXPECT_NE(cached.Err.find(", 1 from the cache"), std::string::npos) << cached.Err;
    // Guards the premise: without a negative zero in the fresh line, the comparison below would no
    // longer show that the cache keeps the sign.
    EXPECT_NE(fresh.Out.find(":-0,"), std::string::npos) << "the frame no longer has a negative zero to check";
    EXPECT_EQ(cached.Out, fresh.Out);
}

} // namespace

namespace {

// Under an address-space limit (ulimit -v) the run fits its threads into what is left instead of aborting when
// the in-frame pool cannot start a thread: every frame gives its line and the run ends normally.
TEST(MeasureDriver, AnAddressSpaceLimitGivesEveryLineAndExitZero) {
#ifdef VANTOREL_SANITIZER_BUILD
    // The skip returns from the test at once; the rest is still compiled.
    GTEST_SKIP() << "the sanitizer's shadow memory does not fit under an address-space limit";
#endif
    TempFolder folder;
    std::vector<std::string> frames;
    for (int i = 0; i < 4; ++i) {
        frames.push_back(folder.File("light" + std::to_string(i) + ".fits"));
        WriteStarFrame(frames.back(), std::uint64_t(20 + i), 1500, 1000);
    }
    // The limit is in units of 1024 bytes, so about 390 MiB. It binds the shell that sets it and
    // the program started from it, not this test process.
    std::string command = "ulimit -v 400000; " + ShellQuote(VANTOREL_MEASURE_EXE);
    for (const auto& frame : frames)
        command += " " + ShellQuote(frame);
    const std::string out = folder.File("out.txt");
    const std::string err = folder.File("err.txt");
    command += " >" + ShellQuote(out) + " 2>" + ShellQuote(err) + " </dev/null";
    // The paths are already quoted for the inner shell, and quoting the whole command again
    // carries them through the outer one unchanged.
    const int status = std::system(("sh -c " + ShellQuote(command)).c_str());
    ASSERT_TRUE(WIFEXITED(status)) << ReadText(err);
    EXPECT_EQ(WEXITSTATUS(status), 0) << ReadText(err);
    const std::string text = ReadText(out);
    // Each result line ends with a newline, so four newlines mean that no frame was lost under the
    // limit.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4) << ReadText(err);
    EXPECT_NE(ReadText(err).find("4 frames, 0 failed"), std::string::npos) << ReadText(err);
}

} // namespace
