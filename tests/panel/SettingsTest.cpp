// The settings file beside the executable: read at start, written at each
// close.
#include <sys/stat.h>

#include <functional>
#include <system_error>

#include <vcl/SysUtils.h>

#include "PanelFixture.h"

namespace {

// Takes the write permission away from a file (on Windows: its read-only
// attribute); whether that worked.
::testing::AssertionResult MakeReadOnly(const std::filesystem::path &Path)
{
    using std::filesystem::perms;
    // The error_code overload reports a refusal through ec instead of throwing, so the caller gets
    // a failed AssertionResult with the path and the reason.
    std::error_code ec;
    // The mode is replaced, not adjusted: only the three read bits remain, so the owner loses
    // write access along with everyone else.
    std::filesystem::permissions(Path, perms::owner_read | perms::group_read | perms::others_read,
                                 ec);
    if (ec)
        return ::testing::AssertionFailure() << Path << ": " << ec.message();
    return ::testing::AssertionSuccess();
}

// Start writes the file before creating the window, because the window reads its settings while it
// is created; CloseAndRead closes and returns what that close wrote.
class SettingsTest : public PanelTest {
protected:
    void Start(const std::string &File)
    {
        WriteFile(IniPath(), File);
        CreateWindow();
    }
    std::string CloseAndRead()
    {
        // The title-bar close saves only committed values; tests that need a typed number saved
        // use CloseByExit instead.
        CloseByTitleBar();
        return ReadFile(IniPath());
    }
};

TEST_F(SettingsTest, FileLiesBesideTheExecutable)
{
    // IniPath, used by every test below, must be the executable's name with its extension changed
    // to .ini.
    EXPECT_EQ(ChangeFileExt(Application->ExeName, ".ini"), IniPath().string());
}

TEST_F(SettingsTest, NoFileKeepsTheDesignAndTheFirstCloseWritesTheSample)
{
    CreateWindow();
    // With no file the window keeps its designed values: position 398, 415, channel index 0 and
    // step index 7.
    EXPECT_EQ(form->Left.Get(), 398);
    EXPECT_EQ(form->Top.Get(), 415);
    EXPECT_EQ(form->cbChan->ItemIndex.Get(), 0);
    EXPECT_EQ(form->cbStepMode->ItemIndex.Get(), 7);
    EXPECT_EQ(form->feHold->Value.Get(), 10.0);
    EXPECT_EQ(form->feSpeed->Value.Get(), 100.0);
    EXPECT_EQ(form->fePos4->Value.Get(), -18000.0);
    // Starting creates no file; the first close writes one that holds exactly SampleSettings.
    EXPECT_FALSE(std::filesystem::exists(IniPath()));
    EXPECT_EQ(CloseAndRead(), SampleSettings);
    EXPECT_TRUE(boxes.empty());
}

TEST_F(SettingsTest, EveryKeyIsReadIntoItsControl)
{
    // One key for every control, in all five sections, each with a value that differs from its
    // default.
    Start("[General]\r\nLeft=120\r\nTop=80\r\n"
          "[Settings]\r\nChannel=3\r\nStep=2\r\n"
          "[Current]\r\nHold=12.5\r\nAcc=33\r\nPower=66.25\r\n"
          "[Speed]\r\nSpeed1=2500\r\n"
          "[Position]\r\nPos1=1\r\nPos2=-2\r\nPos3=300000\r\nPos4=-999999999\r\n");
    EXPECT_EQ(form->Left.Get(), 120);
    EXPECT_EQ(form->Top.Get(), 80);
    EXPECT_EQ(form->cbChan->Text.Get(), "ALL");
    EXPECT_EQ(form->cbStepMode->Text.Get(), "1/4");
    EXPECT_EQ(form->feHold->Value.Get(), 12.5);
    EXPECT_EQ(form->feAcc->Value.Get(), 33.0);
    EXPECT_EQ(form->fePower->Value.Get(), 66.25);
    // Text rounds 66.25 to one decimal while Value keeps it, and the file saved below holds 66.25.
    EXPECT_EQ(form->fePower->Text.Get(), "66.3");  // shown with one decimal, kept whole
    EXPECT_EQ(form->feSpeed->Value.Get(), 2500.0);
    EXPECT_EQ(form->fePos1->Value.Get(), 1.0);
    EXPECT_EQ(form->fePos2->Value.Get(), -2.0);
    EXPECT_EQ(form->fePos3->Value.Get(), 300000.0);
    EXPECT_EQ(form->fePos4->Value.Get(), -999999999.0);
    // Loading a new speed sends nothing: no run is recorded at start.
    EXPECT_TRUE(calls.empty());
    // Sections and keys come back in the file's order, each section followed by a blank line;
    // whole numbers lose their decimals, as in Acc=33.
    EXPECT_EQ(CloseAndRead(),
              "[General]\r\nLeft=120\r\nTop=80\r\n\r\n"
              "[Settings]\r\nChannel=3\r\nStep=2\r\n\r\n"
              "[Current]\r\nHold=12.5\r\nAcc=33\r\nPower=66.25\r\n\r\n"
              "[Speed]\r\nSpeed1=2500\r\n\r\n"
              "[Position]\r\nPos1=1\r\nPos2=-2\r\nPos3=300000\r\nPos4=-999999999\r\n\r\n");
}

TEST_F(SettingsTest, PartialFileKeepsDefaultsAndTheSaveCompletesIt)
{
    Start("[Current]\r\nHold=20\r\n[Position]\r\nPos2=123\r\n");
    EXPECT_EQ(form->feHold->Value.Get(), 20.0);
    EXPECT_EQ(form->feAcc->Value.Get(), 40.0);
    EXPECT_EQ(form->fePos2->Value.Get(), 123.0);
    EXPECT_EQ(form->fePos1->Value.Get(), -500.0);
    // Keys present keep their place and missing ones are appended within their section, so Pos2
    // precedes Pos1; sections absent from the file follow in the order General, Settings, Current,
    // Speed, Position.
    EXPECT_EQ(CloseAndRead(),
              "[Current]\r\nHold=20\r\nAcc=40\r\nPower=25\r\n\r\n"
              "[Position]\r\nPos2=123\r\nPos1=-500\r\nPos3=-10000\r\nPos4=-18000\r\n\r\n"
              "[General]\r\nLeft=398\r\nTop=415\r\n\r\n"
              "[Settings]\r\nChannel=0\r\nStep=7\r\n\r\n"
              "[Speed]\r\nSpeed1=100\r\n\r\n");
}

// One row of the parameterised load test: the file's text and the value each control must show
// after the window has read it.
struct LoadCase {
    const char *name;
    const char *file;
    // Expected after loading: Left, Top, Channel, Step, Hold, Acc, Power, Speed1.
    int left, top, channel, step;
    double hold, acc, power, speed;
};

// Its name in failure messages and test lists, instead of its bytes.
void PrintTo(const LoadCase &c, std::ostream *os)
{
    *os << c.name;
}

class SettingsLoadTest : public SettingsTest, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(SettingsLoadTest, LoadsOrFallsBack)
{
    const LoadCase &c = GetParam();
    Start(c.file);
    EXPECT_EQ(form->Left.Get(), c.left);
    EXPECT_EQ(form->Top.Get(), c.top);
    EXPECT_EQ(form->cbChan->ItemIndex.Get(), c.channel);
    EXPECT_EQ(form->cbStepMode->ItemIndex.Get(), c.step);
    EXPECT_EQ(form->feHold->Value.Get(), c.hold);
    EXPECT_EQ(form->feAcc->Value.Get(), c.acc);
    EXPECT_EQ(form->fePower->Value.Get(), c.power);
    EXPECT_EQ(form->feSpeed->Value.Get(), c.speed);
    // A value that fails to convert is dropped without a message box, whatever else the row
    // checks.
    EXPECT_TRUE(boxes.empty()) << "no message for a value that does not convert";
}

// Worked rows: Hold=150 is clamped to 100, Acc=-3 to 0 and Speed1=20000 to 15625; abc, empty
// values, 1.5, 12q, 12,5 and 1e keep the defaults; 99999999999 keeps the default instead of
// wrapping; 0x10, $20, x2 and 0X3 read as 16, 32, 2 and 3; index 9 or -4 leaves ItemIndex -1;
// names match without case; ;Top=1 and junk are skipped while blanks around brackets, keys and
// values are trimmed; 2.5e1 reads as 25; a bare LF ends a line too.
INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsLoadTest,
    ::testing::Values(
        LoadCase{"OutOfRangeIsClamped",
                 "[Current]\r\nHold=150\r\nAcc=-3\r\n[Speed]\r\nSpeed1=20000\r\n", 398, 415, 0, 7,
                 100, 0, 25, 15625},
        LoadCase{"MalformedAndEmptyKeepDefaults",
                 "[General]\r\nLeft=abc\r\nTop=\r\n[Settings]\r\nChannel=1.5\r\nStep=12q\r\n"
                 "[Current]\r\nHold=abc\r\nAcc=\r\nPower=12,5\r\n[Speed]\r\nSpeed1=1e\r\n",
                 398, 415, 0, 7, 10, 40, 25, 100},
        LoadCase{"BeyondThirtyTwoBitsKeepsDefault",
                 "[General]\r\nLeft=99999999999\r\nTop=-2147483649\r\n", 398, 415, 0, 7, 10, 40, 25,
                 100},
        LoadCase{"HexadecimalIntegers",
                 "[General]\r\nLeft=0x10\r\nTop=$20\r\n[Settings]\r\nChannel=x2\r\nStep=0X3\r\n",
                 16, 32, 2, 3, 10, 40, 25, 100},
        LoadCase{"IndexOutsideTheListLeavesNoSelection", "[Settings]\r\nChannel=9\r\nStep=-4\r\n",
                 398, 415, -1, -1, 10, 40, 25, 100},
        LoadCase{"NamesMatchWithoutCase", "[general]\r\nLEFT=123\r\n[CURRENT]\r\nhold=7\r\n", 123,
                 415, 0, 7, 7, 40, 25, 100},
        LoadCase{
            "BlanksCommentsAndStrayLines",
            "Left=5\r\n; a comment\r\n\r\n  [ General ]  \r\n  Left = 44 \r\n;Top=1\r\njunk\r\n",
            44, 415, 0, 7, 10, 40, 25, 100},
        LoadCase{"ExponentAndSpaces", "[Current]\r\nHold= 2.5e1 \r\n[Speed]\r\nSpeed1=1E3\r\n", 398,
                 415, 0, 7, 25, 40, 25, 1000},
        LoadCase{"LfLineEnds", "[General]\nLeft=77\n[Current]\nPower=50\n", 77, 415, 0, 7, 10, 40,
                 50, 100}),
    [](const auto &p) { return std::string(p.param.name); });

TEST_F(SettingsTest, ChannelNineIsSavedBackAsMinusOne)
{
    Start("[Settings]\r\nChannel=9\r\n");
    // Index 9 lies outside the channel list, so the combo shows no text.
    EXPECT_EQ(form->cbChan->Text.Get(), "");
    const std::string saved = CloseAndRead();
    // The save writes the combo's index, -1, not the 9 that was read.
    EXPECT_NE(saved.find("[Settings]\r\nChannel=-1\r\nStep=7\r\n"), std::string::npos) << saved;
}

TEST_F(SettingsTest, HexadecimalLeftPlacesTheWindow)
{
    Start("[General]\r\nLeft=0x10\r\n");
    EXPECT_EQ(form->Left.Get(), 16);
    const std::string saved = CloseAndRead();
    // Read as hexadecimal, saved in decimal.
    EXPECT_NE(saved.find("Left=16\r\n"), std::string::npos) << saved;
}

TEST_F(SettingsTest, OtherSectionsAndKeysSurviveWhileCommentsAndBlanksGo)
{
    Start("; written by hand\r\n"
          "[Other]\r\nfoo=bar\r\n\r\n"
          "[general]\r\nExtra=1\r\nLEFT=10\r\nnot a key\r\n"
          "; trailing comment\r\n");
    EXPECT_EQ(form->Left.Get(), 10);
    const std::string saved = CloseAndRead();
    // Foreign sections and keys, even the line without '=', survive in place while comments and
    // blank lines go; the header keeps the file's spelling [general], the key is rewritten as
    // Left, and the missing Top is appended in that section.
    EXPECT_EQ(saved, "[Other]\r\nfoo=bar\r\n\r\n"
                     "[general]\r\nExtra=1\r\nLeft=10\r\nnot a key\r\nTop=415\r\n\r\n"
                     "[Settings]\r\nChannel=0\r\nStep=7\r\n\r\n"
                     "[Current]\r\nHold=10\r\nAcc=40\r\nPower=25\r\n\r\n"
                     "[Speed]\r\nSpeed1=100\r\n\r\n"
                     "[Position]\r\nPos1=-500\r\nPos2=-5000\r\nPos3=-10000\r\nPos4=-18000\r\n\r\n");
}

TEST_F(SettingsTest, MovedWindowAndChangedValuesAreSaved)
{
    CreateWindow();
    // Setting Left and Top directly stands in for a move; the close saves the new values.
    form->Left = 50;
    form->Top = 60;
    Choose(form->cbChan, 2);
    Choose(form->cbStepMode, 8);
    TypeInto(form->feHold, "12.5");
    // Enter commits the typed Hold and Tab below commits Pos3; both committed values reach the
    // file.
    PressEnter(form->feHold);
    TypeInto(form->fePos3, "4242");
    PressTab(form->fePos3);
    const std::string saved = CloseAndRead();
    EXPECT_EQ(saved, "[General]\r\nLeft=50\r\nTop=60\r\n\r\n"
                     "[Settings]\r\nChannel=2\r\nStep=8\r\n\r\n"
                     "[Current]\r\nHold=12.5\r\nAcc=40\r\nPower=25\r\n\r\n"
                     "[Speed]\r\nSpeed1=100\r\n\r\n"
                     "[Position]\r\nPos1=-500\r\nPos2=-5000\r\nPos3=4242\r\nPos4=-18000\r\n\r\n");
}

TEST_F(SettingsTest, TitleBarCloseSavesOnlyTheCommittedNumber)
{
    CreateWindow();
    TypeInto(form->feHold, "55");
    const std::string saved = CloseAndRead();
    // Typing without Enter or Tab leaves Value as it was, so the title-bar close saves the old 10.
    EXPECT_NE(saved.find("Hold=10\r\n"), std::string::npos) << saved;
}

TEST_F(SettingsTest, ExitCommitsTheTypedNumberFirst)
{
    CreateWindow();
    TypeInto(form->feHold, "55");
    // Exit commits the edit's text before the save, so 55 reaches the file.
    CloseByExit();
    const std::string saved = ReadFile(IniPath());
    EXPECT_NE(saved.find("Hold=55\r\n"), std::string::npos) << saved;
}

TEST_F(SettingsTest, SettingsSurviveANewWindow)
{
    CreateWindow();
    Choose(form->cbChan, 1);
    form->feSpeed->Value = 321.5;
    form->fePos1->Value = -77;
    CloseByExit();
    // The second window reads the file the first one wrote; values set through Value rather than
    // typing were saved as well.
    DestroyWindow();
    CreateWindow();
    EXPECT_EQ(form->cbChan->Text.Get(), "CHAN 2");
    EXPECT_EQ(form->feSpeed->Value.Get(), 321.5);
    EXPECT_EQ(form->fePos1->Value.Get(), -77.0);
}

TEST_F(SettingsTest, ReadOnlyFileShowsOneErrorBoxAndTheCloseGoesOn)
{
    WriteFile(IniPath(), SampleSettings);
    ASSERT_TRUE(MakeReadOnly(IniPath()));
    CreateWindow();
    // The fake device open succeeds, so the click on Button1 leaves a device open and the close
    // has shut-down calls to send.
    fakeqdx::SetOpenResult(true);
    Click(form->Button1);
    form->feHold->Value = 50;
    // Clearing here leaves only the calls the close makes for the comparison below.
    calls.clear();
    CloseByExit();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Type, mtError);
    EXPECT_EQ(boxes[0].Caption, "Error");
    EXPECT_EQ(boxes[0].Buttons, TMsgDlgButtons() << mbOK);
    // The box names the settings path even though the file exists: its permission, not its
    // absence, blocks the write.
    EXPECT_EQ(boxes[0].Text, "Cannot create file " + IniPath().string());
    // The shut-down went on, and the file is as it was.
    EXPECT_TRUE(Same(calls, {fakeqdx::Set(7, 0, 0xA8, 0), fakeqdx::Named("CloseDevice")}));
    EXPECT_FALSE(WindowShown(form));
    // The failed save did not truncate the file.
    EXPECT_EQ(ReadFile(IniPath()), SampleSettings);
}

TEST_F(SettingsTest, UnreadableFileAtStartIsReportedAndThePanelStillWorks)
{
    // A folder where the file should be: it exists but cannot be read.
    std::filesystem::create_directory(IniPath());
    CreateWindow();
    // One box for the unreadable file, then the window shows with the designed defaults.
    EXPECT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(WindowShown(form));
    EXPECT_EQ(form->feHold->Value.Get(), 10.0);
    // The channel mask is set all the same: commands reach channel 1.
    calls.clear();
    Click(form->btGetVcc);
    EXPECT_TRUE(Same(calls, {fakeqdx::Get(1, 5, 0x32, 0)}));
}

TEST_F(SettingsTest, UnreadableFileAtCloseIsReportedAndTheCloseGoesOn)
{
    CreateWindow();
    fakeqdx::SetOpenResult(true);
    Click(form->Button1);
    // The folder appears only after the window has started, so the start found no file and
    // reported nothing, and only the save at close meets the folder.
    std::filesystem::create_directory(IniPath());
    calls.clear();
    CloseByExit();
    EXPECT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Type, mtError);
    EXPECT_TRUE(Same(calls, {fakeqdx::Set(7, 0, 0xA8, 0), fakeqdx::Named("CloseDevice")}));
    EXPECT_FALSE(WindowShown(form));
}

// ---- files that are not read -------------------------------------------------

// A settings file of Size bytes: the given keys, then comment lines.
std::string PaddedSettings(const std::string &Keys, size_t Size)
{
    // Builds exactly Size bytes: 80-byte comment lines (';', 77 x's, CR LF) while more than 80
    // bytes remain, then one last line that fills the rest.
    std::string text = Keys;
    while (text.size() + 80 < Size)
        text += ";" + std::string(77, 'x') + "\r\n";
    // Worked number: keys of 21 bytes and a Size of 1048576 leave 1048555 bytes; 13106 full lines
    // leave 75, so the last line is ';', 72 y's and CR LF.
    text += ";" + std::string(Size - text.size() - 3, 'y') + "\r\n";
    return text;
}

TEST_F(SettingsTest, FileOfExactlyOneMebibyteIsRead)
{
    const std::string text = PaddedSettings("[General]\r\nLeft=120\r\n", 1024 * 1024);
    // The file must sit exactly at the limit, so its size is checked before use.
    ASSERT_EQ(text.size(), 1024u * 1024u);
    Start(text);
    // The 1 MiB limit is inclusive: this file is read without a box.
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(form->Left.Get(), 120);
}

TEST_F(SettingsTest, OversizedFileIsNotReadAndIsKeptAsideAtTheFirstSave)
{
    const std::string text =
        PaddedSettings("[General]\r\nLeft=120\r\n[Current]\r\nHold=55\r\n", 1024 * 1024 + 1);
    // One byte over the limit: nothing of the file is read, not even the Left=120 at its start.
    Start(text);
    // Defaults, and one box that says why.
    EXPECT_EQ(form->Left.Get(), 398);
    EXPECT_EQ(form->feHold->Value.Get(), 10.0);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Type, mtError);
    EXPECT_EQ(boxes[0].Buttons, TMsgDlgButtons() << mbOK);
    EXPECT_EQ(boxes[0].Text, "The settings file " + IniPath().string() +
                                 " is larger than 1 MiB and was not read; the defaults are used. "
                                 "The next save keeps it as " +
                                 IniPath().string() + ".oversized.");
    EXPECT_EQ(ReadFile(IniPath()), text);  // nothing happens to it before the save
    // The save first moves the oversized file aside to .oversized, then writes the sample in its
    // place.
    EXPECT_EQ(CloseAndRead(), SampleSettings);
    // The save adds no second box.
    EXPECT_EQ(boxes.size(), 1u);
    EXPECT_EQ(ReadFile(IniPath().string() + ".oversized"), text);
}

TEST_F(SettingsTest, AnEarlierAsideFileIsNeverReplaced)
{
    WriteFile(IniPath().string() + ".oversized", "first");
    const std::string text = PaddedSettings("", 2 * 1024 * 1024);
    Start(text);
    ASSERT_EQ(boxes.size(), 1u);
    // Because .oversized already exists, the aside name becomes .oversized.1, which the message at
    // start already gives; the full stop after it ends the sentence.
    EXPECT_NE(boxes[0].Text.find(IniPath().string() + ".oversized.1."), std::string::npos)
        << boxes[0].Text;
    EXPECT_EQ(CloseAndRead(), SampleSettings);
    // The earlier aside file is left untouched.
    EXPECT_EQ(ReadFile(IniPath().string() + ".oversized"), "first");
    EXPECT_EQ(ReadFile(IniPath().string() + ".oversized.1"), text);
}

#ifndef _WIN32
// (Windows has no FIFOs in the file system.)
TEST_F(SettingsTest, FifoIsNotReadAndTheWindowStillAppears)
{
    // Reading a FIFO with no writer would block the start for ever.
    ASSERT_EQ(mkfifo(IniPath().c_str(), 0644), 0);
    // CreateWindow returns, so the start did not wait on the FIFO; one box reports it instead.
    CreateWindow();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].Text.find("is not a regular file"), std::string::npos) << boxes[0].Text;
    EXPECT_TRUE(WindowShown(form));
    // The save treats the FIFO like an oversized file: it is moved to .oversized and a regular
    // file holding the sample takes its place.
    EXPECT_EQ(CloseAndRead(), SampleSettings);
    struct stat st;
    ASSERT_EQ(stat((IniPath().string() + ".oversized").c_str(), &st), 0);
    // stat confirms that the entry moved aside is still the FIFO.
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}
#endif

// ---- a settings file that is a symbolic link ---------------------------------------
#ifndef _WIN32
// (Not on Windows: the MinGW runtime makes no symbolic links, and Windows
// grants them only with a privilege.)

TEST_F(SettingsTest, LinkIsWrittenThroughToItsTarget)
{
    // The settings path is a link to a file in another folder; the window reads through it.
    const auto target = dir.Path() / "dotfiles" / "quodrix.ini";
    std::filesystem::create_directories(target.parent_path());
    WriteFile(target, "[General]\r\nLeft=120\r\n");
    std::filesystem::create_symlink(target, IniPath());
    CreateWindow();
    EXPECT_EQ(form->Left.Get(), 120);
    form->feHold->Value = 12.5;
    CloseByExit();
    // The save writes into the target and leaves the link in place, still pointing at the same
    // target.
    EXPECT_TRUE(std::filesystem::is_symlink(IniPath()));
    EXPECT_EQ(std::filesystem::read_symlink(IniPath()), target);
    EXPECT_NE(ReadFile(target).find("Hold=12.5\r\n"), std::string::npos);
}

// A save through a link that fails leaves the link and its target as they
// were, and says so once.
struct FailedLinkSave {
    const char *name;
    // Whether the target file is written before the link is made; when false the link dangles.
    bool targetExists;
    // Runs after the window is created and before the close, to make the save through the link
    // fail.
    std::function<void(const std::filesystem::path &Target)> breakIt;
};

// Its name in failure messages and test lists, instead of its bytes.
void PrintTo(const FailedLinkSave &c, std::ostream *os)
{
    *os << c.name;
}

class LinkSaveTest : public SettingsTest, public ::testing::WithParamInterface<FailedLinkSave> {};

TEST_P(LinkSaveTest, FailedSaveTruncatesNeitherLinkNorTarget)
{
    const FailedLinkSave &c = GetParam();
    const auto target = dir.Path() / "dotfiles" / "quodrix.ini";
    const std::string before = "[General]\r\nLeft=120\r\n";
    if (c.targetExists) {
        std::filesystem::create_directories(target.parent_path());
        WriteFile(target, before);
    }
    std::filesystem::create_symlink(target, IniPath());
    CreateWindow();
    // Broken only now, so the read at start is unaffected.
    c.breakIt(target);
    form->feHold->Value = 12.5;
    CloseByExit();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Text, "Cannot create file " + IniPath().string());
    EXPECT_TRUE(std::filesystem::is_symlink(IniPath()));
    EXPECT_EQ(std::filesystem::read_symlink(IniPath()), target);
    if (c.targetExists) {
        // The target keeps its old text: the failed save did not truncate it.
        EXPECT_EQ(ReadFile(target), before);
        // No temporary file is left behind either.
        size_t files = 0;
        // Counts every entry in the target's folder; the target itself is the one entry expected.
        for (const auto &e : std::filesystem::directory_iterator(target.parent_path())) {
            (void)e;
            ++files;
        }
        EXPECT_EQ(files, 1u);
    } else {
        // The failed save did not create the target either.
        EXPECT_FALSE(std::filesystem::exists(target));
    }
    EXPECT_FALSE(WindowShown(form));
}

// ReadOnlyTarget makes the existing target unwritable; TargetFolderMissing breaks nothing, since
// with no target written the link dangles into a folder that does not exist.
INSTANTIATE_TEST_SUITE_P(Cases, LinkSaveTest,
                         ::testing::Values(FailedLinkSave{"ReadOnlyTarget", true,
                                                          [](const std::filesystem::path &Target) {
                                                              ASSERT_TRUE(MakeReadOnly(Target));
                                                          }},
                                           FailedLinkSave{"TargetFolderMissing", false,
                                                          [](const std::filesystem::path &) {}}),
                         [](const ::testing::TestParamInfo<FailedLinkSave> &i) {
                             return std::string(i.param.name);
                         });

#endif

// ---- a locale whose decimal separator is a comma (own CTest entry) ----------

class CommaLocale : public SettingsTest {
protected:
    void SetUp() override
    {
        // FormatSettings.DecimalSeparator follows the process locale, which this test's CTest
        // entry sets; the skip happens before the fixture's own SetUp runs.
        if (FormatSettings.DecimalSeparator != ',')
            GTEST_SKIP() << "runs under a comma locale (LC_ALL=de_DE.UTF-8)";
        SettingsTest::SetUp();
    }
};

TEST_F(CommaLocale, DecimalsAreReadAndWrittenWithTheComma)
{
    Start("[Current]\r\nHold=12,5\r\nAcc=33.5\r\nPower=30\r\n");
    EXPECT_EQ(form->feHold->Value.Get(), 12.5);
    EXPECT_EQ(form->feHold->Text.Get(), "12,5");
    EXPECT_EQ(form->feAcc->Value.Get(), 40.0);  // a full stop does not convert here
    EXPECT_EQ(form->fePower->Value.Get(), 30.0);
    form->feSpeed->Value = 99.25;
    const std::string saved = CloseAndRead();
    // Saved decimals use the comma too, while whole numbers carry no separator: Hold=12,5, Acc=40,
    // Power=30.
    EXPECT_NE(saved.find("Hold=12,5\r\nAcc=40\r\nPower=30\r\n"), std::string::npos) << saved;
    EXPECT_NE(saved.find("Speed1=99,25\r\n"), std::string::npos) << saved;
}

TEST_F(CommaLocale, TypedNumbersUseTheComma)
{
    CreateWindow();
    // Typed text is parsed with the locale's comma, and Text shows the value back the same way.
    TypeInto(form->feSpeed, "250,5");
    PressEnter(form->feSpeed);
    EXPECT_EQ(form->feSpeed->Value.Get(), 250.5);
    EXPECT_EQ(form->feSpeed->Text.Get(), "250,5");
}

}  // namespace
