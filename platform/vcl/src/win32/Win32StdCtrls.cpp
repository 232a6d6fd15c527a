// Edit boxes, buttons, combo boxes and labels on the system's window classes
// (EDIT, BUTTON, COMBOBOX, STATIC): the window side.
#include "vcl/StdCtrls.h"

#include <algorithm>
#include <vector>

#include "Backend.h"
#include "ControlText.h"
#include "Win32Bridge.h"

using namespace vcl_detail;

namespace {

using TKind = TControlPrivate::TKind;

// Each standard control's constructor builds its private part here. EnsureWin32 runs before
// CreateChild so that the window classes and the parking window exist. The new window starts
// hidden, under the parking window.
std::unique_ptr<TControlPrivate> MakePriv(TKind Kind, const wchar_t* ClassName, DWORD Style,
                                          DWORD ExStyle = 0) {
  EnsureWin32();
  return std::make_unique<TControlPrivate>(Kind, CreateChild(ClassName, Style, ExStyle));
}

HWND WndOf(const TControl* C) { return C->Priv().Wnd; }

// The selection of an edit box, in UTF-16 units as the window counts.
void EditSelection(HWND Wnd, int& Start, int& End) {
  // Both values start at zero, so a control without a window reports an empty selection at 0.
  DWORD s = 0, e = 0;
  if (Wnd) SendMessageW(Wnd, EM_GETSEL, reinterpret_cast<WPARAM>(&s), reinterpret_cast<LPARAM>(&e));
  Start = static_cast<int>(s);
  End = static_cast<int>(e);
}

// The window's text as UTF-16, so that lengths and selection offsets match what the edit box
// counts.
std::wstring WideText(HWND Wnd) {
  std::wstring w;
  if (!Wnd) return w;
  const int n = GetWindowTextLengthW(Wnd);
  if (n <= 0) return w;
  w.resize(static_cast<size_t>(n) + 1);
  // The buffer has room for the terminator, and then shrinks to the count GetWindowTextW actually
  // copied. For "abc", n is 3, the buffer holds 4, and the result has size 3.
  w.resize(static_cast<size_t>(GetWindowTextW(Wnd, w.data(), n + 1)));
  return w;
}

// The limit used whenever MaxLength is 0; SetMaxLength stores 0 for any value outside 1..32766.
constexpr int kDefaultMaxLength = 32767;

// csDropDown and csSimple both get an editable drop-down box; every other style gets a list-only
// box.
DWORD ComboStyle(TComboBoxStyle Style) {
  const bool editable = Style == csDropDown || Style == csSimple;
  return WS_VSCROLL | (editable ? CBS_DROPDOWN | CBS_AUTOHSCROLL : CBS_DROPDOWNLIST);
}

// The combo box's edit, for its keys, focus and colours.
void AttachComboEdit(TControl* Combo) {
  // Inner is cleared first, so a list-only box ends without one. It is set only when the item
  // window differs from the combo's own. Inner being non-null is what the rest of the file tests
  // for an editable box.
  TControlPrivate& p = Combo->Priv();
  p.Inner = nullptr;
  COMBOBOXINFO info = {};
  info.cbSize = sizeof info;
  if (p.Wnd && GetComboBoxInfo(p.Wnd, &info) && info.hwndItem && info.hwndItem != p.Wnd) {
    p.Inner = info.hwndItem;
    AttachWindow(Combo, p.Inner);
  }
}

// WordWrap only changes the left-aligned style, since the right and centre styles wrap on their
// own.
DWORD LabelStyle(TAlignment Alignment, bool WordWrap) {
  DWORD s = SS_NOPREFIX | SS_NOTIFY;
  switch (Alignment) {
    case taRightJustify: s |= SS_RIGHT; break;
    case taCenter: s |= SS_CENTER; break;
    case taLeftJustify: s |= WordWrap ? SS_LEFT : SS_LEFTNOWORDWRAP; break;
  }
  return s;
}

void SetLabelStyle(HWND Wnd, DWORD Style) {
  if (!Wnd) return;
  // The alignment values share the SS_TYPEMASK field rather than being separate bits. The whole
  // field is cleared before the new style is OR-ed in, so switching from right to centre does not
  // mix the two.
  constexpr DWORD kMask = SS_TYPEMASK | SS_NOPREFIX | SS_NOTIFY;
  const auto old = static_cast<DWORD>(GetWindowLongPtrW(Wnd, GWL_STYLE));
  SetWindowLongPtrW(Wnd, GWL_STYLE, static_cast<LONG_PTR>((old & ~kMask) | Style));
  // Changing the style alone does not repaint the label.
  InvalidateRect(Wnd, nullptr, TRUE);
}

}  // namespace

// ---- TCustomEdit -----------------------------------------------------------

TCustomEdit::TCustomEdit(TComponent* AOwner)
    : TWinControl(AOwner,
                  MakePriv(TKind::Edit, L"EDIT", ES_AUTOHSCROLL | ES_LEFT, WS_EX_CLIENTEDGE)) {
  // New edit boxes start with the default limit, matching MaxLength 0.
  SendMessageW(WndOf(this), EM_SETLIMITTEXT, kDefaultMaxLength, 0);
  SetColor(clWindow);
  SetBounds(0, 0, 121, 21);
}

TCustomEdit::~TCustomEdit() = default;

String TCustomEdit::GetText() const { return WindowText(WndOf(this)); }

void TCustomEdit::SetText(const String& AText) {
  HWND w = WndOf(this);
  if (!w) return;
  const std::wstring text = ToWide(AText);
  // The window reports the change (EN_CHANGE raises OnChange).
  if (text != WideText(w)) SetWindowTextW(w, text.c_str());
}

bool TCustomEdit::GetReadOnly() const {
  HWND w = WndOf(this);
  // The read-only state is read back from the style bit that EM_SETREADONLY sets.
  return w && (GetWindowLongPtrW(w, GWL_STYLE) & ES_READONLY);
}

void TCustomEdit::SetReadOnly(bool AReadOnly) {
  if (HWND w = WndOf(this)) SendMessageW(w, EM_SETREADONLY, AReadOnly, 0);
}

int TCustomEdit::GetMaxLength() const { return Priv().MaxLength; }

void TCustomEdit::SetMaxLength(int AMaxLength) {
  // SetMaxLength(10) stores 10 and limits the box to 10 units. SetMaxLength(40000) or
  // SetMaxLength(-1) stores 0 and falls back to 32767.
  Priv().MaxLength = AMaxLength > 0 && AMaxLength < kDefaultMaxLength ? AMaxLength : 0;
  if (HWND w = WndOf(this))
    SendMessageW(w, EM_SETLIMITTEXT, Priv().MaxLength ? Priv().MaxLength : kDefaultMaxLength, 0);
}

int TCustomEdit::GetSelStart() const {
  int s = 0, e = 0;
  EditSelection(WndOf(this), s, e);
  return s;
}

void TCustomEdit::SetSelStart(int ASelStart) {
  const int n = static_cast<int>(WideText(WndOf(this)).size());
  // The position is clamped to the text length and the selection collapses to a caret there. With
  // 5 characters, 9 becomes 5 and -2 becomes 0.
  const int pos = std::clamp(ASelStart, 0, n);
  if (HWND w = WndOf(this)) SendMessageW(w, EM_SETSEL, pos, pos);
}

int TCustomEdit::GetSelLength() const {
  int s = 0, e = 0;
  EditSelection(WndOf(this), s, e);
  return e - s;
}

void TCustomEdit::SetSelLength(int ASelLength) {
  const int start = GetSelStart();
  const int n = static_cast<int>(WideText(WndOf(this)).size());
  // The end is measured from the current start and clamped to the text. With start 3, length 4 and
  // 5 characters, 3..5 is selected. With length -5, the end is clamped to 0, and EM_SETSEL(3, 0)
  // selects the first three characters.
  const int end = std::clamp(start + ASelLength, 0, n);
  if (HWND w = WndOf(this)) SendMessageW(w, EM_SETSEL, start, end);
}

String TCustomEdit::GetSelText() const {
  int s = 0, e = 0;
  EditSelection(WndOf(this), s, e);
  const std::wstring text = WideText(WndOf(this));
  // An empty selection, or one that reaches past the text, gives an empty string rather than
  // reading out of range.
  if (s < 0 || e <= s || static_cast<size_t>(e) > text.size()) return String();
  return FromWide(text.data() + s, e - s);
}

void TCustomEdit::SelectAll() {
  if (HWND w = WndOf(this)) SendMessageW(w, EM_SETSEL, 0, -1);
}

void TCustomEdit::ClearSelection() {
  // TRUE makes the deletion undoable; nothing is sent when there is no selection.
  if (GetSelLength() > 0)
    SendMessageW(WndOf(this), EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(L""));
}

// ---- TButton ---------------------------------------------------------------

TButton::TButton(TComponent* AOwner)
    : TWinControl(AOwner, MakePriv(TKind::Button, L"BUTTON", BS_PUSHBUTTON)) {
  // Marks the button as one whose OnClick comes from the button itself, as the field's contract in
  // the bridge header describes.
  Priv().ClicksBySignal = true;
  SetBounds(0, 0, 75, 25);
}

TButton::~TButton() = default;

String TButton::GetText() const { return WindowText(WndOf(this)); }
void TButton::SetText(const String& AText) {
  if (HWND w = WndOf(this)) SetWindowTextW(w, ToWide(AText).c_str());
}

// ---- TComboBox -------------------------------------------------------------

// The combo's items live in its window. CB_SETCURSEL and the item messages
// raise no notification; the selection is kept on its item (or cleared when
// the item goes), as the class library does.
class TComboBox::TComboItems : public TStrings {
 public:
  // The items hold the private part, not a window handle, so after SetStyle makes a new window
  // they reach it through FPriv.Wnd.
  explicit TComboItems(TControlPrivate& APriv) : FPriv(APriv) {}
  int GetCount() const override {
    return FPriv.Wnd ? static_cast<int>(SendMessageW(FPriv.Wnd, CB_GETCOUNT, 0, 0)) : 0;
  }
  String Get(int Index) const override {
    CheckListIndex(Index, GetCount());
    // The length message returns a negative error for a bad index. Reading then gives an empty
    // string, and the length the second message returned bounds the result.
    const LRESULT n = SendMessageW(FPriv.Wnd, CB_GETLBTEXTLEN, static_cast<WPARAM>(Index), 0);
    if (n <= 0) return String();
    std::wstring w(static_cast<size_t>(n) + 1, L'\0');
    const LRESULT got = SendMessageW(FPriv.Wnd, CB_GETLBTEXT, static_cast<WPARAM>(Index),
                                     reinterpret_cast<LPARAM>(w.data()));
    return FromWide(w.data(), got > 0 ? static_cast<int>(got) : 0);
  }
  void Put(int Index, const String& S) override {
    CheckListIndex(Index, GetCount());
    // The item is deleted and reinserted at the same index, and the old selected index is
    // restored. A selected item that is replaced stays selected under its new text.
    const int sel = Selected();
    SendMessageW(FPriv.Wnd, CB_DELETESTRING, static_cast<WPARAM>(Index), 0);
    InsertRaw(Index, S);
    Select(sel);
  }
  void Insert(int Index, const String& S) override {
    // Index may equal the count, which appends. With selection 2, inserting at 1 moves it to 3,
    // while inserting at 3 leaves it at 2.
    CheckListIndex(Index, GetCount() + 1);
    const int sel = Selected();
    InsertRaw(Index, S);
    Select(sel < 0 ? -1 : (Index <= sel ? sel + 1 : sel));
  }
  void Delete(int Index) override {
    CheckListIndex(Index, GetCount());
    const int sel = Selected();
    SendMessageW(FPriv.Wnd, CB_DELETESTRING, static_cast<WPARAM>(Index), 0);
    // With selection 2, deleting 2 clears it (an editable box keeps its text instead), and
    // deleting 0 moves it to 1.
    Select(sel == Index ? -1 : (Index < sel ? sel - 1 : sel));
  }
  void Clear() override {
    // CB_RESETCONTENT also drops the selection, without a notification.
    if (FPriv.Wnd) SendMessageW(FPriv.Wnd, CB_RESETCONTENT, 0, 0);
  }

 private:
  int Selected() const {
    return FPriv.Wnd ? static_cast<int>(SendMessageW(FPriv.Wnd, CB_GETCURSEL, 0, 0)) : -1;
  }
  void Select(int Index) {
    // An editable box keeps its typed text when nothing is selected.
    if (Index < 0 && FPriv.Inner) return;
    SendMessageW(FPriv.Wnd, CB_SETCURSEL, static_cast<WPARAM>(Index), 0);
  }
  void InsertRaw(int Index, const String& S) {
    const std::wstring w = ToWide(S);
    SendMessageW(FPriv.Wnd, CB_INSERTSTRING, static_cast<WPARAM>(Index),
                 reinterpret_cast<LPARAM>(w.c_str()));
  }
  TControlPrivate& FPriv;
};

TComboBox::TComboBox(TComponent* AOwner)
    : TWinControl(AOwner, MakePriv(TKind::Combo, L"COMBOBOX", ComboStyle(csDropDown))) {
  Priv().ClicksBySignal = true;
  AttachComboEdit(this);
  FItems = std::make_unique<TComboItems>(Priv());
  SetColor(clWindow);
  SetItemHeight(16);
  SetBounds(0, 0, 145, 21);
}

TComboBox::~TComboBox() {
  // The items object refers to the window, which the base destroys.
  FItems.reset();
}

TStrings* TComboBox::GetItems() const { return FItems.get(); }

int TComboBox::GetItemIndex() const {
  HWND w = WndOf(this);
  // CB_GETCURSEL gives -1 when nothing is selected, the same value returned without a window.
  return w ? static_cast<int>(SendMessageW(w, CB_GETCURSEL, 0, 0)) : -1;
}

void TComboBox::SetItemIndex(int AItemIndex) {
  // While the component loads, the index is only stored in FPendingIndex and the window is left
  // alone.
  if (GetComponentState().Contains(csLoading)) {
    FPendingIndex = AItemIndex;
    return;
  }
  HWND w = WndOf(this);
  if (!w) return;
  const int n = static_cast<int>(SendMessageW(w, CB_GETCOUNT, 0, 0));
  // An index outside the items clears the selection: with 3 items, 5 becomes -1.
  SendMessageW(w, CB_SETCURSEL,
               static_cast<WPARAM>(AItemIndex >= 0 && AItemIndex < n ? AItemIndex : -1), 0);
}

void TComboBox::SetStyle(TComboBoxStyle AStyle) {
  FStyle = AStyle;
  TControlPrivate& p = Priv();
  const bool editable = AStyle == csDropDown || AStyle == csSimple;
  // Nothing is rebuilt when the current window already has the wanted editability. csDropDown to
  // csSimple keeps the window, and only FStyle changes.
  if (!p.Wnd || (p.Inner != nullptr) == editable) return;
  // The style of a combo box is fixed when its window is made: a new window
  // takes the items, the selection, the text and the settings over.
  HWND old = p.Wnd;
  // Everything the new window must show is captured before the old one goes.
  std::vector<String> items = FItems->ToVector();
  const int sel = GetItemIndex();
  const String text = GetText();
  const bool focused = Focused();
  HWND parent = ::GetParent(old);
  // As in TControl's destructor, both windows are detached and the handles cleared before
  // DestroyWindow. The new list starts closed.
  if (p.Inner) DetachWindow(p.Inner);
  DetachWindow(old);
  p.Wnd = p.Inner = nullptr;
  p.Dropped = false;
  DestroyWindow(old);
  p.Wnd = CreateChild(L"COMBOBOX", ComboStyle(AStyle), 0);
  // When no window could be made, the control is left with Wnd null.
  if (!p.Wnd) return;
  ::SetParent(p.Wnd, parent ? parent : ParkingWindow());
  AttachWindow(this, p.Wnd);
  AttachComboEdit(this);
  // The font stays owned by the private part; it is only lent to the new window, with no redraw
  // since the window is still hidden.
  SendMessageW(p.Wnd, WM_SETFONT, reinterpret_cast<WPARAM>(p.Font), FALSE);
  SendMessageW(p.Wnd, CB_SETITEMHEIGHT, 0, p.ItemHeight > 0 ? p.ItemHeight : 1);
  for (const String& s : items) {
    const std::wstring w = ToWide(s);
    // The items go back in their saved order, and the saved selection (or -1) is restored.
    SendMessageW(p.Wnd, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(w.c_str()));
  }
  SendMessageW(p.Wnd, CB_SETCURSEL, static_cast<WPARAM>(sel), 0);
  // The typed text is only put back when the box is editable and no item was selected; otherwise
  // the selected item's text shows.
  if (editable && sel < 0) SetWindowTextW(p.Wnd, ToWide(text).c_str());
  // The new window takes over the enabled state, the stored rectangle, the visibility and the
  // focus of the old one.
  EnableWindow(p.Wnd, GetEnabled());
  PlaceWindow(p);
  vcl_backend::UpdateWidgetVisibility(*this);
  if (focused) ::SetFocus(p.Wnd);
}

int TComboBox::GetDropDownCount() const { return Priv().DropDownRows; }

void TComboBox::SetDropDownCount(int ADropDownCount) {
  // At least one row; PlaceWindow reads DropDownRows when sizing the combo's window.
  Priv().DropDownRows = ADropDownCount > 0 ? ADropDownCount : 1;
  PlaceWindow(Priv());
}

void TComboBox::SetItemHeight(int AItemHeight) {
  // FItemHeight keeps the value as given, while the window gets at least 1.
  FItemHeight = AItemHeight;
  TControlPrivate& p = Priv();
  p.ItemHeight = AItemHeight > 0 ? AItemHeight : 1;
  if (p.Wnd) SendMessageW(p.Wnd, CB_SETITEMHEIGHT, 0, p.ItemHeight);
  PlaceWindow(p);
}

String TComboBox::GetText() const { return WindowText(WndOf(this)); }

void TComboBox::SetText(const String& AText) {
  if (GetComponentState().Contains(csLoading)) {
    FPendingText = AText;
    FHasPendingText = true;
    return;
  }
  HWND w = WndOf(this);
  if (!w) return;
  // An editable box takes any text. A list-only box selects the first item equal to AText, or
  // clears the selection when none matches. With items "a", "b", "a", SetText("a") selects 0.
  if (Priv().Inner) {
    SetWindowTextW(w, ToWide(AText).c_str());
    return;
  }
  int found = -1;
  for (int i = 0; i < FItems->GetCount() && found < 0; ++i)
    if (FItems->Get(i) == AText) found = i;
  SendMessageW(w, CB_SETCURSEL, static_cast<WPARAM>(found), 0);
}

// ---- TLabel ----------------------------------------------------------------

TLabel::TLabel(TComponent* AOwner)
    : TControl(AOwner, MakePriv(TKind::Label, L"STATIC", LabelStyle(taLeftJustify, false))) {
  SetBounds(0, 0, 65, 13);
}

TLabel::~TLabel() = default;

void TLabel::SetText(const String& AText) {
  FCaption = AText;
  // FCaption keeps the text as given, while the window shows it without the accelerator marker;
  // SS_NOPREFIX keeps the window from treating ampersands itself.
  if (HWND w = WndOf(this)) SetWindowTextW(w, ToWide(WithoutAccelerator(AText)).c_str());
  AdjustSize();
}

void TLabel::SetAlignment(TAlignment AAlignment) {
  FAlignment = AAlignment;
  SetLabelStyle(WndOf(this), LabelStyle(FAlignment, FWordWrap));
}

void TLabel::SetTransparent(bool ATransparent) {
  FTransparent = ATransparent;
  // Stored in the private part too, for the window side to read when it paints; Invalidate then
  // redraws.
  Priv().Transparent = ATransparent;
  Invalidate();
}

void TLabel::SetWordWrap(bool AWordWrap) {
  FWordWrap = AWordWrap;
  SetLabelStyle(WndOf(this), LabelStyle(FAlignment, FWordWrap));
}

// ---- what the shared part asks ----------------------------------------------

void vcl_backend::MeasureLabel(const TLabel& Label, const String& Text, bool WordWrap, int Width,
                               int& TextWidth, int& TextHeight) {
  // Both sizes stay 0 when no device context can be had.
  TextWidth = TextHeight = 0;
  HDC dc = GetDC(nullptr);
  if (!dc) return;
  // The label's own font is measured, or the default GUI font when it has none. The old object is
  // restored before the context is released, so the label's font is not left selected there.
  HGDIOBJ old = SelectObject(dc, Label.Priv().Font ? static_cast<HGDIOBJ>(Label.Priv().Font)
                                                   : GetStockObject(DEFAULT_GUI_FONT));
  const std::wstring text = ToWide(Text);
  if (WordWrap) {
    // The width is fixed and DT_CALCRECT extends the bottom to fit the wrapped lines; the right
    // edge gives the width actually used.
    RECT r = {0, 0, Width, 0};
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &r,
              DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX | DT_LEFT | DT_TOP);
    TextWidth = r.right - r.left;
    TextHeight = r.bottom - r.top;
  } else {
    // The widest line and the line height times the lines.
    TEXTMETRICW tm = {};
    GetTextMetricsW(dc, &tm);
    // Each newline starts another line, so an empty text counts as one line and a trailing newline
    // adds one. "ab\ncd\n" gives 3 lines, 3 × tmHeight high. An empty line measures 0 wide.
    int lines = 0;
    size_t start = 0;
    for (;;) {
      const size_t end = text.find(L'\n', start);
      const size_t len = (end == std::wstring::npos ? text.size() : end) - start;
      SIZE size = {};
      if (len > 0) GetTextExtentPoint32W(dc, text.c_str() + start, static_cast<int>(len), &size);
      TextWidth = std::max(TextWidth, static_cast<int>(size.cx));
      ++lines;
      if (end == std::wstring::npos) break;
      start = end + 1;
    }
    TextHeight = static_cast<int>(tm.tmHeight) * lines;
  }
  SelectObject(dc, old);
  ReleaseDC(nullptr, dc);
}
