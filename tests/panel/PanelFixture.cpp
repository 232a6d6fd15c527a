/*
 * Sets up each panel test with the library log, its hook and the message-box hook. SetUp resets
 * the library script and routes each recorded call either to `calls` or to the list of the tick in
 * progress. It also points the application's exe name into the test's own folder, where IniPath()
 * expects the settings file. Message boxes are recorded and answered with OK. CreateWindow wraps
 * the poll timer's handler to mark where each tick's calls start and end. TearDown destroys the
 * window before it removes the hooks.
 */
#include "PanelFixture.h"

// Lines end in CRLF. The values match the window's defaults: Step=7 is cbStepMode's item 7, and
// Hold, Acc and Power are the float edits' starting values.
const char *const SampleSettings = "[General]\r\n"
                                   "Left=398\r\n"
                                   "Top=415\r\n"
                                   "\r\n"
                                   "[Settings]\r\n"
                                   "Channel=0\r\n"
                                   "Step=7\r\n"
                                   "\r\n"
                                   "[Current]\r\n"
                                   "Hold=10\r\n"
                                   "Acc=40\r\n"
                                   "Power=25\r\n"
                                   "\r\n"
                                   "[Speed]\r\n"
                                   "Speed1=100\r\n"
                                   "\r\n"
                                   "[Position]\r\n"
                                   "Pos1=-500\r\n"
                                   "Pos2=-5000\r\n"
                                   "Pos3=-10000\r\n"
                                   "Pos4=-18000\r\n"
                                   "\r\n";

::testing::AssertionResult Same(const Calls &actual, const Calls &expected)
{
    // Compares whole Call values in order, so an extra, missing or reordered call fails.
    if (actual == expected)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "calls:\n"
                                         << fakeqdx::ToString(actual) << "expected:\n"
                                         << fakeqdx::ToString(expected);
}

void PanelTest::SetUp()
{
    fakeqdx::Reset();
    // Installed after Reset, because Reset clears any hook set earlier.
    fakeqdx::SetHook([this](const Call &c) {
        // FInTick is true only while the wrapped timer handler runs, so a call made during a poll
        // lands in that tick's own list.
        if (FInTick) {
            ticks.back().push_back(c);
        } else {
            calls.push_back(c);
        }
        if (onCall)
            onCall(c);
    });
    // The settings file is found as IniPath(), "Quodrix.ini" in the same per-test folder.
    Application->SetExeName((dir.Path() / "Quodrix").string());
    SetMessageBoxHook([this](const TMessageBoxRequest &r) {
        boxes.push_back(r);
        return mrOk;
    });
}

void PanelTest::TearDown()
{
    // The window is destroyed while the hooks still record, so calls made during destruction still
    // reach `calls`, and a box shown then is still answered.
    DestroyWindow();
    SetMessageBoxHook(nullptr);
    fakeqdx::SetHook(nullptr);
}

void PanelTest::CreateWindow()
{
    form = NewForm<TForm1>(nullptr);
    // Each tick's calls are kept apart from the handlers' calls.
    TNotifyEvent poll = form->Timer1->OnTimer;
    form->Timer1->OnTimer = [this, poll](TObject *Sender) {
        // The new list must exist before FInTick is set, since the hook appends to ticks.back().
        ticks.emplace_back();
        FInTick = true;
        poll(Sender);
        FInTick = false;
    };
    // ASSERT_TRUE here only returns from CreateWindow, so a caller's later steps still run against
    // a window that failed to show.
    ASSERT_TRUE(ShowAndActivate(form));
}

void PanelTest::DestroyWindow()
{
    // Deleting skips FormClose and any save on close. Pump then handles the events the destruction
    // left queued.
    delete form;
    form = nullptr;
    Pump();
}

void PanelTest::CloseByExit()
{
    Click(form->Button5);
}

void PanelTest::CloseByTitleBar()
{
    RequestClose(form);
}

void PanelTest::WaitTicks(int Count)
{
    // The target counts from the ticks already seen, so earlier ticks do not satisfy it.
    const size_t target = ticks.size() + static_cast<size_t>(Count);
    // A generous bound that only catches a poll that never ticks.
    WaitUntil([&] { return ticks.size() >= target; }, 20000);
    // WaitUntil only waits, so this assertion is what fails the test when the bound ran out.
    ASSERT_GE(ticks.size(), target) << "the poll did not tick";
}
