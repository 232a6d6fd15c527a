// Edit boxes, buttons, combo boxes and labels on Qt widgets: the widget side.
#include "vcl/StdCtrls.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QFontMetrics>
#include <algorithm>
#include <cstring>

#include "Backend.h"
#include "ControlText.h"
#include "QtBridge.h"

using namespace vcl_detail;

namespace {

template <class W>
std::unique_ptr<TControlPrivate> MakePriv() {
  EnsureQtApplication();
  // The QApplication must exist before any QWidget, and this runs before the base constructor.
  return std::make_unique<TControlPrivate>(new W());
}

template <class W>
W* WidgetAs(const TControl* c) {
  // The cast is unchecked, so W must be the type MakePriv created; the result is null once the
  // widget is gone.
  return static_cast<W*>(c->Priv().Widget.data());
}

}  // namespace

// ---- TCustomEdit -----------------------------------------------------------

TCustomEdit::TCustomEdit(TComponent* AOwner) : TWinControl(AOwner, MakePriv<QLineEdit>()) {
  auto* e = WidgetAs<QLineEdit>(this);
  SetColor(clWindow);
  SetBounds(0, 0, 121, 21);
  // textChanged also fires for programmatic changes, so SetText raises OnChange too.
  QObject::connect(e, &QLineEdit::textChanged, e, [this](const QString&) {
    if (!Quiet(this)) RunHandler(this, [this] { OnChange(this); });
  });
}

TCustomEdit::~TCustomEdit() = default;

String TCustomEdit::GetText() const { return FromQ(WidgetAs<QLineEdit>(this)->text()); }

void TCustomEdit::SetText(const String& AText) {
  auto* e = WidgetAs<QLineEdit>(this);
  QString q = ToQ(AText);
  // Equal text is left alone, so it raises no OnChange and keeps the cursor where it was.
  if (q != e->text()) e->setText(q);
}

bool TCustomEdit::GetReadOnly() const { return WidgetAs<QLineEdit>(this)->isReadOnly(); }
void TCustomEdit::SetReadOnly(bool AReadOnly) { WidgetAs<QLineEdit>(this)->setReadOnly(AReadOnly); }

int TCustomEdit::GetMaxLength() const {
  int n = WidgetAs<QLineEdit>(this)->maxLength();
  // 32767 is QLineEdit's default limit and reads as 0, no limit: SetMaxLength(0) stores 32767 and
  // GetMaxLength then returns 0.
  return n >= 32767 ? 0 : n;
}

void TCustomEdit::SetMaxLength(int AMaxLength) {
  WidgetAs<QLineEdit>(this)->setMaxLength(AMaxLength > 0 ? AMaxLength : 32767);
}

int TCustomEdit::GetSelStart() const {
  auto* e = WidgetAs<QLineEdit>(this);
  // With a selection this is its start; without one, the cursor position.
  return e->hasSelectedText() ? e->selectionStart() : e->cursorPosition();
}

void TCustomEdit::SetSelStart(int ASelStart) {
  auto* e = WidgetAs<QLineEdit>(this);
  // Deselecting first keeps an old selection from surviving the move.
  e->deselect();
  e->setCursorPosition(ASelStart);
}

int TCustomEdit::GetSelLength() const {
  auto* e = WidgetAs<QLineEdit>(this);
  return e->hasSelectedText() ? static_cast<int>(e->selectedText().size()) : 0;
}

void TCustomEdit::SetSelLength(int ASelLength) {
  auto* e = WidgetAs<QLineEdit>(this);
  // The selection begins at the current SelStart; per Qt, a negative length selects backwards.
  e->setSelection(GetSelStart(), ASelLength);
}

String TCustomEdit::GetSelText() const { return FromQ(WidgetAs<QLineEdit>(this)->selectedText()); }

void TCustomEdit::SelectAll() { WidgetAs<QLineEdit>(this)->selectAll(); }

void TCustomEdit::ClearSelection() {
  auto* e = WidgetAs<QLineEdit>(this);
  // del removes the character after the cursor when nothing is selected, so the check keeps
  // ClearSelection from deleting text.
  if (e->hasSelectedText()) e->del();
}

// ---- TButton ---------------------------------------------------------------

TButton::TButton(TComponent* AOwner) : TWinControl(AOwner, MakePriv<QPushButton>()) {
  // The clicked signal raises Click; the flag keeps the event filter from raising it again.
  Priv().ClicksBySignal = true;
  auto* b = WidgetAs<QPushButton>(this);
  // With autoDefault off, focusing the button never makes it the default button.
  b->setAutoDefault(false);
  SetBounds(0, 0, 75, 25);
  QObject::connect(b, &QPushButton::clicked, b, [this] {
    if (!Quiet(this)) RunHandler(this, [this] { Click(); });
  });
}

TButton::~TButton() = default;

String TButton::GetText() const { return FromQ(WidgetAs<QPushButton>(this)->text()); }
void TButton::SetText(const String& AText) { WidgetAs<QPushButton>(this)->setText(ToQ(AText)); }

// ---- TComboBox -------------------------------------------------------------

// The combo's items live in the QComboBox. Qt selects the first item that is
// added to an empty list and another one when the selected item goes; the
// class library does neither, so the selection is put back.
class TComboBox::TComboItems : public TStrings {
 public:
  explicit TComboItems(QComboBox* ABox) : FBox(ABox) {}
  int GetCount() const override { return FBox->count(); }
  String Get(int Index) const override {
    Check(Index, GetCount());
    return FromQ(FBox->itemText(Index));
  }
  void Put(int Index, const String& S) override {
    Check(Index, GetCount());
    FBox->setItemText(Index, ToQ(S));
  }
  void Insert(int Index, const String& S) override {
    // The limit Count + 1 lets Index equal Count, which appends.
    Check(Index, GetCount() + 1);
    // Qt selects item 0 when an item goes into an empty list, so a saved -1 is restored. Otherwise
    // the selection follows its item: with item 2 selected, inserting at 1 moves it to 3,
    // inserting at 3 leaves it at 2.
    int sel = FBox->currentIndex();
    FBox->insertItem(Index, ToQ(S));
    if (sel < 0) {
      FBox->setCurrentIndex(-1);
    } else if (Index <= sel) {
      FBox->setCurrentIndex(sel + 1);
    }
  }
  void Delete(int Index) override {
    Check(Index, GetCount());
    int sel = FBox->currentIndex();
    FBox->removeItem(Index);
    // Deleting the selected item clears the selection instead of letting Qt pick a neighbour. With
    // item 2 selected, deleting 0 gives 1, deleting 2 gives -1, deleting 4 keeps 2.
    FBox->setCurrentIndex(sel == Index ? -1 : (Index < sel ? sel - 1 : sel));
  }
  void Clear() override { FBox->clear(); }

 private:
  static void Check(int Index, int Limit) { CheckListIndex(Index, Limit); }
  QComboBox* FBox;
};

TComboBox::TComboBox(TComponent* AOwner) : TWinControl(AOwner, MakePriv<QComboBox>()) {
  Priv().ClicksBySignal = true;
  auto* cb = WidgetAs<QComboBox>(this);
  // The items object needs the widget, so it is made once the base constructor has built it.
  FItems = std::make_unique<TComboItems>(cb);
  SetColor(clWindow);
  SetBounds(0, 0, 145, 21);
  // A new QComboBox is not editable, so this switches it over and attaches its line edit.
  SetStyle(csDropDown);
  cb->setMaxVisibleItems(8);
  // activated: the user's choice only (mouse or keyboard), never setCurrentIndex.
  QObject::connect(cb, &QComboBox::activated, cb, [this](int) {
    if (!Quiet(this)) RunHandler(this, [this] { OnChange(this); });
  });
}

TComboBox::~TComboBox() {
  // The items object refers to the widget, which the base deletes.
  FItems.reset();
}

TStrings* TComboBox::GetItems() const { return FItems.get(); }

int TComboBox::GetItemIndex() const { return WidgetAs<QComboBox>(this)->currentIndex(); }

void TComboBox::SetItemIndex(int AItemIndex) {
  // While loading, the index is held in FPendingIndex and not applied.
  if (GetComponentState().Contains(csLoading)) {
    FPendingIndex = AItemIndex;
    return;
  }
  auto* cb = WidgetAs<QComboBox>(this);
  // An index out of range, such as 5 in a three-item list, clears the selection to -1.
  cb->setCurrentIndex(AItemIndex >= 0 && AItemIndex < cb->count() ? AItemIndex : -1);
}

void TComboBox::SetStyle(TComboBoxStyle AStyle) {
  FStyle = AStyle;
  auto* cb = WidgetAs<QComboBox>(this);
  bool editable = AStyle == csDropDown || AStyle == csSimple;
  // If editability is unchanged nothing happens, so the line edit is set up only on a switch to
  // editable.
  if (cb->isEditable() == editable) return;
  cb->setEditable(editable);
  if (editable) {
    // NoInsert keeps Enter from adding the typed text as a new item.
    cb->setInsertPolicy(QComboBox::NoInsert);
    QLineEdit* le = cb->lineEdit();
    // setEditable makes a fresh line edit; attaching it maps its focus to this combo and runs its
    // keys through the filter.
    AttachControl(this, le);
    // textEdited fires only for user typing, not for setEditText.
    QObject::connect(le, &QLineEdit::textEdited, cb, [this](const QString&) {
      if (!Quiet(this)) RunHandler(this, [this] { OnChange(this); });
    });
  }
}

int TComboBox::GetDropDownCount() const { return WidgetAs<QComboBox>(this)->maxVisibleItems(); }

void TComboBox::SetDropDownCount(int ADropDownCount) {
  // Counts below 1 clamp to 1.
  WidgetAs<QComboBox>(this)->setMaxVisibleItems(ADropDownCount > 0 ? ADropDownCount : 1);
}

void TComboBox::SetItemHeight(int AItemHeight) {
  FItemHeight = AItemHeight;
  auto* cb = WidgetAs<QComboBox>(this);
  // Applies only when the drop-down view is a QListView; uniform sizes let the style-sheet height
  // govern every item.
  if (auto* view = qobject_cast<QListView*>(cb->view())) {
    view->setUniformItemSizes(true);
    view->setStyleSheet(
        QStringLiteral("QListView::item { height: %1px; }").arg(AItemHeight > 0 ? AItemHeight : 1));
  }
}

String TComboBox::GetText() const { return FromQ(WidgetAs<QComboBox>(this)->currentText()); }

void TComboBox::SetText(const String& AText) {
  if (GetComponentState().Contains(csLoading)) {
    FPendingText = AText;
    FHasPendingText = true;
    return;
  }
  auto* cb = WidgetAs<QComboBox>(this);
  if (cb->isEditable()) {
    // An editable combo shows the text in its edit part without touching the selection.
    cb->setEditText(ToQ(AText));
    return;
  }
  int found = -1;
  // Otherwise the first item exactly equal to the text is selected; no match clears the selection
  // to -1.
  for (int i = 0; i < cb->count() && found < 0; ++i)
    if (FromQ(cb->itemText(i)) == AText) found = i;
  cb->setCurrentIndex(found);
}

// ---- TLabel ----------------------------------------------------------------

TLabel::TLabel(TComponent* AOwner) : TControl(AOwner, MakePriv<QLabel>()) {
  auto* l = WidgetAs<QLabel>(this);
  // Plain text shows markup literally; with no margin or indent the text starts at the top-left
  // corner.
  l->setTextFormat(Qt::PlainText);
  l->setFocusPolicy(Qt::NoFocus);
  l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  l->setContentsMargins(0, 0, 0, 0);
  l->setMargin(0);
  l->setIndent(0);
  SetBounds(0, 0, 65, 13);
}

TLabel::~TLabel() = default;

void TLabel::SetText(const String& AText) {
  FCaption = AText;
  // FCaption keeps the accelerator marker, while the widget shows the text without it.
  WidgetAs<QLabel>(this)->setText(ToQ(WithoutAccelerator(AText)));
  AdjustSize();
}

void TLabel::SetAlignment(TAlignment AAlignment) {
  FAlignment = AAlignment;
  Qt::Alignment h = AAlignment == taRightJustify ? Qt::AlignRight
                    : AAlignment == taCenter     ? Qt::AlignHCenter
                                                 : Qt::AlignLeft;
  WidgetAs<QLabel>(this)->setAlignment(h | Qt::AlignTop);
}

void TLabel::SetTransparent(bool ATransparent) {
  FTransparent = ATransparent;
  // A transparent label leaves its background unpainted so the parent shows through.
  WidgetAs<QLabel>(this)->setAutoFillBackground(!ATransparent);
}

void TLabel::SetWordWrap(bool AWordWrap) {
  FWordWrap = AWordWrap;
  WidgetAs<QLabel>(this)->setWordWrap(AWordWrap);
}

// ---- what the shared part asks ----------------------------------------------

void vcl_backend::MeasureLabel(const TLabel& Label, const String& Text, bool WordWrap, int Width,
                               int& TextWidth, int& TextHeight) {
  QFontMetrics fm(Label.Priv().Widget->font());
  const QString text = ToQ(Text);
  if (WordWrap) {
    // The 100000-pixel height only keeps the rectangle from cutting off wrapped text; Width bounds
    // the lines.
    QRect r = fm.boundingRect(QRect(0, 0, Width, 100000), Qt::TextWordWrap, text);
    TextWidth = r.width();
    TextHeight = r.height();
    return;
  }
  // The widest line and the line height, as the class library measures.
  TextWidth = 0;
  const QStringList lines = text.split(QLatin1Char('\n'));
  for (const QString& line : lines) TextWidth = std::max(TextWidth, fm.horizontalAdvance(line));
  // Each line, empty ones too, counts one line height: "ab\n" splits into two lines, so its height
  // is twice fm.height(); empty text is one line of width 0.
  TextHeight = fm.height() * static_cast<int>(lines.size());
}
