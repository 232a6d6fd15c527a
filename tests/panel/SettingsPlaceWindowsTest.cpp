// Where the panel keeps its settings on Windows: beside a portable copy, in
// %APPDATA%\Quodrix for a copy installed under Program Files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <vcl/SysUtils.h>

#include "SettingsPlace.h"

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

}  // namespace
