// The requests the real window sends to a simulated controller when the
// engineer opens the device and leaves by Exit, read from qdxsim's trace and
// compared with the recorded list in open-exit.requests. The Windows
// end-to-end run of Quodrix.exe compares its own trace with the same list, so
// both programs are held to the same bytes on the line.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <vcl/Dialogs.h>

#include "Drive.h"
#include "Main.h"
#include "SimProcess.h"

namespace {

// The set requests of a trace ("<seconds> <serial> req set ..."), in order,
// without time and serial. The poll's get requests depend on timing and are
// left out.
std::vector<std::string> SetRequests(const std::string &Trace)
{
    std::vector<std::string> out;
    std::istringstream in(Trace);
    std::string line;
    while (std::getline(in, line)) {
        const size_t at = line.find(" req set ");
        if (at != std::string::npos)
            out.push_back(line.substr(at + 5));
    }
    return out;
}

std::vector<std::string> Lines(const std::string &Text)
{
    std::vector<std::string> out;
    std::istringstream in(Text);
    std::string line;
    while (std::getline(in, line))
        if (!line.empty() && line[0] != '#')
            out.push_back(line);
    return out;
}

std::string Joined(const std::vector<std::string> &Lines)
{
    std::string s;
    for (const std::string &l : Lines)
        s += l + "\n";
    return s;
}

TEST(EndToEndRequests, OpenDeviceThenExitSendsTheRecordedRequests)
{
    TempDir dir;
    const auto trace = dir.Path() / "trace";
    SimProcess sim({"--trace", trace.string()});
    ASSERT_TRUE(sim.running()) << sim.describe();
    setenv("FTD2XX_DEVICES", sim.entry().c_str(), 1);
    // No settings file: the window's defaults.
    Application->SetExeName((dir.Path() / "Quodrix").string());
    std::vector<std::string> boxes;
    SetMessageBoxHook([&](const TMessageBoxRequest &r) {
        boxes.push_back(r.Text);
        return mrOk;
    });
    std::unique_ptr<TForm1> form(NewForm<TForm1>(nullptr));
    ASSERT_TRUE(ShowAndActivate(form.get()));
    Click(form->Button1);
    ASSERT_EQ(form->Edit1->Text.Get(), "Quodrix connected.");
    Click(form->Button5);
    form.reset();
    Pump();
    SetMessageBoxHook(nullptr);
    EXPECT_TRUE(boxes.empty()) << boxes.front();
    ASSERT_EQ(sim.stop(), 0) << sim.describe();

    const std::vector<std::string> expected = Lines(ReadFile(PANEL_OPEN_EXIT_REQUESTS));
    const std::vector<std::string> actual = SetRequests(ReadFile(trace));
    EXPECT_EQ(Joined(actual), Joined(expected)) << "recorded in " << PANEL_OPEN_EXIT_REQUESTS;
}

}  // namespace
