// The class registry and the published parts of the built-in classes.
#include "vcl/Published.h"

#include <cxxabi.h>

#include <cstdlib>
#include <map>
#include <memory>

#include "vcl/ExtCtrls.h"
#include "vcl/Forms.h"
#include "vcl/StdCtrls.h"

namespace vcl_detail {

// abi::__cxa_demangle returns a malloc'd buffer that std::free releases; on failure status is
// nonzero and name is null, so the raw type_info name is kept, and freeing null does nothing.
String TypeText(const std::type_info& Type) {
  int status = 0;
  char* name = abi::__cxa_demangle(Type.name(), nullptr, nullptr, &status);
  String s = (status == 0 && name) ? String(name) : String(Type.name());
  std::free(name);
  return s;
}

}  // namespace vcl_detail

namespace {

// An integer value is cast through std::uint32_t, so its low 32 bits are the colour; an identifier
// must match one of the names below, in any case, or EReadError is raised.
TColor ColorValue(const TPropValue& v) {
  static const std::pair<const char*, TColor> names[] = {{"clBlack", clBlack},
                                                         {"clMaroon", clMaroon},
                                                         {"clGreen", clGreen},
                                                         {"clOlive", clOlive},
                                                         {"clNavy", clNavy},
                                                         {"clPurple", clPurple},
                                                         {"clTeal", clTeal},
                                                         {"clGray", clGray},
                                                         {"clSilver", clSilver},
                                                         {"clRed", clRed},
                                                         {"clLime", clLime},
                                                         {"clYellow", clYellow},
                                                         {"clBlue", clBlue},
                                                         {"clFuchsia", clFuchsia},
                                                         {"clAqua", clAqua},
                                                         {"clWhite", clWhite},
                                                         {"clBtnFace", clBtnFace},
                                                         {"clBtnShadow", clBtnShadow},
                                                         {"clBtnHighlight", clBtnHighlight},
                                                         {"clBtnText", clBtnText},
                                                         {"clWindow", clWindow},
                                                         {"clWindowText", clWindowText},
                                                         {"clHighlight", clHighlight},
                                                         {"clHighlightText", clHighlightText},
                                                         {"clGrayText", clGrayText}};
  if (v.Kind == TPropValue::vkInteger)
    return static_cast<TColor>(static_cast<std::uint32_t>(v.Int));
  const String& id = v.AsIdent();
  for (const auto& [n, c] : names)
    if (SameText(n, id)) return c;
  throw EReadError("invalid colour '" + id + "'");
}

// Only a set is accepted; each member must name a style, in any case, and an empty set gives no
// styles, while one unknown member fails the whole set.
TFontStyles FontStyleValue(const TPropValue& v) {
  if (v.Kind != TPropValue::vkSet)
    throw EReadError("expected a set, found " + String(TPropValue::KindName(v.Kind)));
  static const std::pair<const char*, TFontStyle> names[] = {{"fsBold", fsBold},
                                                             {"fsItalic", fsItalic},
                                                             {"fsUnderline", fsUnderline},
                                                             {"fsStrikeOut", fsStrikeOut}};
  TFontStyles s;
  for (const String& m : v.Names) {
    bool found = false;
    for (const auto& [n, st] : names)
      if (SameText(n, m)) {
        s << st;
        found = true;
      }
    if (!found) throw EReadError("invalid font style '" + m + "'");
  }
  return s;
}

// An integer is taken as the charset number as is; only the two identifiers below are known, and
// any other raises EReadError.
int CharsetValue(const TPropValue& v) {
  if (v.Kind == TPropValue::vkInteger) return static_cast<int>(v.Int);
  const String& id = v.AsIdent();
  if (SameText(id, "DEFAULT_CHARSET")) return DEFAULT_CHARSET;
  if (SameText(id, "ANSI_CHARSET")) return ANSI_CHARSET;
  throw EReadError("invalid charset '" + id + "'");
}

int IntValue(const TPropValue& v) { return vcl_detail::ValueAs<int>(v); }

// Each class names its parent, and the lookups below walk that chain, so TEdit resolves 'Left'
// through TCustomEdit, TWinControl and TControl. Runs once, from Registry.
void RegisterBuiltins() {
  TPublishedClass<TComponent>("TComponent", "").Register();

  // Properties that need a conversion (colours, font styles, charsets, integers) use a lambda with
  // a helper above; dotted names such as 'Font.Name' are single names that reach into the
  // control's font.
  TPublishedClass<TControl>("TControl", "TComponent")
      .Property("Left", [](TControl& c, const TPropValue& v) { c.SetLeft(IntValue(v)); })
      .Property("Top", [](TControl& c, const TPropValue& v) { c.SetTop(IntValue(v)); })
      .Property("Width", [](TControl& c, const TPropValue& v) { c.SetWidth(IntValue(v)); })
      .Property("Height", [](TControl& c, const TPropValue& v) { c.SetHeight(IntValue(v)); })
      .Property("Visible", &TControl::SetVisible)
      .Property("Enabled", &TControl::SetEnabled)
      .Property("Color", [](TControl& c, const TPropValue& v) { c.SetColor(ColorValue(v)); })
      .Property("ParentColor", &TControl::SetParentColor)
      .Property("Font.Name",
                [](TControl& c, const TPropValue& v) { c.GetFont()->SetName(v.AsString()); })
      .Property("Font.Height",
                [](TControl& c, const TPropValue& v) { c.GetFont()->SetHeight(IntValue(v)); })
      .Property("Font.Size",
                [](TControl& c, const TPropValue& v) { c.GetFont()->SetSize(IntValue(v)); })
      .Property("Font.Color",
                [](TControl& c, const TPropValue& v) { c.GetFont()->SetColor(ColorValue(v)); })
      .Property("Font.Style",
                [](TControl& c, const TPropValue& v) { c.GetFont()->SetStyle(FontStyleValue(v)); })
      .Property("Font.Charset",
                [](TControl& c, const TPropValue& v) { c.GetFont()->SetCharset(CharsetValue(v)); })
      .Property("ParentFont", &TControl::SetParentFont)
      .Property("Hint", &TControl::SetHint)
      .Property("ShowHint", &TControl::SetShowHint)
      .Event("OnClick", &TControl::OnClick)
      .Register();

  // TabOrder and TabStop feed the order that TForm::FindNextControl builds, which sorts siblings
  // by TabOrder and skips controls without TabStop when asked to.
  TPublishedClass<TWinControl>("TWinControl", "TControl")
      .Property("TabOrder", &TWinControl::SetTabOrder)
      .Property("TabStop", &TWinControl::SetTabStop)
      .Event("OnEnter", &TWinControl::OnEnter)
      .Event("OnExit", &TWinControl::OnExit)
      .Event("OnKeyDown", &TWinControl::OnKeyDown)
      .Register();

  TPublishedClass<TCustomEdit>("TCustomEdit", "TWinControl")
      .Property("AutoSize", &TCustomEdit::SetAutoSize)
      .Property("AutoSelect", &TCustomEdit::SetAutoSelect)
      .Property("ReadOnly", &TCustomEdit::SetReadOnly)
      .Register();

  // MaxLength and OnChange are TCustomEdit's members but are published only here, so the
  // TCustomEdit entry does not offer them.
  TPublishedClass<TEdit>("TEdit", "TCustomEdit")
      .Property("Text", [](TEdit& e, const TPropValue& v) { e.SetText(v.AsString()); })
      .Property("MaxLength", &TCustomEdit::SetMaxLength)
      .Event("OnChange", &TCustomEdit::OnChange)
      .Register();

  TPublishedClass<TButton>("TButton", "TWinControl")
      .Property("Caption", &TButton::SetCaption)
      .Register();

  // TComboBox::Loaded applies a pending ItemIndex in preference to a pending Text, so when a
  // description gives both, the index decides.
  TPublishedClass<TComboBox>("TComboBox", "TWinControl")
      .Enum("Style", &TComboBox::SetStyle,
            {{"csDropDown", csDropDown},
             {"csSimple", csSimple},
             {"csDropDownList", csDropDownList},
             {"csOwnerDrawFixed", csOwnerDrawFixed},
             {"csOwnerDrawVariable", csOwnerDrawVariable}})
      .Property("Items.Strings",
                [](TComboBox& c, const TPropValue& v) {
                  // The strings are gathered into a temporary list and assigned at once, replacing
                  // whatever items the combo box held.
                  TStringList list;
                  for (const String& s : v.AsStrings()) list.Add(s);
                  c.GetItems()->Assign(list);
                })
      .Property("ItemIndex", &TComboBox::SetItemIndex)
      .Property("DropDownCount", &TComboBox::SetDropDownCount)
      .Property("ItemHeight", &TComboBox::SetItemHeight)
      .Property("Text", [](TComboBox& c, const TPropValue& v) { c.SetText(v.AsString()); })
      .Event("OnChange", &TComboBox::OnChange)
      .Register();

  // TLabel's parent here is TControl, so it offers no TabOrder, TabStop or focus events.
  TPublishedClass<TLabel>("TLabel", "TControl")
      .Property("Caption", &TLabel::SetCaption)
      .Property("AutoSize", &TLabel::SetAutoSize)
      .Enum("Alignment", &TLabel::SetAlignment,
            {{"taLeftJustify", taLeftJustify},
             {"taRightJustify", taRightJustify},
             {"taCenter", taCenter}})
      .Property("Transparent", &TLabel::SetTransparent)
      .Property("WordWrap", &TLabel::SetWordWrap)
      .Register();

  TPublishedClass<TBevel>("TBevel", "TControl")
      .Enum("Shape", &TBevel::SetShape,
            {{"bsBox", bsBox},
             {"bsFrame", bsFrame},
             {"bsTopLine", bsTopLine},
             {"bsBottomLine", bsBottomLine},
             {"bsLeftLine", bsLeftLine},
             {"bsRightLine", bsRightLine},
             {"bsSpacer", bsSpacer}})
      .Enum("Style", &TBevel::SetStyle, {{"bsLowered", bsLowered}, {"bsRaised", bsRaised}})
      .Register();

  // Left and Top of a timer are its place on the designer's grid.
  TPublishedClass<TTimer>("TTimer", "TComponent")
      .Property("Interval", &TTimer::SetInterval)
      .Property("Enabled", &TTimer::SetEnabled)
      .Property("Left", [](TTimer&, const TPropValue& v) { (void)IntValue(v); })
      .Property("Top", [](TTimer&, const TPropValue& v) { (void)IntValue(v); })
      .Event("OnTimer", &TTimer::OnTimer)
      .Register();

  // The form is kept in a variable instead of ending the chain with Register, so that its class
  // info can be changed before registering.
  TPublishedClass<TForm> form("TForm", "TWinControl");
  form.Property("Caption", &TForm::SetCaption)
      .Property("ClientWidth", &TForm::SetClientWidth)
      .Property("ClientHeight", &TForm::SetClientHeight)
      .Property("OldCreateOrder",
                [](TForm&, const TPropValue& v) {
                  // These form properties are checked but never applied: OldCreateOrder must be
                  // False, PixelsPerInch must be 96, TextHeight must be an integer and Icon.Data
                  // must be binary; anything else stops the read with EReadError.
                  if (v.AsBool()) throw EReadError("only OldCreateOrder = False is supported");
                })
      .Property("PixelsPerInch",
                [](TForm&, const TPropValue& v) {
                  if (v.AsInteger() != 96) throw EReadError("only PixelsPerInch = 96 is supported");
                })
      .Property("TextHeight", [](TForm&, const TPropValue& v) { (void)v.AsInteger(); })
      .Property("Icon.Data",
                [](TForm&, const TPropValue& v) {
                  if (v.Kind != TPropValue::vkBinary) throw EReadError("expected binary data");
                })
      .Event("OnCreate", &TForm::OnCreate)
      .Event("OnClose", &TForm::OnClose)
      .Event("OnShow", &TForm::OnShow);
  // With Factory null, the TForm entry still supplies its properties and events to the lookups
  // below.
  TClassInfo info = form.Info();
  info.Factory = nullptr;  // forms are made by their own class
  RegisterClassInfo(info);
}

struct TRegistry {
  // Keys are names lowered by Key, so 'TEdit' and 'tedit' reach the same entry.
  std::map<String, TClassInfo> Classes;  // key: lower-case name
};

// Only ASCII A to Z is lowered; other bytes stay as they are, so non-ASCII letters must match
// exactly.
String Key(const String& Name) {
  String k = Name;
  for (char& c : k)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return k;
}

TRegistry& Registry() {
  // Allocated once and never deleted, so the registry stays usable even from static destructors;
  // the lambda runs only on the first call.
  static TRegistry* r = [] {
    auto* reg = new TRegistry();  // lives as long as the process
    return reg;
  }();
  static bool builtins = false;
  if (!builtins) {
    // The flag is set before RegisterBuiltins runs because RegisterClassInfo, which that reaches,
    // calls Registry again; with the flag still false, that call would start RegisterBuiltins anew
    // and recurse without end.
    builtins = true;
    RegisterBuiltins();
  }
  return *r;
}

}  // namespace

void RegisterClassInfo(TClassInfo Info) {
  TRegistry& r = Registry();
  String k = Key(Info.Name);
  // A second registration under the same name, in any case, replaces the first.
  r.Classes[k] = std::move(Info);
}

const TClassInfo* FindClassInfo(const String& Name) {
  TRegistry& r = Registry();
  auto it = r.Classes.find(Key(Name));
  // std::map nodes stay put when other entries are inserted, so the pointer survives later
  // registrations; registering the same name again overwrites what it points to.
  return it == r.Classes.end() ? nullptr : &it->second;
}

namespace {
// List selects Properties or Events. The nearest class wins, so a subclass can override an
// inherited entry; an empty or unknown ParentName ends the walk, and the cap of 64 steps stops a
// ParentName cycle from looping forever.
template <class Entry>
const Entry* FindEntry(const String& ClassName, const String& Name,
                       const std::vector<std::pair<String, Entry>> TClassInfo::*List) {
  const TClassInfo* info = FindClassInfo(ClassName);
  for (int depth = 0; info && depth < 64; ++depth) {
    for (const auto& [n, e] : info->*List)
      if (SameText(n, Name)) return &e;
    if (info->ParentName.empty()) break;
    info = FindClassInfo(info->ParentName);
  }
  return nullptr;
}
}  // namespace

// Null means neither the class nor any registered ancestor publishes Name; an unregistered class
// also gives null.
const TClassInfo::TSetter* FindPropertySetter(const String& ClassName, const String& Name) {
  return FindEntry(ClassName, Name, &TClassInfo::Properties);
}

const TClassInfo::TBinder* FindEventBinder(const String& ClassName, const String& Name) {
  return FindEntry(ClassName, Name, &TClassInfo::Events);
}

// A class counts as inheriting from itself: ('TEdit', 'TEdit') and ('TEdit', 'TControl') are both
// true, while an unregistered ClassName gives false.
bool ClassInheritsFrom(const String& ClassName, const String& Base) {
  const TClassInfo* info = FindClassInfo(ClassName);
  for (int depth = 0; info && depth < 64; ++depth) {
    if (SameText(info->Name, Base)) return true;
    if (info->ParentName.empty()) break;
    info = FindClassInfo(info->ParentName);
  }
  return false;
}
