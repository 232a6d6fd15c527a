// Where the panel keeps its settings on Windows: beside a portable copy, in
// %APPDATA%\Quodrix for a copy installed under Program Files; and a window
// whose saved place lies off the screen comes back onto it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include <vcl/SysUtils.h>

#include "PanelFixture.h"
#include "SettingsPlace.h"

#include <windows.h>
// The fixture has a CreateWindow of its own.
#undef CreateWindow

namespace {

String Upper(String S)
{
    for (char &c : S)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return S;
}

String Env(const char *Name)
{
    const char *v = std::getenv(Name);
    return v ? String(v) : String();
}

TEST(SettingsPlaceWindows, AnExecutableUnderProgramFilesIsInstalled)
{
    const String programFiles = Env("ProgramFiles");
    ASSERT_FALSE(programFiles.empty());
    struct Case {
        String exe;
        bool installed;
    } const cases[] = {
        {programFiles + "\\Quodrix\\bin\\Quodrix.exe", true},
        // Letters without case and either separator, as Windows compares them.
        {Upper(programFiles) + "/Quodrix/bin/Quodrix.exe", true},
        // A folder whose name only starts like Program Files.
        {programFiles + " Old\\Quodrix\\Quodrix.exe", false},
        {"C:\\Tools\\Quodrix\\Quodrix.exe", false},
        {"Quodrix.exe", false},
        {"", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(IsInstalledExecutable(c.exe), c.installed) << c.exe;
}

TEST(SettingsPlaceWindows, InstalledCopyKeepsItsSettingsInAppData)
{
    const String appData = UserConfigFolder();
    ASSERT_FALSE(appData.empty());
    EXPECT_EQ(appData.back(), '\\');
    EXPECT_TRUE(SameText(appData, Env("APPDATA") + "\\")) << appData;
    EXPECT_EQ(SettingsFileFor(Env("ProgramFiles") + "\\Quodrix\\bin\\Quodrix.exe"),
              appData + "Quodrix\\Quodrix.ini");
}

TEST(SettingsPlaceWindows, PortableCopyKeepsItsSettingsBesideItself)
{
    EXPECT_EQ(SettingsFileFor("C:\\Tools\\Quodrix\\Quodrix.exe"),
              "C:\\Tools\\Quodrix\\Quodrix.ini");
    EXPECT_EQ(SettingsFileFor("D:/bench/Quodrix.exe"), "D:/bench/Quodrix.ini");
}

// ---- on the screen ------------------------------------------------------------

struct Placement {
    const char *name;
    int fileLeft, fileTop;
};

void PrintTo(const Placement &c, std::ostream *os)
{
    *os << c.name;
}

class ScreenPlacement : public PanelTest, public ::testing::WithParamInterface<Placement> {};

TEST_P(ScreenPlacement, WindowMovesOntoTheWorkAreaAndTheFileKeepsItsValues)
{
    const Placement &c = GetParam();
    const std::string position = "[General]\r\nLeft=" + std::to_string(c.fileLeft) +
                                 "\r\nTop=" + std::to_string(c.fileTop) + "\r\n";
    WriteFile(IniPath(), position);
    CreateWindow();
    RECT area = {};
    ASSERT_TRUE(SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0));
    ASSERT_GE(area.right - area.left, form->Width.Get()) << "the test screen is too small";
    ASSERT_GE(area.bottom - area.top, form->Height.Get()) << "the test screen is too small";
    // The saved place where it lies on the work area, else the nearest one.
    const int left = std::clamp(c.fileLeft, static_cast<int>(area.left),
                                static_cast<int>(area.right) - form->Width.Get());
    const int top = std::clamp(c.fileTop, static_cast<int>(area.top),
                               static_cast<int>(area.bottom) - form->Height.Get());
    EXPECT_EQ(form->Left.Get(), left);
    EXPECT_EQ(form->Top.Get(), top);
    // Exit is within reach: a click on it closes the window.
    CloseByExit();
    EXPECT_FALSE(WindowShown(form));
    const std::string saved = ReadFile(IniPath());
    EXPECT_EQ(saved.substr(0, position.size()), position);
}

INSTANTIATE_TEST_SUITE_P(Cases, ScreenPlacement,
                         ::testing::Values(Placement{"OffTheLeftAndTop", -300, -50},
                                           Placement{"FarAway", 5000, 4000},
                                           Placement{"PartlyBelow", 100, 900},
                                           Placement{"AlreadyOnTheScreen", 100, 200}),
                         [](const ::testing::TestParamInfo<Placement> &i) {
                             return std::string(i.param.name);
                         });

}  // namespace
