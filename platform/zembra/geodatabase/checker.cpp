// The field checker: makes field and table names valid for the workspace they
// are bound for, and reports which names it changed and why.
#include "classes.h"
#include "enumerator.h"
#include "objects.h"

#include <cpl_string.h>

#include <cctype>
#include <clocale>
#include <cwchar>
#include <cwctype>
#include <unordered_set>

namespace gdb {

namespace {

// The widest text a dBASE field holds.
constexpr long long kDbaseTextBytes = 254;

struct NameRules {
  size_t maxField;
  size_t maxTable;
  WsKind kind;
  bool bytes;  // the limits count bytes of UTF-8, else characters
};

NameRules RulesFor(IWorkspace* ws) {
  WsKind kind = WsKind::Shapefile;
  if (auto store = StoreOf(ws)) {
    kind = store->kind();
  } else if (ws) {
    veskWorkspaceType t = veskFileSystemWorkspace;
    ws->get_Type(&t);
    kind = t == veskFileSystemWorkspace ? WsKind::Shapefile : WsKind::FileGDB;
  }
  // dBASE keeps a name in 10 bytes, PostgreSQL in 63.
  const bool bytes = kind == WsKind::Shapefile || kind == WsKind::Postgres;
  return {InfoOf(kind).maxFieldName, InfoOf(kind).maxTableName, kind, bytes};
}

// The bytes of UTF-8 a character takes.
size_t Utf8Bytes(wchar_t c) {
  const auto u = static_cast<unsigned long>(c);
  return u < 0x80 ? 1 : u < 0x800 ? 2 : u < 0x10000 ? 3 : 4;
}

locale_t Unicode() {
  static const locale_t unicode = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(nullptr));
  return unicode;
}

// Letters and digits of every script, whatever the process's locale.
bool Letter(wchar_t c, bool orDigit) {
  if (static_cast<unsigned long>(c) < 0x80) return orDigit ? std::isalnum(int(c)) != 0 : std::isalpha(int(c)) != 0;
  const locale_t unicode = Unicode();
  if (!unicode) return true;  // no table of the scripts: a name keeps what it has
  return orDigit ? iswalnum_l(wint_t(c), unicode) != 0 : iswalpha_l(wint_t(c), unicode) != 0;
}

// A mark written over or beside the character before it (an accent, a vowel
// sign, a virama, the joiners some scripts need), which belongs to the word;
// not the invisible spaces and byte order mark that share its zero width.
bool CombiningMark(wchar_t c) {
  const auto u = static_cast<unsigned long>(c);
  if (u < 0x300 || u == 0x200B || u == 0xFEFF || (u >= 0x2060 && u <= 0x206F)) return false;
  const locale_t unicode = Unicode();
  if (!unicode) return true;
  const locale_t was = uselocale(unicode);
  const int width = wcwidth(c);
  uselocale(was);
  return width == 0;
}

bool StartsWithLetter(const std::string& s) {
  const std::wstring w = Wide(s.c_str());
  return !w.empty() && Letter(w[0], false);
}

// The longest head of a name within a limit, cut between characters.
std::wstring Head(const std::wstring& s, size_t limit, bool bytes) {
  size_t used = 0, i = 0;
  for (; i < s.size(); ++i) {
    const size_t size = bytes ? Utf8Bytes(s[i]) : 1;
    if (used + size > limit) break;
    used += size;
  }
  return s.substr(0, i);
}

std::string Head(const std::string& s, size_t limit, bool bytes) { return Utf8(Head(Wide(s.c_str()), limit, bytes)); }

bool Reserved(const std::string& name) {
  static const char* words[] = {
      "ADD",  "ALL",    "ALTER",  "AND",      "AS",    "ASC",  "BETWEEN", "BY",     "CASE",   "COLUMN", "CREATE",
      "DATE", "DELETE", "DESC",   "DISTINCT", "DROP",  "ELSE", "EXISTS",  "FOR",    "FROM",   "GROUP",  "HAVING",
      "IN",   "INDEX",  "INSERT", "INTO",     "IS",    "JOIN", "KEY",     "LIKE",   "NOT",    "NULL",   "ON",
      "OR",   "ORDER",  "SELECT", "SET",      "TABLE", "THEN", "UNION",   "UPDATE", "VALUES", "WHEN",   "WHERE"};
  std::string up = Upper(name);
  for (const char* w : words)
    if (up == w) return true;
  return false;
}

// Fixes one name; flags tell what was wrong.
std::string FixName(const std::string& in, size_t maxLen, bool bytes, char prefix, bool* badChar, bool* reserved,
                    bool* tooLong) {
  *badChar = *reserved = *tooLong = false;
  std::wstring n;
  for (wchar_t c : Wide(in.c_str())) {
    if (c == L'_' || Letter(c, true) || (!n.empty() && CombiningMark(c))) {
      n += c;
    } else {
      n += L'_';
      *badChar = true;
    }
  }
  if (n.empty()) {
    n = std::wstring(1, wchar_t(prefix)) + L"IELD";
    *badChar = true;
  }
  if (!Letter(n[0], false)) {
    n = std::wstring(1, wchar_t(prefix)) + n;
    *badChar = true;
  }
  if (Reserved(Utf8(n))) {
    n += L"_";
    *reserved = true;
  }
  std::wstring head = Head(n, maxLen, bytes);
  if (head.size() < n.size()) {
    n = std::move(head);
    *tooLong = true;
  }
  return Utf8(n);
}

class ATL_NO_VTABLE CoFieldError : public CComObjectRootEx<CComSingleThreadModel>, public IFieldError {
 public:
  BEGIN_COM_MAP(CoFieldError)
  COM_INTERFACE_ENTRY(IFieldError)
  END_COM_MAP()
  STDMETHOD(get_FieldIndex)(LONG* v) override { return OutValue(v, m_index); }
  STDMETHOD(get_FieldError)(veskFieldNameErrorType* v) override { return OutValue(v, m_error); }
  LONG m_index = 0;
  veskFieldNameErrorType m_error = veskNoFieldError;
};

using CoEnumFieldError = CoEnumOf<IEnumFieldError, IFieldError>;

class ATL_NO_VTABLE CoFieldChecker : public CComObjectRootEx<CComSingleThreadModel>,
                                     public CComCoClass<CoFieldChecker, &CLSID_FieldChecker>,
                                     public IFieldChecker,
                                     public ISupportErrorInfo {
 public:
  DECLARE_REGISTRY_RESOURCEID(IDR_FIELDCHECKER)
  BEGIN_COM_MAP(CoFieldChecker)
  COM_INTERFACE_ENTRY(IFieldChecker)
  COM_INTERFACE_ENTRY(ISupportErrorInfo)
  END_COM_MAP()

  STDMETHOD(InterfaceSupportsErrorInfo)(REFIID) override { return S_OK; }
  STDMETHOD(get_InputWorkspace)(IWorkspace** w) override { return OutCopy(w, m_input); }
  STDMETHOD(putref_InputWorkspace)(IWorkspace* w) override {
    m_input = w;
    return S_OK;
  }
  STDMETHOD(get_ValidateWorkspace)(IWorkspace** w) override { return OutCopy(w, m_validate); }
  STDMETHOD(putref_ValidateWorkspace)(IWorkspace* w) override {
    m_validate = w;
    return S_OK;
  }

  STDMETHOD(Validate)(IFields* fields, IEnumFieldError** errors, IFields** fixed) override {
    if (errors) *errors = nullptr;
    if (fixed) *fixed = nullptr;
    if (!fields || !fixed) return E_POINTER;
    NameRules rules = RulesFor(m_validate);
    CComPtr<IFieldsEdit> out;
    HRESULT hr = out.CoCreateInstance(CLSID_Fields);
    if (FAILED(hr)) return hr;
    CComObject<CoEnumFieldError>* errs;
    hr = NewObject(&errs);
    if (FAILED(hr)) return hr;
    CComPtr<IEnumFieldError> keepErrs(errs);
    errs->Release();
    // Names given so far, folded: a set, so wide tables are checked in linear time.
    std::unordered_set<std::string> taken;
    // A database's text widths count characters; a dBASE, CSV or VPF table's count bytes.
    const WsKind from = m_input ? RulesFor(m_input).kind : WsKind::Shapefile;
    const bool widthsInCharacters =
        rules.kind == WsKind::Shapefile &&
        (from == WsKind::Personal || from == WsKind::FileGDB || from == WsKind::Postgres || from == WsKind::InMemory);
    LONG n = 0;
    fields->get_FieldCount(&n);
    for (LONG i = 0; i < n; ++i) {
      CComPtr<IField> f;
      hr = fields->get_Field(i, &f);
      if (FAILED(hr) || !f)
        return Fail(E_INVALIDARG, "Field checker: field " + std::to_string(i) + " is missing", IID_IFieldChecker,
                    CLSID_FieldChecker);
      CComBSTR name;
      f->get_Name(&name);
      std::string original = Utf8(name.m_str);
      bool badChar, reserved, tooLong;
      std::string fixedName = FixName(original, rules.maxField, rules.bytes, 'F', &badChar, &reserved, &tooLong);
      veskFieldNameErrorType error = badChar    ? veskInvalidCharacter
                                     : reserved ? veskSQLReservedWord
                                     : tooLong  ? veskInvalidFieldNameLength
                                                : veskNoFieldError;
      auto isTaken = [&](const std::string& s) { return taken.count(Lower(s)) > 0; };
      if (isTaken(fixedName)) {
        for (int k = 1;; ++k) {
          std::string suffix = std::string(1, '_').append(std::to_string(k));
          std::string base = Head(fixedName, rules.maxField - suffix.size(), rules.bytes);
          if (!isTaken(base + suffix)) {
            fixedName = base + suffix;
            break;
          }
        }
        if (error == veskNoFieldError) error = veskDuplicatedFieldName;
      }
      taken.insert(Lower(fixedName));
      CComQIPtr<IClone> c(f);
      CComPtr<IClone> copy;
      CComPtr<IField> nf;
      if (c && SUCCEEDED(c->Clone(&copy))) copy.QueryInterface(&nf);
      if (!nf) nf = f;
      if (rules.kind == WsKind::Shapefile) {
        // A width in characters becomes enough bytes of UTF-8 for as many;
        // so does a width in bytes of a dBASE code page, whose characters
        // of one or two bytes take up to three in UTF-8.
        const std::string encoding = DbaseTextEncoding(f);
        const bool codePage = !encoding.empty() && !EQUAL(encoding.c_str(), CPL_ENC_UTF8);
        veskFieldType type = veskFieldTypeInteger;
        LONG length = 0;
        nf->get_Type(&type);
        nf->get_Length(&length);
        CComQIPtr<IFieldEdit> fe(nf);
        if (fe && type == veskFieldTypeString && length > 0 && (widthsInCharacters || codePage))
          fe->put_Length(LONG(std::min<long long>((widthsInCharacters ? 4LL : 3LL) * length, kDbaseTextBytes)));
      }
      if (fixedName != original) {
        CComQIPtr<IFieldEdit> fe(nf);
        if (fe) fe->put_Name(CComBSTR(Wide(fixedName).c_str()));
        if (nf != f) MarkRenamed(nf, original);
        CComObject<CoFieldError>* e;
        if (SUCCEEDED(NewObject(&e))) {
          e->m_index = i;
          e->m_error = error == veskNoFieldError ? veskInvalidCharacter : error;
          errs->m_items.emplace_back(e);
          e->Release();
        }
      }
      hr = out->AddField(nf);
      if (FAILED(hr)) return hr;
    }
    *fixed = out.Detach();
    if (errors) *errors = keepErrs.Detach();
    return S_OK;
  }

  STDMETHOD(ValidateTableName)(BSTR table, BSTR* fixedName, LONG* errorType) override {
    if (!fixedName) return E_POINTER;
    NameRules rules = RulesFor(m_validate);
    std::string original = Utf8(table);
    bool badChar, reserved, tooLong;
    LONG err = veskTNNoError;
    std::string t = Trim(original);
    if (t.empty()) {
      *fixedName = AllocBstr(std::string("Table"));
      if (errorType) *errorType = veskTNEmpty;
      return S_OK;
    }
    bool badStart = !StartsWithLetter(t);
    std::string fixed = FixName(t, rules.maxTable, rules.bytes, 'T', &badChar, &reserved, &tooLong);
    if (ReservedTableName(rules.kind, fixed)) {
      fixed = FixName("T" + fixed, rules.maxTable, rules.bytes, 'T', &badChar, &reserved, &tooLong);
      reserved = true;
    }
    if (badStart) err |= veskTNInvalidStartingCharacter;
    if (badChar && !(badStart && fixed.substr(1) == t)) err |= veskTNInvalidCharacter;
    if (reserved) err |= veskTNSQLReservedWord;
    if (tooLong) err |= veskTNInvalidLength;
    *fixedName = AllocBstr(fixed);
    if (errorType) *errorType = err;
    return S_OK;
  }

  CComPtr<IWorkspace> m_input, m_validate;
};

}  // namespace

bool ReservedTableName(WsKind kind, const std::string& name) {
  if (kind != WsKind::Personal) return false;
  // The SQLite store keeps its catalog, sequences and spatial indexes under these.
  std::string low = Lower(name);
  for (const char* prefix : {"sqlite_", "rtree_", "gpkg_"})
    if (low.compare(0, std::char_traits<char>::length(prefix), prefix) == 0) return true;
  return false;
}

void AddCheckerEntries(std::vector<_ATL_OBJMAP_ENTRY>& map) { OX_GDB_ENTRY(CLSID_FieldChecker, CoFieldChecker); }

}  // namespace gdb
