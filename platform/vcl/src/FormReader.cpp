// Building a form from its description: components by class name,
// properties in the order given, fields and handlers through the form table.
#include <map>
#include <set>

#include "FormText.h"
#include "Handlers.h"
#include "vcl/Forms.h"

using namespace vcl_detail;

// ---- description registry --------------------------------------------------

namespace {

// Source names the description in error messages; Text is the description itself.
struct TDescription {
  String Source;
  String Text;
};

// Function-local, so registrars running in other files' static initializers can append no matter
// which initializer runs first.
std::vector<TDescription>& Descriptions() {
  static auto* list = new std::vector<TDescription>();  // lives as long as the process
  return *list;
}

}  // namespace

// Null pointers are stored as empty strings.
TFormDescriptionRegistrar::TFormDescriptionRegistrar(const char* Source, const char* Text) {
  Descriptions().push_back({Source ? Source : "", Text ? Text : ""});
}

// Parses each registered text again on every call to read its root class, comparing
// case-insensitively; the first registration that matches wins.
bool FindFormDescription(const String& ClassName, String& Text, String& Source) {
  for (const TDescription& d : Descriptions())
    if (SameText(FormTextClassName(d.Text), ClassName)) {
      Text = d.Text;
      Source = d.Source;
      return true;
    }
  return false;
}

// ---- form table ------------------------------------------------------------

const TFormTable::TFieldEntry* TFormTable::FindField(const String& Name) const {
  // Linear, case-insensitive search; the first entry with the name wins.
  for (const TFieldEntry& f : FFields)
    if (SameText(f.Name, Name)) return &f;
  return nullptr;
}

const THandlerEntry* TFormTable::FindHandler(const String& Name) const {
  // Same linear, case-insensitive, first-match search as FindField.
  for (const THandlerEntry& h : FHandlers)
    if (SameText(h.Name, Name)) return &h;
  return nullptr;
}

// ---- reader ----------------------------------------------------------------

namespace {

class TReader {
 public:
  TReader(TForm& AForm, const TFormTable& ATable, const String& ASource)
      : FForm(AForm), FTable(ATable), FSource(ASource) {}

  // The order is needed: the root class must match the table, every object and property is
  // applied, each table field must then have a component, tab orders are updated, Loaded runs, and
  // only then are loading flags cleared. An exception stops at that point; nothing created so far
  // is removed here.
  void Read(const TFormObject& Root) {
    if (!SameText(Root.ClassName, FTable.ClassName()))
      throw EReadError(FSource + "(" + std::to_string(Root.Line) +
                       "): the description is of class " + Root.ClassName + ", the form is " +
                       FTable.ClassName());
    FForm.SetName(Root.Name);
    FForm.SetLoading(true);
    // The form is FCreated[0]; the Loaded loop below relies on that.
    FCreated.push_back(&FForm);
    ApplyProperties(FForm, "TForm", Root);
    for (const TFormObject& child : Root.Children) Create(child, &FForm);
    for (const TFormTable::TFieldEntry& f : FTable.Fields())
      if (!FAssigned.count(Key(f.Name)))
        throw EReadError(FSource + ": form " + FTable.ClassName() + ": field " + f.Name + " (" +
                         f.TypeName + ") has no component in the description");
    for (TComponent* c : FCreated)
      if (auto* w = dynamic_cast<TWinControl*>(c)) w->UpdateTabOrder();
    // Components first, the form last, each with csLoading still set.
    for (size_t i = FCreated.size(); i-- > 1;) FCreated[i]->Loaded();
    FForm.Loaded();
    for (TComponent* c : FCreated) c->SetLoading(false);
  }

 private:
  // ASCII lowercasing, so the name sets compare case-insensitively like SameText elsewhere.
  static String Key(const String& s) {
    String k = s;
    for (char& c : k)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return k;
  }

  // Adds the component part except for the root object and unnamed ones; FRoot is set once the
  // form's properties start being applied.
  String Where(int Line, const TFormObject& Obj) const {
    String s = FSource + "(" + std::to_string(Line) + "): form " + FTable.ClassName();
    if (&Obj != FRoot && !Obj.Name.empty())
      s += ", component " + Obj.Name + " (" + Obj.ClassName + ")";
    return s;
  }

  // Checks the class, its factory and name uniqueness before creating, so a failing check creates
  // nothing. The factory receives the form; controls are parented to Parent, a named component
  // fills the table field of that name if there is one, and properties and children follow in
  // description order.
  void Create(const TFormObject& Obj, TWinControl* Parent) {
    const TClassInfo* info = FindClassInfo(Obj.ClassName);
    if (!info) throw EReadError(Where(Obj.Line, Obj) + ": class " + Obj.ClassName + " not found");
    if (!info->Factory)
      throw EReadError(Where(Obj.Line, Obj) + ": class " + Obj.ClassName +
                       " cannot be created from a description");
    if (!Obj.Name.empty() && FNames.count(Key(Obj.Name)))
      throw EReadError(Where(Obj.Line, Obj) + ": a component named " + Obj.Name +
                       " already exists");
    // Unnamed components insert an empty key, which the uniqueness check above never consults.
    FNames.insert(Key(Obj.Name));
    TComponent* comp = info->Factory(&FForm);
    // Loading is set before the name and properties, so their setters see a loading component.
    comp->SetLoading(true);
    comp->SetName(Obj.Name);
    FCreated.push_back(comp);
    if (auto* ctl = dynamic_cast<TControl*>(comp)) {
      if (!Parent) throw EReadError(Where(Obj.Line, Obj) + ": a control needs a windowed parent");
      ctl->SetParent(Parent);
    }
    if (!Obj.Name.empty())
      if (const TFormTable::TFieldEntry* f = FTable.FindField(Obj.Name)) {
        if (!f->Assign(FForm, comp))
          throw EReadError(Where(Obj.Line, Obj) + ": field " + f->Name + " is of class " +
                           f->TypeName + ", the component is " + Obj.ClassName);
        FAssigned.insert(Key(f->Name));
      }
    ApplyProperties(*comp, Obj.ClassName, Obj);
    auto* win = dynamic_cast<TWinControl*>(comp);
    for (const TFormObject& child : Obj.Children) {
      // A control that is not windowed cannot have children; a non-control component passes a null
      // parent, so a control under it fails the parent check.
      if (!win && dynamic_cast<TControl*>(comp))
        throw EReadError(Where(child.Line, child) + ": " + Obj.Name + " cannot hold controls");
      Create(child, win);
    }
  }

  // A property that names an event is bound to the table handler given as an identifier; any other
  // needs a property setter. Errors from binders and setters are rethrown as EReadError with
  // source, line, component and property.
  void ApplyProperties(TComponent& Target, const String& ClassName, const TFormObject& Obj) {
    // Recording the form's object lets Where leave out the component part for the form itself.
    if (&Target == &FForm) FRoot = &Obj;
    for (const auto& [name, value] : Obj.Properties) {
      const String where = Where(value.Line, Obj) + ", property " + name;
      if (const TClassInfo::TBinder* bind = FindEventBinder(ClassName, name)) {
        if (value.Kind != TPropValue::vkIdent)
          throw EReadError(where + ": expected a handler name");
        const THandlerEntry* h = FTable.FindHandler(value.Str);
        if (!h)
          throw EReadError(where + ": " + FTable.ClassName() + " has no handler " + value.Str);
        try {
          (*bind)(Target, FForm, *h);
        } catch (const std::exception& e) {
          throw EReadError(where + ": " + e.what());
        }
        continue;
      }
      const TClassInfo::TSetter* set = FindPropertySetter(ClassName, name);
      if (!set) throw EReadError(where + ": no such property in " + ClassName);
      try {
        (*set)(Target, value);
      } catch (const std::exception& e) {
        throw EReadError(where + ": " + e.what());
      }
    }
  }

  TForm& FForm;
  const TFormTable& FTable;
  // A reference: the reader must not outlive the caller's Source string.
  const String& FSource;
  const TFormObject* FRoot = nullptr;
  // Creation order, the form first.
  std::vector<TComponent*> FCreated;
  // Lowercased names of table fields that received a component.
  std::set<String> FAssigned;
  // Lowercased names of components created so far.
  std::set<String> FNames;
};

}  // namespace

void TForm::ReadDescription(const TFormTable& Table, const String& Description,
                            const String& Source) {
  // FInDescription stays set while parsing and reading, is cleared even when either throws, and
  // OnCreate runs through RunHandler only after a complete read.
  FInDescription = true;
  try {
    TFormObject root = ParseFormText(Description, Source);
    TReader(*this, Table, Source).Read(root);
  } catch (...) {
    FInDescription = false;
    throw;
  }
  FInDescription = false;
  RunHandler(this, [this] { OnCreate(this); });
}
