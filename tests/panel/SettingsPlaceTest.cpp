// Where the settings file lies: beside the executable in the build tree or a
// portable folder, in the user's configuration folder for an installed copy.
// And the window placed onto a small screen (own CTest entry).
#include <stdlib.h>

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <optional>

#include <vcl/QtAccess.h>

#include "PanelFixture.h"
#include "SettingsPlace.h"

namespace {

// Sets (or, with nullopt, removes) an environment variable for one scope.
class ScopedEnv {
public:
    ScopedEnv(const char *Name, std::optional<std::string> Value) : FName(Name)
    {
        if (const char *old = getenv(Name))
            FOld = old;
        if (Value)
            setenv(Name, Value->c_str(), 1);
        else
            unsetenv(Name);
    }
    ~ScopedEnv()
    {
        if (FOld)
            setenv(FName, FOld->c_str(), 1);
        else
            unsetenv(FName);
    }

private:
    const char *FName;
    std::optional<std::string> FOld;
};

struct PlaceCase {
    const char *name;
    const char *exe;                 // relative to the test folder
    const char *dataFolder;          // made relative to the test folder, or null
    std::optional<std::string> xdg;  // "@" stands for the test folder
    const char *expected;            // relative to the test folder; "~" for $HOME
};

// Its name in failure messages and test lists, instead of its bytes.
void PrintTo(const PlaceCase &c, std::ostream *os)
{
    *os << c.name;
}

class SettingsPlace : public ::testing::TestWithParam<PlaceCase> {
protected:
    TempDir dir;
    std::string At(const std::string &Relative) const { return (dir.Path() / Relative).string(); }
};

TEST_P(SettingsPlace, FileLiesWhereTheRuleSays)
{
    const PlaceCase &c = GetParam();
    std::filesystem::create_directories(dir.Path() / c.exe);  // stands in for its folder
    std::filesystem::remove(dir.Path() / c.exe);
    WriteFile(dir.Path() / c.exe, "");
    if (c.dataFolder)
        std::filesystem::create_directories(dir.Path() / c.dataFolder);
    std::optional<std::string> xdg = c.xdg;
    if (xdg && !xdg->empty() && (*xdg)[0] == '@')
        xdg = dir.Path().string() + xdg->substr(1);
    ScopedEnv home("HOME", At("home"));
    ScopedEnv config("XDG_CONFIG_HOME", xdg);
    const std::string expected =
        c.expected[0] == '~' ? At("home") + (c.expected + 1) : At(c.expected);
    EXPECT_EQ(SettingsFileFor(At(c.exe)), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Rule, SettingsPlace,
    ::testing::Values(
        PlaceCase{"BuildTree", "build/panel/Quodrix", nullptr, std::nullopt,
                  "build/panel/Quodrix.ini"},
        PlaceCase{"PortableFolder", "tools/Quodrix", "tools/share/quodrix", std::nullopt,
                  "tools/Quodrix.ini"},
        PlaceCase{"BinWithoutTheDataFolder", "opt/bin/Quodrix", "opt/share", std::nullopt,
                  "opt/bin/Quodrix.ini"},
        PlaceCase{"InstalledUsesXdgConfigHome", "usr/bin/Quodrix", "usr/share/quodrix",
                  std::string("@/cfg"), "cfg/quodrix/Quodrix.ini"},
        PlaceCase{"InstalledTrailingSlash", "usr/bin/Quodrix", "usr/share/quodrix",
                  std::string("@/cfg/"), "cfg/quodrix/Quodrix.ini"},
        PlaceCase{"InstalledWithoutXdgUsesDotConfig", "usr/local/bin/Quodrix",
                  "usr/local/share/quodrix", std::nullopt, "~/.config/quodrix/Quodrix.ini"},
        PlaceCase{"InstalledIgnoresARelativeXdg", "usr/bin/Quodrix", "usr/share/quodrix",
                  std::string("cfg"), "~/.config/quodrix/Quodrix.ini"},
        PlaceCase{"InstalledIgnoresAnEmptyXdg", "usr/bin/Quodrix", "usr/share/quodrix",
                  std::string(""), "~/.config/quodrix/Quodrix.ini"},
        PlaceCase{"InstalledKeepsTheProgramName", "usr/bin/quodrix-test", "usr/share/quodrix",
                  std::string("@/cfg"), "cfg/quodrix/quodrix-test.ini"}),
    [](const ::testing::TestParamInfo<PlaceCase> &i) { return std::string(i.param.name); });

// The window of an installed copy: the file is read from and written to the
// configuration folder, which the first save creates.
class InstalledPanel : public PanelTest {
protected:
    void SetUp() override
    {
        PanelTest::SetUp();
        std::filesystem::create_directories(dir.Path() / "prefix/bin");
        std::filesystem::create_directories(dir.Path() / "prefix/share/quodrix");
        Application->SetExeName((dir.Path() / "prefix/bin/Quodrix").string());
    }
    std::filesystem::path ConfigIni() const { return dir.Path() / "cfg/quodrix/Quodrix.ini"; }
};

TEST_F(InstalledPanel, FirstCloseCreatesTheConfigurationFolderAndTheFile)
{
    ScopedEnv config("XDG_CONFIG_HOME", (dir.Path() / "cfg").string());
    CreateWindow();
    CloseByExit();
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(ReadFile(ConfigIni()), SampleSettings);
    EXPECT_FALSE(std::filesystem::exists(dir.Path() / "prefix/bin/Quodrix.ini"));
    struct stat st;
    ASSERT_EQ(stat(ConfigIni().parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(InstalledPanel, SettingsAreReadFromTheConfigurationFolder)
{
    ScopedEnv config("XDG_CONFIG_HOME", (dir.Path() / "cfg").string());
    std::filesystem::create_directories(ConfigIni().parent_path());
    WriteFile(ConfigIni(), "[Settings]\r\nChannel=1\r\n[Speed]\r\nSpeed1=250\r\n");
    // A file beside the executable is not the installed copy's.
    WriteFile(dir.Path() / "prefix/bin/Quodrix.ini", "[Speed]\r\nSpeed1=999\r\n");
    CreateWindow();
    EXPECT_EQ(form->cbChan->Text.Get(), "CHAN 2");
    EXPECT_EQ(form->feSpeed->Value.Get(), 250.0);
}

TEST_F(InstalledPanel, AConfigurationFolderThatCannotBeMadeIsReportedOnce)
{
    // A file where the configuration folder should be.
    WriteFile(dir.Path() / "cfg", "");
    ScopedEnv config("XDG_CONFIG_HOME", (dir.Path() / "cfg").string());
    CreateWindow();
    CloseByExit();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Text, "Cannot create file " + ConfigIni().string());
    EXPECT_FALSE(WindowShown(form));
}

// ---- on a small screen (800 x 600, own CTest entry) ---------------------------

class SmallScreen : public PanelTest {
protected:
    void SetUp() override
    {
        QScreen *s = QGuiApplication::primaryScreen();
        if (!s || s->availableGeometry() != QRect(0, 0, 800, 600))
            GTEST_SKIP() << "runs on an 800 x 600 virtual screen (its CTest entry sets it)";
        PanelTest::SetUp();
    }
    // Whether the whole outer frame lies on the screen.
    bool OnScreen() const
    {
        return form->Left >= 0 && form->Top >= 0 && form->Left + form->Width <= 800 &&
               form->Top + form->Height <= 600;
    }
};

struct Placement {
    const char *name;
    int fileLeft, fileTop;  // in the settings file; 398, 415 means no file
    int left, top;          // where the window stands
};

// Its name in failure messages and test lists, instead of its bytes.
void PrintTo(const Placement &c, std::ostream *os)
{
    *os << c.name;
}

class SmallScreenPlacement : public SmallScreen, public ::testing::WithParamInterface<Placement> {};

TEST_P(SmallScreenPlacement, WindowMovesOntoTheScreenAndTheFileKeepsItsValues)
{
    const Placement &c = GetParam();
    const bool designed = c.fileLeft == 398 && c.fileTop == 415;
    const std::string position = "[General]\r\nLeft=" + std::to_string(c.fileLeft) +
                                 "\r\nTop=" + std::to_string(c.fileTop) + "\r\n";
    if (!designed)
        WriteFile(IniPath(), position);
    CreateWindow();
    EXPECT_EQ(form->Left.Get(), c.left);
    EXPECT_EQ(form->Top.Get(), c.top);
    EXPECT_TRUE(OnScreen());
    // Exit is within reach: a click on it closes the window.
    CloseByExit();
    EXPECT_FALSE(WindowShown(form));
    const std::string saved = ReadFile(IniPath());
    EXPECT_EQ(saved.substr(0, position.size()), position);
    if (designed) {
        EXPECT_EQ(saved, SampleSettings);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SmallScreenPlacement,
    ::testing::Values(
        // 398 + 594 > 800 and 415 + 308 > 600: right and bottom edges on the screen's.
        Placement{"DesignedPosition", 398, 415, 206, 292},
        Placement{"OffTheLeftAndTop", -300, -50, 0, 0}, Placement{"FarAway", 5000, 4000, 206, 292},
        Placement{"PartlyBelow", 100, 500, 100, 292},
        Placement{"AlreadyOnTheScreen", 100, 200, 100, 200}),
    [](const ::testing::TestParamInfo<Placement> &i) { return std::string(i.param.name); });

TEST_F(SmallScreen, PositionTheUserMovedTheWindowToIsSaved)
{
    CreateWindow();
    ASSERT_EQ(form->Left.Get(), 206);
    VclWidget(form)->move(150, 120);  // as the window system moves it for the user
    Pump();
    CloseByExit();
    const std::string saved = ReadFile(IniPath());
    EXPECT_EQ(saved.substr(0, 30), "[General]\r\nLeft=150\r\nTop=120\r\n") << saved;
}

}  // namespace
