// Input to the native widgets behind the class library's controls as a user
// gives it: clicks, keys, typed text, the title bar's close box and window
// activation, on whichever backend the layer was built for (QTest's events
// on Qt's offscreen platform, posted window messages under the Windows API).
// Both widget-test drivers (the layer's and the panel's) are built on these.
// Nothing here names a toolkit type.
#pragma once

#include <vcl/Controls.h>
#include <vcl/Forms.h>

// Lets the event loop deliver everything that is pending now (bounded: a
// widget that keeps asking to be repainted does not hold it for ever).
void InputPump();

// Shows Form and makes its window the active one, running the loop up to
// five seconds for it; false if it never became active.
bool InputActivate(TForm *Form);

// Asks Form to close as its title bar's close box does (the toolkit's own
// request, not TForm::Close), and lets the loop handle it.
void InputCloseBox(TForm *Form);

// A left-button press and release at the centre of the control's widget (on
// Windows: of the innermost visible window there, such as an editable combo
// box's edit; a disabled window takes no click).
void InputClick(const TControl *Control);

// A key pressed and released with Shift's modifiers held (each modifier
// pressed first and released last), delivered to the native widget that has
// the keyboard focus inside Control, or to Control's own widget when the
// focus is elsewhere. Keypad: the key of the numeric keypad (Enter there).
void InputKey(const TControl *Control, Word Key, TShiftState Shift = TShiftState(),
              bool Keypad = false);

// Types Text (UTF-8) character by character where InputKey delivers keys. A
// character the keyboard has a key for is that key, a capital with the Shift
// state held but no press of the Shift key of its own; on Windows one the
// keyboard layout has no key for arrives as the character alone, as from an
// input method.
void InputText(const TControl *Control, const String &Text);
