// TMemIniFile: parse, edit and write INI text.
#include "vcl/IniFiles.h"

#include <cmath>
#include <limits>

#include "AtomicFile.h"
#include "Lines.h"

// When ReadWholeFile fails, SetText is skipped, so the object starts with no sections but keeps
// FFileName, and UpdateFile still writes to that name.
TMemIniFile::TMemIniFile(const String& FileName) : FFileName(FileName) {
  String text;
  if (vcl_detail::ReadWholeFile(FileName, text)) SetText(text);
}

void TMemIniFile::SetText(const String& Text) {
  FSections.clear();
  String body = Text;
  // A leading three-byte mark is removed before splitting so that it cannot cling to the first
  // header and hide it.
  if (body.compare(0, 3, "\xEF\xBB\xBF") == 0) body.erase(0, 3);
  TSection* current = nullptr;
  for (const String& raw : vcl_detail::SplitLines(body)) {
    String line = Trim(raw);
    // Lines are trimmed first, so an indented ';' line is a comment too; comments and blank lines
    // are not stored, and GetText never writes them back.
    if (line.empty() || line[0] == ';') continue;
    // A header needs at least its two brackets, and its name is trimmed, so '[ Main ]' gives
    // 'Main'; a repeated header makes a second section that lookups never reach, since FindSection
    // returns the first match.
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
      FSections.push_back({Trim(line.substr(1, line.size() - 2)), {}});
      current = &FSections.back();
      continue;
    }
    // Lines before the first header belong to no section and are dropped.
    if (!current) continue;
    size_t eq = line.find('=');
    // A line without '=' is kept as a non-key line holding its whole text; it is written back, but
    // key lookups skip it. Otherwise the split is at the first '=', so 'a = b=c' gives key 'a' and
    // value 'b=c'.
    if (eq == String::npos)
      current->Lines.push_back({false, line, String()});
    else
      current->Lines.push_back({true, Trim(line.substr(0, eq)), Trim(line.substr(eq + 1))});
  }
}

// Each section is written as its header, then its lines ended by CRLF, then a blank line.
String TMemIniFile::GetText() const {
  String out;
  for (const TSection& s : FSections) {
    out += "[" + s.Name + "]\r\n";
    for (const TLine& l : s.Lines) out += (l.IsKey ? l.Name + "=" + l.Value : l.Name) + "\r\n";
    out += "\r\n";
  }
  return out;
}

// Names compare case-insensitively, and the first match wins.
TMemIniFile::TSection* TMemIniFile::FindSection(const String& Section) {
  for (TSection& s : FSections)
    if (SameText(s.Name, Section)) return &s;
  return nullptr;
}

const TMemIniFile::TSection* TMemIniFile::FindSection(const String& Section) const {
  // The const overload reuses the other one; the cast does no harm because FindSection only reads.
  return const_cast<TMemIniFile*>(this)->FindSection(Section);
}

namespace {
// The return type follows the constness of the list, so one body gives TLine* to writers and const
// TLine* to readers; only key lines match, case-insensitively, and the first one wins.
template <class Lines>
auto FindKey(Lines& lines, const String& Key) -> decltype(&lines[0]) {
  for (auto& l : lines)
    if (l.IsKey && SameText(l.Name, Key)) return &l;
  return nullptr;
}
}  // namespace

String TMemIniFile::ReadString(const String& Section, const String& Key,
                               const String& Default) const {
  const TSection* s = FindSection(Section);
  if (!s) return Default;
  const TLine* l = FindKey(s->Lines, Key);
  return l ? l->Value : Default;
}

int TMemIniFile::ReadInteger(const String& Section, const String& Key, int Default) const {
  String v = ReadString(Section, Key, String());
  // A C-style prefix is rewritten, so '0x1F' becomes '$1F' and reads as 31; a missing key yields
  // an empty string, which StrToIntDef turns into Default.
  if (v.size() > 2 && v[0] == '0' && (v[1] == 'x' || v[1] == 'X')) v = "$" + v.substr(2);
  return StrToIntDef(v, Default);
}

double TMemIniFile::ReadFloat(const String& Section, const String& Key, double Default) const {
  String v = ReadString(Section, Key, String());
  Extended x = 0;
  // A missing key, an empty value or text that TryStrToFloat rejects all give Default.
  if (v.empty() || !TryStrToFloat(v, x)) return Default;
  // An extended value beyond the double range would become infinite.
  if (std::fabs(x) > static_cast<Extended>(std::numeric_limits<double>::max())) return Default;
  return static_cast<double>(x);
}

bool TMemIniFile::ReadBool(const String& Section, const String& Key, bool Default) const {
  // Default is passed on as 1 or 0, so a missing or non-numeric value keeps it; any other integer,
  // such as '2' or '$FF', reads as true.
  return ReadInteger(Section, Key, Default ? 1 : 0) != 0;
}

void TMemIniFile::WriteString(const String& Section, const String& Key, const String& Value) {
  auto hasLineEnd = [](const String& s) { return s.find_first_of("\r\n") != String::npos; };
  // A line end would split the entry into two lines on the next SetText.
  if (hasLineEnd(Section) || hasLineEnd(Key) || hasLineEnd(Value))
    throw Exception("INI names and values cannot hold line ends");
  if (Trim(Section).empty() || Trim(Key).empty())
    throw Exception("INI section and key names cannot be empty");
  // A '=' in a key would move the split on reload: key 'a=b' with value 'c' would come back as key
  // 'a' with value 'b=c'.
  if (Section.find(']') != String::npos || Key.find('=') != String::npos)
    throw Exception("INI section names cannot hold ']', key names cannot hold '='");
  TSection* s = FindSection(Section);
  // A new section keeps Section exactly as given and goes at the end.
  if (!s) {
    FSections.push_back({Section, {}});
    s = &FSections.back();
  }
  // An existing key keeps its place but takes the spelling of Key, so writing 'WIDTH' over 'Width'
  // changes the name written out.
  if (TLine* l = FindKey(s->Lines, Key)) {
    l->Name = Key;
    l->Value = Value;
  } else {
    s->Lines.push_back({true, Key, Value});
  }
}

void TMemIniFile::WriteInteger(const String& Section, const String& Key, int Value) {
  WriteString(Section, Key, IntToStr(Value));
}

void TMemIniFile::WriteFloat(const String& Section, const String& Key, double Value) {
  WriteString(Section, Key, FloatToStr(Value));
}

void TMemIniFile::WriteBool(const String& Section, const String& Key, bool Value) {
  // Booleans are stored as '1' and '0', which ReadBool reads back through ReadInteger.
  WriteString(Section, Key, Value ? "1" : "0");
}

bool TMemIniFile::SectionExists(const String& Section) const {
  return FindSection(Section) != nullptr;
}

bool TMemIniFile::ValueExists(const String& Section, const String& Key) const {
  const TSection* s = FindSection(Section);
  return s && FindKey(s->Lines, Key);
}

void TMemIniFile::DeleteKey(const String& Section, const String& Key) {
  TSection* s = FindSection(Section);
  if (!s) return;
  // Only the first matching key is removed; a duplicate read from the file survives and becomes
  // what ReadString finds next.
  for (auto it = s->Lines.begin(); it != s->Lines.end(); ++it)
    if (it->IsKey && SameText(it->Name, Key)) {
      s->Lines.erase(it);
      return;
    }
}

void TMemIniFile::EraseSection(const String& Section) {
  // Only the first section of that name is erased; a repeated header from the file then becomes
  // reachable by lookups.
  for (auto it = FSections.begin(); it != FSections.end(); ++it)
    if (SameText(it->Name, Section)) {
      FSections.erase(it);
      return;
    }
}

std::vector<String> TMemIniFile::ReadSections() const {
  std::vector<String> names;
  for (const TSection& s : FSections) names.push_back(s.Name);
  return names;
}

// Only key names are listed; non-key lines are skipped, and an unknown section gives an empty
// list.
std::vector<String> TMemIniFile::ReadSection(const String& Section) const {
  std::vector<String> keys;
  if (const TSection* s = FindSection(Section))
    for (const TLine& l : s->Lines)
      if (l.IsKey) keys.push_back(l.Name);
  return keys;
}

// The whole text from GetText is handed to ReplaceFile, so comments and lines before the first
// header, which were dropped on reading, are lost from the file.
void TMemIniFile::UpdateFile() { vcl_detail::ReplaceFile(FFileName, GetText()); }
