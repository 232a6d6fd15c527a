// TMemIniFile: reading and writing rules, and the crash-safe replace.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <climits>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include "vcl/IniFiles.h"

namespace fs = std::filesystem;

// The separator the layer's full names use.
#ifdef _WIN32
const char *const kSep = "\\";
#else
const char *const kSep = "/";
#endif

namespace {

// Each test gets its own empty folder under the temporary folder, with the full stop as decimal
// separator. TearDown undoes both, so no test sees files or settings left by another.
class IniFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The settings are saved before any change so TearDown can restore them. Tests that switch
        // the separator to a comma then cannot affect later tests.
        saved_ = FormatSettings;
        FormatSettings.DecimalSeparator = '.';
        std::random_device random;
        fs::path dir;
        // create_directory returns false when the folder already exists, so the loop draws new
        // random numbers until it gets a name no other run holds.
        do
            dir = fs::temp_directory_path() / ("vcl-ini-" + std::to_string(random()));
        while (!fs::create_directory(dir));
        dir_ = dir.string();
        // The name is built with kSep so it matches, byte for byte, the full names that error
        // messages are compared against below.
        file_ = dir_ + kSep + "quodrix.ini";
    }
    void TearDown() override
    {
        FormatSettings = saved_;
        std::error_code ec;
        // Owner rights are added back to the folder before removal, so remove_all can delete what
        // a test made read-only. The error_code overloads keep TearDown from throwing when
        // something is already gone.
        fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(dir_, ec);
    }
    void Write(const String &path, const String &text)
    {
        // Binary mode writes the text's \r and \n bytes unchanged. The stream is a temporary, so
        // the file is closed and complete at the end of this statement.
        std::ofstream(path, std::ios::binary) << text;
    }
    static String Read(const String &path)
    {
        std::ifstream in(path, std::ios::binary);
        // Reads the whole file in binary mode with no line-ending translation, so tests compare
        // the exact bytes on disk.
        return String(std::istreambuf_iterator<char>(in), {});
    }
    std::vector<String> DirEntries() const
    {
        std::vector<String> names;
        for (const auto &e : fs::directory_iterator(dir_))
            names.push_back(e.path().filename().string());
        // Sorted so the comparison with an expected list does not depend on the order
        // directory_iterator returns entries in.
        std::sort(names.begin(), names.end());
        return names;
    }
    // The panel's twelve keys with the values of a window that was not changed.
    static void WriteDefaults(TMemIniFile &ini)
    {
        ini.WriteInteger("General", "Left", 398);
        ini.WriteInteger("General", "Top", 415);
        ini.WriteInteger("Settings", "Channel", 0);
        ini.WriteInteger("Settings", "Step", 7);
        ini.WriteFloat("Current", "Hold", 10);
        ini.WriteFloat("Current", "Acc", 40);
        ini.WriteFloat("Current", "Power", 25);
        ini.WriteFloat("Speed", "Speed1", 100);
        ini.WriteFloat("Position", "Pos1", -500);
        ini.WriteFloat("Position", "Pos2", -5000);
        ini.WriteFloat("Position", "Pos3", -10000);
        ini.WriteFloat("Position", "Pos4", -18000);
    }

    TFormatSettings saved_;
    String dir_, file_;
};

TEST_F(IniFile, FirstSaveWritesTheSampleByteForByte)
{
    TMemIniFile ini(file_);
    // Opening a name that does not exist does not throw; the object starts empty.
    EXPECT_TRUE(ini.ReadSections().empty()) << "a missing file gives no sections";
    WriteDefaults(ini);
    ini.UpdateFile();
    // The expected bytes show the written form. Sections and keys appear in first-write order,
    // every line ends in CRLF, and each section ends with a blank line. Whole floats such as 10
    // are written without a decimal part.
    EXPECT_EQ(Read(file_),
              "[General]\r\nLeft=398\r\nTop=415\r\n\r\n"
              "[Settings]\r\nChannel=0\r\nStep=7\r\n\r\n"
              "[Current]\r\nHold=10\r\nAcc=40\r\nPower=25\r\n\r\n"
              "[Speed]\r\nSpeed1=100\r\n\r\n"
              "[Position]\r\nPos1=-500\r\nPos2=-5000\r\nPos3=-10000\r\nPos4=-18000\r\n\r\n");
    // Only the settings file is left in the folder; any file used while saving is gone.
    EXPECT_EQ(DirEntries(), std::vector<String>{"quodrix.ini"}) << "no temporary file stays";
}

TEST_F(IniFile, ReadingDropsCommentsBlanksAndLinesBeforeTheFirstSection)
{
    // The input mixes LF, CRLF and a bare CR, which ends the Top line right before [Other].
    Write(file_, "stray=1\n"
                 "; a comment\n"
                 "\n"
                 "  [ General ]  \r\n"
                 "  Left = 12  \n"
                 "\t; indented comment\n"
                 "just text\n"
                 "Top==5\r"
                 "[Other]\r\n"
                 "Key=a=b\r\n"
                 "  \r\n");
    TMemIniFile ini(file_);
    // Blanks around the section name, the key and the value are trimmed, so "  Left = 12  " reads
    // as 12.
    EXPECT_EQ(ini.ReadInteger("General", "Left", -1), 12);
    // Only the first '=' splits a line, so the key is Top and the value is "=5".
    EXPECT_EQ(ini.ReadString("General", "Top", "?"), "=5");
    EXPECT_EQ(ini.ReadString("Other", "Key", "?"), "a=b");
    // "stray=1" comes before any section header, so it is dropped rather than joined to General.
    EXPECT_EQ(ini.ReadString("General", "stray", "none"), "none");
    // GetText drops comments and blank lines and keeps "just text" as a raw line. It rewrites key
    // lines trimmed and ends every line with CRLF.
    EXPECT_EQ(ini.GetText(), "[General]\r\nLeft=12\r\njust text\r\nTop==5\r\n\r\n"
                             "[Other]\r\nKey=a=b\r\n\r\n");
}

TEST_F(IniFile, NamesCompareWithoutCaseAndTheWriterSetsTheKeyCase)
{
    Write(file_, "[general]\r\nLEFT=0x10\r\nfoo=bar\r\n");
    TMemIniFile ini(file_);
    // Section and key match without regard to case, and the 0x prefix is read as hex: 0x10 gives
    // 16.
    EXPECT_EQ(ini.ReadInteger("General", "Left", 398), 16);
    EXPECT_TRUE(ini.ValueExists("GENERAL", "left"));
    ini.WriteInteger("General", "Left", 398);
    ini.WriteInteger("General", "Top", 415);
    // The written key takes the writer's spelling, so LEFT becomes Left in place, while the header
    // keeps "[general]". A new key goes to the end of its section.
    EXPECT_EQ(ini.GetText(), "[general]\r\nLeft=398\r\nfoo=bar\r\nTop=415\r\n\r\n");
}

TEST_F(IniFile, PartialFileKeepsUnknownContentAndAppendsTheRest)
{
    Write(file_, "[Extra]\r\nX=1\r\n\r\n"
                 "[Current]\r\nPower=30\r\nNote=keep\r\n\r\n"
                 "[Position]\r\nPos3=-1\r\n");
    TMemIniFile ini(file_);
    EXPECT_EQ(ini.ReadFloat("Current", "Power", 25), 30);
    EXPECT_EQ(ini.ReadFloat("Current", "Hold", 10), 10) << "a missing key gives the default";
    WriteDefaults(ini);
    ini.UpdateFile();
    // Sections already in the file stay in file order, and known keys keep their place with the
    // new value (Power, Pos3). New keys are appended to their section, and new sections follow in
    // write order. Unknown content such as Extra and Note survives.
    EXPECT_EQ(Read(file_),
              "[Extra]\r\nX=1\r\n\r\n"
              "[Current]\r\nPower=25\r\nNote=keep\r\nHold=10\r\nAcc=40\r\n\r\n"
              "[Position]\r\nPos3=-10000\r\nPos1=-500\r\nPos2=-5000\r\nPos4=-18000\r\n\r\n"
              "[General]\r\nLeft=398\r\nTop=415\r\n\r\n"
              "[Settings]\r\nChannel=0\r\nStep=7\r\n\r\n"
              "[Speed]\r\nSpeed1=100\r\n\r\n");
}

TEST_F(IniFile, ReadIntegerRules)
{
    struct Case {
        const char *value;
        int result;  // default is -7
    } const cases[] = {
        {"398", 398},
        {"-5", -5},
        {"0x10", 16},
        {"0X1f", 31},
        {"$20", 32},
        {"x20", 32},
        {"0x", -7},
        {"", -7},
        {"abc", -7},
        {"12.5", -7},
        {"4294967296", -7},
        {"0xFFFFFFFF", -1},
        {"0x100000000", -7},
        {"-2147483648", INT_MIN},
        {"9", 9},
    };
    // The table shows the integer rules. Decimal and the 0x, 0X, $ and x prefixes are accepted.
    // Hex up to 32 bits wraps to a signed value (0xFFFFFFFF gives -1). Fractions, decimal
    // overflow, empty text and wider hex give the default.
    for (const Case &c : cases) {
        TMemIniFile ini(file_);
        // A fresh object per case, loaded from LF-only text through SetText; the file is never
        // read.
        ini.SetText(String("[S]\nK=") + c.value + "\n");
        EXPECT_EQ(ini.ReadInteger("S", "K", -7), c.result) << "'" << c.value << "'";
    }
}

TEST_F(IniFile, ReadFloatRules)
{
    struct Case {
        const char *value;
        double result;  // default is 10
    } const cases[] = {
        {"12.5", 12.5}, {" 150 ", 150}, {"1e3", 1000}, {"-18000", -18000}, {"abc", 10},
        {"", 10},       {"12,5", 10},   {"1e400", 10}, {"-1e400", 10},     {"1e-400", 0},
    };
    // Blanks around the number and exponents are accepted. "12,5" fails under the full stop.
    // Overflow of either sign gives the default, while underflow (1e-400) reads as 0.
    for (const Case &c : cases) {
        TMemIniFile ini(file_);
        ini.SetText(String("[Current]\nHold=") + c.value + "\n");
        EXPECT_EQ(ini.ReadFloat("Current", "Hold", 10), c.result) << "'" << c.value << "'";
    }
}

TEST_F(IniFile, CommaLocaleWritesCommaAndFullStopReadsDefault)
{
    // Set before the writes, so WriteFloat uses the comma: 12.5 is written as "12,5".
    FormatSettings.DecimalSeparator = ',';
    {
        TMemIniFile ini(file_);
        ini.WriteFloat("Current", "Hold", 12.5);
        ini.WriteFloat("Current", "Acc", 40);
        ini.UpdateFile();
    }
    EXPECT_EQ(Read(file_), "[Current]\r\nHold=12,5\r\nAcc=40\r\n\r\n");
    // Back to the full stop, "12,5" no longer converts and reads the default 10. "40" has no
    // separator and reads the same under both.
    FormatSettings.DecimalSeparator = '.';
    TMemIniFile ini(file_);
    EXPECT_EQ(ini.ReadFloat("Current", "Hold", 10), 10);
    EXPECT_EQ(ini.ReadFloat("Current", "Acc", 0), 40);
}

TEST_F(IniFile, RepeatedSectionsAndKeysAddressTheFirst)
{
    TMemIniFile ini(file_);
    // "[A]" and "[a]" are the same name; the text has duplicate keys and a repeated section.
    ini.SetText("[A]\nK=1\nK=2\n[a]\nK=3\nL=4\n");
    // Only the first K of the first matching section is found. L lives in the second section, so
    // it is not seen and reads 0.
    EXPECT_EQ(ini.ReadInteger("A", "K", 0), 1);
    EXPECT_EQ(ini.ReadInteger("A", "L", 0), 0);
    ini.WriteInteger("A", "K", 9);
    // The write changes only the first K; the second K and the whole "[a]" section are kept as
    // they are.
    EXPECT_EQ(ini.GetText(), "[A]\r\nK=9\r\nK=2\r\n\r\n[a]\r\nK=3\r\nL=4\r\n\r\n");
}

TEST_F(IniFile, EditingHelpers)
{
    TMemIniFile ini(file_);
    // The text starts with the UTF-8 byte-order mark bytes EF BB BF.
    ini.SetText("\xEF\xBB\xBF[A]\nK=1\nL=2\n[B]\nM=3\n");
    EXPECT_TRUE(ini.SectionExists("A")) << "a byte-order mark does not hide the first section";
    EXPECT_EQ(ini.ReadSection("A"), (std::vector<String>{"K", "L"}));
    // Lower-case names still address A, K and B, because names compare without case.
    ini.DeleteKey("a", "k");
    ini.EraseSection("b");
    EXPECT_EQ(ini.ReadSections(), std::vector<String>{"A"});
    ini.WriteBool("A", "On", true);
    EXPECT_TRUE(ini.ReadBool("A", "On", false));
    // WriteBool writes true as 1. The mark does not reach the output, which starts with "[A]".
    EXPECT_EQ(ini.GetText(), "[A]\r\nL=2\r\nOn=1\r\n\r\n");
}

TEST_F(IniFile, WritesThatWouldChangeTheStructureAreRefused)
{
    TMemIniFile ini(file_);
    // Each throw covers one case: a line break in a value or section name, '=' in a key, ']' in a
    // section name, an empty section name, or a key of blanks only. None of the refused writes
    // leaves anything behind.
    EXPECT_THROW(ini.WriteString("A", "K", "1\r\n[Injected]"), Exception);
    EXPECT_THROW(ini.WriteString("A\n", "K", "1"), Exception);
    EXPECT_THROW(ini.WriteString("A", "K=2", "1"), Exception);
    EXPECT_THROW(ini.WriteString("A]", "K", "1"), Exception);
    EXPECT_THROW(ini.WriteString("", "K", "1"), Exception);
    EXPECT_THROW(ini.WriteString("A", " ", "1"), Exception);
    EXPECT_EQ(ini.GetText(), "");
}

TEST_F(IniFile, ReadOnlyFileFailsWithTheFullPathAndStaysWhole)
{
    const String old = "[General]\r\nLeft=1\r\n\r\n";
    Write(file_, old);
    // On Windows: the read-only attribute.
    fs::permissions(file_, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    TMemIniFile ini(file_);
    ini.WriteInteger("General", "Left", 2);
    try {
        ini.UpdateFile();
        ADD_FAILURE() << "a read-only file was replaced";
    } catch (const EFCreateError &e) {
        // The message carries the file's full name exactly as built in SetUp.
        EXPECT_EQ(e.Message, "Cannot create file " + file_);
    }
    // The old bytes are intact, and no temporary file is left beside them.
    EXPECT_EQ(Read(file_), old);
    EXPECT_EQ(DirEntries(), std::vector<String>{"quodrix.ini"});
}

TEST_F(IniFile, MissingFolderFailsWithTheFullPath)
{
    // The folder "gone" is never created, so no file can be made in it.
    const String name = dir_ + kSep + "gone" + kSep + "quodrix.ini";
    TMemIniFile ini(name);
    ini.WriteInteger("General", "Left", 2);
    try {
        ini.UpdateFile();
        ADD_FAILURE() << "no exception";
    } catch (const EFCreateError &e) {
        EXPECT_EQ(e.Message, "Cannot create file " + name);
    }
}

TEST_F(IniFile, RelativeNameIsReportedInFull)
{
    // The old working folder is kept so it can be restored at the end of the test.
    const String cwd = fs::current_path().string();
    // Moves into the test folder so the relative name below resolves inside it.
    fs::current_path(dir_);
    ASSERT_TRUE(fs::create_directory("ro"));
    const String full = dir_ + kSep + "ro" + kSep + "x.ini";
    Write(full, "");
    fs::permissions(full, fs::perms::owner_read);
    TMemIniFile ini("ro/x.ini");
    ini.WriteInteger("A", "B", 1);
    try {
        ini.UpdateFile();
        ADD_FAILURE() << "no exception";
    } catch (const EFCreateError &e) {
        // The relative "ro/x.ini" is reported as the full, absolute name with the platform's
        // separators.
        EXPECT_EQ(e.Message, "Cannot create file " + full);
    }
    // Restored before the test ends so later tests, and TearDown's removal of this folder, do not
    // run from inside it.
    fs::current_path(cwd);
}

// Resource limits and symbolic links: POSIX only. On Windows the settings
// file is replaced by a rename, which neither keeps a link nor follows it.
#ifndef _WIN32
TEST_F(IniFile, FailedWriteLeavesTheOldFileWholeAndNoTemporary)
{
    // A file-size limit makes the write of the new text fail part way, as a
    // full disk would.
    const String old = "[General]\r\nLeft=1\r\n\r\n";
    Write(file_, old);
    TMemIniFile ini(file_);
    // A 4096-byte value makes the new text larger than the 1024-byte limit set below, while the
    // old file is smaller than the limit.
    ini.WriteString("General", "Big", String(4096, 'x'));
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Writing past RLIMIT_FSIZE raises SIGXFSZ, whose default action ends the process. Ignored,
    // the write returns an error instead.
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // Only the soft limit is lowered, so the process can raise it back to the saved value
    // afterwards.
    small.rlim_cur = 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    EXPECT_THROW(ini.UpdateFile(), EFCreateError);
    // Restored at once, so the checks and the retry below are not limited.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(Read(file_), old);
    EXPECT_EQ(DirEntries(), std::vector<String>{"quodrix.ini"});
    // With room again the same object writes the whole new text.
    ini.UpdateFile();
    // The object keeps its text after the failed update, so the retry writes all of it.
    EXPECT_EQ(Read(file_), ini.GetText());
}

TEST_F(IniFile, ReplaceKeepsModeAndSymlink)
{
    const String real = dir_ + "/real.ini";
    Write(real, "[A]\r\nK=1\r\n\r\n");
    // The mode is checked after the replace, to see that the target keeps 0640.
    ASSERT_EQ(chmod(real.c_str(), 0640), 0);
    // file_ becomes a link to real.ini by absolute name.
    ASSERT_EQ(symlink(real.c_str(), file_.c_str()), 0);
    TMemIniFile ini(file_);
    EXPECT_EQ(ini.ReadInteger("A", "K", 0), 1);
    ini.WriteInteger("A", "K", 2);
    ini.UpdateFile();
    // The link is still a link, and the new text went into its target.
    EXPECT_TRUE(fs::is_symlink(file_));
    EXPECT_EQ(Read(real), "[A]\r\nK=2\r\n\r\n");
    struct stat st;
    ASSERT_EQ(stat(real.c_str(), &st), 0);
    // Masks the permission bits, including setuid, setgid and sticky, to compare with 0640.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(IniFile, FailedWriteThroughALinkLeavesLinkAndTargetWhole)
{
    // As FailedWriteLeavesTheOldFileWholeAndNoTemporary, through a link: the
    // write fails part way, and neither the link nor its target is touched.
    const String real = dir_ + "/real.ini";
    const String old = "[General]\r\nLeft=1\r\n\r\n";
    Write(real, old);
    // A relative link text, resolved against the folder that holds the link.
    ASSERT_EQ(symlink("real.ini", file_.c_str()), 0);
    TMemIniFile ini(file_);
    ini.WriteString("General", "Big", String(4096, 'x'));
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    small.rlim_cur = 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    EXPECT_THROW(ini.UpdateFile(), EFCreateError);
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_TRUE(fs::is_symlink(file_));
    // The link text is unchanged, not rewritten as an absolute name.
    EXPECT_EQ(fs::read_symlink(file_), "real.ini");
    EXPECT_EQ(Read(real), old);
    // Only the link and its target are in the folder; no temporary file remains.
    EXPECT_EQ(DirEntries(), (std::vector<String>{"quodrix.ini", "real.ini"}));
    ini.UpdateFile();
    EXPECT_TRUE(fs::is_symlink(file_));
    EXPECT_EQ(Read(real), ini.GetText());
}

TEST_F(IniFile, LinkToAMissingFileCreatesTheTargetAndNeverReplacesTheLink)
{
    struct Case {
        const char *link;    // the link's text
        const char *target;  // the file that gets the text; empty: the write fails
    } const cases[] = {
        {"new.ini", "new.ini"},           // target missing, its folder exists
        {"sub/../new2.ini", "new2.ini"},  // through a folder
        {"missing/x.ini", ""},            // target folder missing
        {"quodrix.ini", ""},              // a link to itself
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.link);
        // Removes the previous case's link; on the first pass nothing is there and remove just
        // returns false.
        fs::remove(file_);
        // "sub" must exist for the "sub/../new2.ini" case; create_directory returns false on later
        // passes without throwing.
        fs::create_directory(dir_ + "/sub");
        // The object is built before the link exists, so it starts empty and holds only the key
        // written next.
        TMemIniFile ini(file_);
        ini.WriteInteger("A", "K", 1);
        ASSERT_EQ(symlink(c.link, file_.c_str()), 0);
        // An empty target marks a case where the update must fail.
        if (*c.target) {
            ini.UpdateFile();
            EXPECT_EQ(Read(dir_ + "/" + c.target), "[A]\r\nK=1\r\n\r\n");
        } else {
            try {
                ini.UpdateFile();
                ADD_FAILURE() << "no exception";
            } catch (const EFCreateError &e) {
                // The failure names the link's own path, not what it points to.
                EXPECT_EQ(e.Message, "Cannot create file " + file_);
            }
        }
        // In every case, success or failure, the link stays a link with its original text.
        EXPECT_TRUE(fs::is_symlink(file_));
        EXPECT_EQ(fs::read_symlink(file_), c.link);
    }
}

#endif
TEST_F(IniFile, ExistingButUnreadableFileThrowsOnOpen)
{
    // A folder stands at the file's name: it exists but cannot be read as a file. That makes the
    // constructor throw, unlike a missing file.
    ASSERT_TRUE(fs::create_directory(file_));  // a folder where the file should be
    try {
        TMemIniFile ini(file_);
        ADD_FAILURE() << "no exception";
    } catch (const EFOpenError &e) {
        EXPECT_EQ(e.Message, "Cannot open file " + file_);
    }
    // A name in a missing folder is treated as a missing file: no exception and no sections.
    TMemIniFile missing(dir_ + kSep + "nothing" + kSep + "here.ini");
    EXPECT_TRUE(missing.ReadSections().empty());
}

TEST_F(IniFile, TextRoundTripIsStable)
{
    TMemIniFile a(file_);
    // The text mixes a line before any section, a raw line and a key with blanks. It also has an
    // empty section name "[]", an empty key and "[T]]".
    a.SetText("x\n[S]\nraw line\n k = v \n[]\n=empty key\n[T]]\nA=1\n");
    const String once = a.GetText();
    TMemIniFile b(file_);
    b.SetText(once);
    // Once normalized by GetText, the text is a fixed point: reading it again and writing it gives
    // the same bytes.
    EXPECT_EQ(b.GetText(), once);
}

}  // namespace
