/*
 * Reads the GeoSym label tables, builds text symbols from them on demand and draws the label chain
 * of a feature. CreateTextSymbols reduces each join row to row numbers in the tables held by
 * CGSRules; GetSymbol later finds the join by id, lets Build make the symbol and keeps it for the
 * next request. Abbreviations are held apart in CAbrevArray, where CGSTextSymbol::FormatText looks
 * them up through the factory. Initialize has to run before symbols can be found, and joins can be
 * built from only while the rules load they were read under is current.
 */
#include "GSTextSymbolFactory.h"

#include <oxrt/input_file.h>
#include <oxrt/utf8.h>

#include <sys/stat.h>

#include <algorithm>
#include <string_view>
#include <utility>

#include "GSRules.h"
#include "Logger.h"
#include "OXGeoSymUtils.h"
#include "TextFileDB.h"

CGSTextSymbolFactory* CGSTextSymbolFactory::m_CGSTextSymbolFactory = nullptr;
// An attribute with exactly this text adds nothing to a label.
const wchar_t* const CGSText::S_NAValue = L"N/A";
// Features already logged for a missing abbreviation, so that redrawing does not repeat the
// message.
std::set<std::wstring> CGSText::s_abbrErrFeatures;

namespace {

constexpr size_t kLineChars = 1023;
constexpr long kBuckets = 10009;
// An abbreviation table holds a few thousand pairs; far more is no table of these.
constexpr uint64_t kMaxTableBytes = 256 * 1024 * 1024;

// A cursor counts as standing on a row while its first column has a value; CodeLookup ends its
// walk on this test.
bool HasRow(const CGSRulesCursor* cursor) { return cursor != nullptr && cursor->GetValue(0L) != nullptr; }

long NumberIn(const wchar_t* text) { return text ? std::wcstol(text, nullptr, 10) : 0; }

// Empty without a rules folder: nothing is then read.
std::wstring RulesFile(const wchar_t* name) { return CGSRules::Instance()->RulesFile(name); }

}  // namespace

// ---------------------------------------------------------------------------
// Abbreviations.

CAbrevArray::CAbrevArray(const wchar_t* path) {
  const std::string file = oxrt::ToUtf8(path ? path : L"");
  struct stat st {};
  // A missing table goes only to the debug log, not to the problem list: labels then show the
  // plain values.
  if (::stat(file.c_str(), &st) != 0) {
    Logger::Debug(L"could not open text file DB '%s'", path ? path : L"");
    return;
  }
  CGSRules* rules = CGSRules::Instance();
  // The table's bytes count toward the folder's bound, as every rules table's do.
  auto overBound = [&] {
    rules->AddProblem(L"'" + std::wstring(path) + L"' not loaded: " + CGSRules::kFolderBound +
                      L"; labels are not abbreviated");
  };
  // Checked by file size first, so that a table over the bound is not read into memory at all. The
  // bytes actually read are charged further down.
  if (S_ISREG(st.st_mode) && uint64_t(st.st_size) > rules->FolderBytesLeft()) {
    overBound();
    return;
  }
  // A folder, a pipe or a device here is reported as every other rules table is.
  std::string text, why;
  if (!oxrt::ReadInputFile(file, kMaxTableBytes, &text, &why)) {
    rules->AddProblem(L"cannot read the abbreviation table '" + std::wstring(path) + L"': " + oxrt::FromUtf8(why) +
                      L"; labels are not abbreviated");
    return;
  }
  if (!rules->TakeFolderBytes(text.size())) {
    overBound();
    return;
  }
  // Each section's buckets count too: a file of many small sections takes
  // far more than its bytes.
  const uint64_t sectionBytes =
      sizeof(CHashTable<std::wstring>) + uint64_t(CHashTable<std::wstring>::PickPrime(kBuckets)) * sizeof(void*);
  // Everything up to and including the first line that starts with a semicolon is header. After
  // it, "12:" opens section 12 and "3|abc" maps the value 3 to abc within that section.
  bool inHeader = true;
  bool sectionOpen = false;
  CHashTable<std::wstring>* section = nullptr;  // null: a repeated section, whose pairs nobody reaches
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string_view bytes(text.data() + at, end - at);
    // For a last line without a newline this steps past the end, which ends the loop.
    at = end + 1;
    if (!bytes.empty() && bytes.back() == '\r') bytes.remove_suffix(1);
    std::wstring line = DecodeTableText(std::string(bytes));
    // Only the first characters of an overlong line count; the rest is dropped.
    if (line.size() > kLineChars) line.resize(kLineChars);
    if (inHeader) {
      if (!line.empty() && line[0] == L';') inHeader = false;
      continue;
    }
    // The bar is tested before the colon, so that a pair such as "3|a:b" is not taken for a new
    // section.
    const size_t bar = line.find(L'|');
    if (bar != std::wstring::npos && sectionOpen) {
      if (section == nullptr) continue;
      auto* abbreviation = new std::wstring(line.substr(bar + 1));
      // A refused key leaves the string with this code, which has to free it.
      if (!section->AddKey(line.substr(0, bar), abbreviation)) delete abbreviation;
      continue;
    }
    const size_t colon = line.find(L':');
    if (colon == std::wstring::npos) continue;
    const std::wstring name = line.substr(0, colon);
    // Marked open even if the section is then rejected: its pairs are dropped instead of falling
    // through to the colon test or into the section before.
    sectionOpen = true;
    section = nullptr;
    if (name.empty() || m_abbreviations.GetMember(name) != nullptr) continue;
    if (!rules->TakeFolderBytes(sectionBytes)) {
      rules->AddProblem(L"'" + std::wstring(path) + L"' not loaded from its section '" + name + L"' on: " +
                        CGSRules::kFolderBound + L", counting " + std::to_wstring(sectionBytes >> 10) +
                        L" KiB for each abbreviation section");
      // Sections read so far stay in use; only this one and those after it are lost.
      break;
    }
    auto* table = new CHashTable<std::wstring>(kBuckets, hash_fun1);
    if (m_abbreviations.AddKey(name, table))
      section = table;
    else
      delete table;
  }
}

CAbrevArray::~CAbrevArray() {
  // The strings of each section go first, while the outer table still leads to the sections; the
  // sections themselves follow.
  for (const std::wstring& key : static_cast<const std::list<std::wstring>&>(m_abbreviations))
    if (CHashTable<std::wstring>* section = m_abbreviations.GetMember(key)) section->RemoveAllKey(true);
  m_abbreviations.RemoveAllKey(true);
}

// Null means that there is no abbreviation, be it for an empty argument, an unknown section or an
// unknown value; FormatText then shows the value itself. The returned text belongs to this table.
const wchar_t* CAbrevArray::getAbbreviation(const wchar_t* index, const wchar_t* value) const {
  if (index == nullptr || value == nullptr || *index == L'\0' || *value == L'\0') return nullptr;
  const CHashTable<std::wstring>* section = m_abbreviations.GetMember(index);
  if (section == nullptr) return nullptr;
  const std::wstring* abbreviation = section->GetMember(value);
  return abbreviation ? abbreviation->c_str() : nullptr;
}

// ---------------------------------------------------------------------------
// The factory.

CGSTextSymbolFactory* CGSTextSymbolFactory::getFactory() {
  // Creation is guarded, so two threads cannot each make a factory. A new factory is empty until
  // Initialize runs.
  std::lock_guard lock(CGSRules::Guard());
  if (m_CGSTextSymbolFactory == nullptr) m_CGSTextSymbolFactory = new CGSTextSymbolFactory;
  return m_CGSTextSymbolFactory;
}

// Destroys the symbols handed out by GetSymbol. Label chains keep plain pointers to them, so no
// chain may be drawn afterwards.
void CGSTextSymbolFactory::Release() {
  std::lock_guard lock(CGSRules::Guard());
  if (m_CGSTextSymbolFactory) m_CGSTextSymbolFactory->Empty();
  delete m_CGSTextSymbolFactory;
  m_CGSTextSymbolFactory = nullptr;
}

// The two steps are independent: abbreviations are loaded even when the symbols could not be.
void CGSTextSymbolFactory::Initialize() {
  CreateTextSymbols();
  LoadAbbreviations();
}

HRESULT CGSTextSymbolFactory::CreateTextSymbols() {
  const std::wstring joinFile = RulesFile(L"textjoin.txt"), colorFile = RulesFile(L"color.txt");
  if (joinFile.empty() || colorFile.empty()) return E_FAIL;
  CGSRules* rules = CGSRules::Instance();
  // The colours are read first, as every join row looks its colour up while it is read.
  CTextFileDB colors;
  colors.Load(colorFile.c_str());
  // Build compares this with the current load, because the row numbers stored in the joins mean
  // nothing in the tables of another load.
  m_nRulesLoad = rules->LoadNumber();
  std::vector<Join> joins;
  // Each join row is taken as it is read: only what its symbol needs is kept.
  auto take = [&](const CTextFileDB& join) {
    // Without colours the whole load fails below, so no row is worth taking.
    if (!colors.IsLoaded()) return;
    if (joins.empty()) joins.reserve(join.RowsInFile());
    const long id = NumberIn(join.GetValue(0, 0));
    const wchar_t* charRow = join.GetValue(0, 1);
    const wchar_t* locRow = join.GetValue(0, 2);
    CGSRulesCursor* found = nullptr;
    if (FAILED(rules->Query(found, L"textchar.txt", L"id", charRow ? charRow : L""))) found = nullptr;
    std::unique_ptr<CGSRulesCursor> character(found);
    found = nullptr;
    // A location of -1 asks for no placement. An empty cell reads as 0 and is still looked up.
    if (NumberIn(locRow) != -1 && FAILED(rules->Query(found, L"textloc.txt", L"id", locRow ? locRow : L"")))
      found = nullptr;
    std::unique_ptr<CGSRulesCursor> location(found);
    // A join whose character query gave no cursor yields no symbol and is dropped.
    if (!character) return;
    auto rowOf = [](const CGSRulesCursor& cursor) {
      return cursor.IsValid() && cursor.GetRowNum() >= 0 ? int32_t(cursor.GetRowNum()) : kNoRow;
    };
    // Two cases are kept apart: kNoPlacement leaves the symbol without a location, so its text
    // continues the label before it, while kNoRow stands for a placement whose row was not found
    // and still gives a label of its own, at offset zero.
    Join j{id, rowOf(*character), location ? rowOf(*location) : kNoPlacement, 0, false};
    // A character row that is missing has no colour index: the symbol stays black.
    if (const wchar_t* index = character->GetValue(4L)) {
      CGSRulesCursor* colorCursor = nullptr;
      colors.Query(colorCursor, L"index", index);
      std::unique_ptr<CGSRulesCursor> color(colorCursor);
      LONG rgb = 0;
      if (HasRow(color.get()) &&
          CGSTextSymbol::ColorOf(color->GetValue(L"red"), color->GetValue(L"green"), color->GetValue(L"blue"), &rgb)) {
        j.rgb = uint32_t(rgb);
        j.hasColor = true;
      }
    }
    joins.push_back(j);
  };
  CTextFileDB join;
  join.Load(joinFile.c_str(), take);
  // Both tables are looked at before the method gives up, so one load reports both if neither can
  // be read.
  for (auto [table, path] : {std::pair{&join, &joinFile}, {&colors, &colorFile}})
    if (!table->IsLoaded())
      rules->AddProblem(L"cannot read the text table '" + *path + L"': features are drawn without labels");
    else
      rules->AddProblemIfCut(*table);
  if (!join.IsLoaded() || !colors.IsLoaded()) return E_FAIL;
  // An id that is already stored keeps its first row.
  std::stable_sort(joins.begin(), joins.end(), [](const Join& a, const Join& b) { return a.id < b.id; });
  joins.erase(std::unique(joins.begin(), joins.end(), [](const Join& a, const Join& b) { return a.id == b.id; }),
              joins.end());
  // Room was taken for every line: given back only when repeated ids or
  // rows without a symbol left much of it unused, as that copies the rows.
  if (joins.capacity() - joins.size() > joins.size() / 8) joins.shrink_to_fit();
  m_joins = std::move(joins);
  return S_OK;
}

std::unique_ptr<CGSTextSymbol> CGSTextSymbolFactory::Build(const Join& join) const {
  const CGSRules* rules = CGSRules::m_CGSRules;
  // The rows belong to the tables of one load: without them there is nothing to build from.
  if (rules == nullptr || rules->LoadNumber() != m_nRulesLoad) return nullptr;
  const CTextFileDB* characters = rules->Table(L"textchar.txt");
  if (characters == nullptr) return nullptr;
  // For a missing character row each column reads as null, which the setters accept: the size
  // becomes 10 and there is no prefix, suffix or abbreviation.
  auto character = [&](long column) {
    return join.character == kNoRow ? nullptr : characters->GetValue(join.character, column);
  };
  auto symbol = std::make_unique<CGSTextSymbol>();
  if (const wchar_t* font = CodeLookup(L"tfont", character(1))) symbol->putFont(font);
  if (const wchar_t* style = CodeLookup(L"tstyle", character(2))) symbol->putStyle(style);
  symbol->putSize(character(3));
  if (join.hasColor) symbol->putColor(LONG(join.rgb));
  symbol->putPrependText(character(5));
  symbol->putAppendText(character(6));
  symbol->putAbbreviationIndex(character(7));
  if (join.location != kNoPlacement) {
    const CTextFileDB* locations = rules->Table(L"textloc.txt");
    auto location = [&](long column) {
      return join.location == kNoRow || locations == nullptr ? nullptr : locations->GetValue(join.location, column);
    };
    if (const wchar_t* justification = CodeLookup(L"tjust", location(1))) symbol->putJustification(justification);
    // Called even when the location cells are missing, since this call is what marks the symbol as
    // placed.
    symbol->putOffset(location(2), location(3));
  }
  return symbol;
}

void CGSTextSymbolFactory::LoadAbbreviations() {
  const std::wstring path = RulesFile(L"textabbr.txt");
  // Dropped before the path is checked, so that abbreviations of an earlier load do not linger
  // when there is no rules folder.
  m_pcTextAbbrev.reset();
  if (!path.empty()) m_pcTextAbbrev = std::make_unique<CAbrevArray>(path.c_str());
}

CGSTextSymbol* CGSTextSymbolFactory::GetTextSymbol(const wchar_t* id) const {
  if (id == nullptr) return nullptr;
  const long n = NumberIn(id);
  // Ids start at 1: null, zero, negative and non-numeric text give no symbol.
  return n > 0 ? GetSymbol(n) : nullptr;
}

// The factory owns the result; callers must not delete it. A failed build is not stored, so the
// next request tries again.
CGSTextSymbol* CGSTextSymbolFactory::GetSymbol(long id) const {
  // Drawing threads share the factory, as they share the store it builds from.
  std::lock_guard lock(CGSRules::Guard());
  if (auto it = m_symbols.find(id); it != m_symbols.end()) return it->second.get();
  auto join = std::lower_bound(m_joins.begin(), m_joins.end(), id, [](const Join& j, long v) { return j.id < v; });
  // The search stops at the first id that is not smaller: with ids 3 and 7, a search for 5 lands
  // on 7 and has to be rejected here.
  if (join == m_joins.end() || join->id != id) return nullptr;
  std::unique_ptr<CGSTextSymbol> built = Build(*join);
  if (!built) return nullptr;
  return m_symbols.emplace(id, std::move(built)).first->second.get();
}

const wchar_t* CGSTextSymbolFactory::getTextAbbreviation(const wchar_t* index, const wchar_t* value) const {
  return m_pcTextAbbrev ? m_pcTextAbbrev->getAbbreviation(index, value) : nullptr;
}

void CGSTextSymbolFactory::Empty() {
  m_symbols.clear();
  // Swapping with an empty vector gives the memory back, which clear() need not do.
  std::vector<Join>().swap(m_joins);
  m_pcTextAbbrev.reset();
}

const wchar_t* CGSTextSymbolFactory::CodeLookup(const wchar_t* attribute, const wchar_t* value) const {
  if (attribute == nullptr || value == nullptr) return nullptr;
  CGSRulesCursor* found = nullptr;
  if (FAILED(CGSRules::Instance()->Query(found, L"code.txt", L"attribute", attribute))) return nullptr;
  std::unique_ptr<CGSRulesCursor> cursor(found);
  for (; HasRow(cursor.get()); cursor->Next()) {
    // Values are compared as text, so "1" does not match "01"; the first match wins.
    const wchar_t* v = cursor->GetValue(L"value");
    if (v != nullptr && std::wcscmp(v, value) == 0) return cursor->GetValue(L"description");
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// The label chain.

void CGSText::addSymbol(CGSTextSymbol* symbol, LONG descColIdx, LONG colIdx) {
  // New entries go to the tail, as Draw joins and places texts in the order in which they were
  // added.
  CGSText* last = this;
  while (last->m_next) last = last->m_next.get();
  last->m_next = std::make_unique<CGSText>(symbol, descColIdx, colIdx);
}

CComPtr<ISymbol> CGSText::GetSymbol() const {
  for (const CGSText* entry = this; entry != nullptr; entry = entry->m_next.get())
    if (entry->m_pcTextSymbol) return entry->m_pcTextSymbol->GetSymbol();
  return nullptr;
}

// Collects text along the chain until an entry with its own location starts a new label. With A
// placed, B unplaced and C placed, the texts of A and B are joined and drawn with A's symbol, then
// C is drawn alone. Text already in the argument when the call starts comes before the first
// label.
void CGSText::Draw(IDisplay* display, IGeometry* shape, IFeature* feature, CComBSTR& text, CGSTextSymbol* symbol) {
  for (CGSText* entry = this; entry != nullptr;) {
    CGSTextSymbol* ts = entry->m_pcTextSymbol;
    if (ts == nullptr || feature == nullptr) return;
    // Abbreviations are keyed by the raw attribute value, so an entry that uses them reads the
    // value column even if a description column exists.
    const LONG column =
        entry->m_nDescColIdx != -1 && !ts->UsesAbbreviatedText() ? entry->m_nDescColIdx : entry->m_nColIdx;
    CComVariant value;
    feature->get_Value(column, &value);
    // A sounding is drawn at once from its number and adds nothing to the collected text.
    if (ts->IsSoundingText()) {
      ts->Draw(display, shape, value);
    } else {
      CComVariant asText;
      // Values that cannot become text are skipped without ending the label.
      if (SUCCEEDED(VariantChangeType(&asText, &value, 0, VT_BSTR)) && asText.vt == VT_BSTR &&
          std::wcscmp(asText.bstrVal ? asText.bstrVal : L"", S_NAValue) != 0) {
        CComBSTR piece(asText.bstrVal);
        if (ts->FormatText(piece) == E_INVALIDARG && ts->UsesAbbreviatedText() && Logger::EnableDebug) {
          const std::wstring description = DescribeFeature(feature);
          if (s_abbrErrFeatures.insert(description).second)
            Logger::Debug(L"%s:  abbreviation not found for index '%s', attribute value '%s'", description.c_str(),
                          ts->GetAbbreviationIndex(), asText.bstrVal ? asText.bstrVal : L"");
        }
        text.Append(piece);
      }
    }
    // An unplaced entry draws with the symbol carried over from the start of its label; without
    // one it uses its own.
    CGSTextSymbol* drawing = ts->KnowsLocation() || symbol == nullptr ? ts : symbol;
    CGSText* next = entry->m_next.get();
    // The next entry continues this label, so drawing is put off and the symbol carried along.
    if (next != nullptr && next->m_pcTextSymbol != nullptr && !next->m_pcTextSymbol->KnowsLocation()) {
      symbol = drawing;
      entry = next;
      continue;
    }
    if (ts->IsSoundingText()) return;
    drawing->Draw(display, shape, text.m_str ? text.m_str : CComBSTR(L"").m_str);
    if (next == nullptr) return;
    // The next label starts with empty text and no carried symbol; otherwise it would repeat the
    // label just drawn.
    text.Empty();
    symbol = nullptr;
    entry = next;
  }
}
