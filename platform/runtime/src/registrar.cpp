// The registrar: runs .rgs registry scripts.
//
//   HKCR
//   {
//     NoRemove CLSID
//     {
//       ForceRemove {clsid} = s 'Name'
//       {
//         InprocServer32 = s '%MODULE%' { val ThreadingModel = s 'Apartment' }
//       }
//     }
//   }
//
// %NAME% is replaced from the caller's map (%% is a percent sign) before the
// script is read. A script is read whole before anything changes, and runs as
// one registry transaction: a failure leaves the registry as it was.
//
// Register: keys are created (ForceRemove first deletes the key and all below
// it; Delete deletes the key and creates nothing), values set. Remove: a key
// without NoRemove is deleted with everything below it; a NoRemove key stays,
// with its default value, and loses only the keys and values the script names
// inside it.
#include <cstring>
#include <cwctype>
#include <string>
#include <vector>

#include "rt_internal.h"

#include "oxrt/atl_module.h"

namespace {

// Turns script text into registry changes in stages driven by Run: Replace fills in the %NAME%
// parts, Parser takes tokens from Lexer and builds a tree of Node under each Root, and Register or
// Unregister walks the tree inside a registry transaction. The stages report errors by throwing
// Failure, which Run turns into an HRESULT and the text in t_lastError. That text is kept per
// thread, so OxRegistrarLastError has to be called on the thread that ran the script.
thread_local std::string t_lastError;

struct Failure {
  HRESULT hr;
  std::string text;
};

enum class Mod { None, NoRemove, ForceRemove, Delete };

// One key or value of the script. For a key, data is its default value and counts only if hasData
// is set, and children holds what stands in its braces, in script order. A value has no children.
struct Node {
  bool isValue = false;  // a "val" line
  // Kept so that errors met while running can still point into the script.
  int line = 0;
  std::wstring name;
  Mod mod = Mod::None;
  bool hasData = false;
  DWORD type = REG_NONE;
  std::vector<BYTE> data;
  std::vector<Node> children;
};

struct Root {
  HKEY key;
  std::vector<Node> children;
};

// ---------------------------------------------------------------------------
// Replacements.
std::wstring Replace(const std::wstring& script, const _ATL_REGMAP_ENTRY* map, const std::wstring* module) {
  std::wstring out;
  int line = 1;
  for (size_t i = 0; i < script.size(); ++i) {
    wchar_t c = script[i];
    if (c == L'\n') ++line;
    if (c != L'%') {
      out += c;
      continue;
    }
    size_t close = script.find(L'%', i + 1);
    if (close == std::wstring::npos)
      throw Failure{DISP_E_EXCEPTION, "line " + std::to_string(line) + ": '%' without a closing '%'"};
    std::wstring name = script.substr(i + 1, close - i - 1);
    i = close;
    // Nothing between the signs: a%%b becomes a%b.
    if (name.empty()) {
      out += L'%';
      continue;
    }
    const wchar_t* value = nullptr;
    // When a module is given its path wins, and a map entry called MODULE is not looked at.
    if (module && oxrt::rt::EqualNoCase(name, L"MODULE")) value = module->c_str();
    // The map ends at an entry with a null szKey, and a null map counts as empty. The first match
    // wins; a null szData stands for empty text.
    for (const _ATL_REGMAP_ENTRY* e = map; !value && e && e->szKey; ++e)
      if (oxrt::rt::EqualNoCase(name, e->szKey)) value = e->szData ? e->szData : L"";
    if (!value)
      throw Failure{DISP_E_EXCEPTION,
                    "line " + std::to_string(line) + ": no replacement for %" + oxrt::rt::Narrow(name) + "%"};
    // The value is not scanned again, so a percent sign inside it starts no further replacement.
    out += value;
  }
  return out;
}

// ---------------------------------------------------------------------------
// Reading.
struct Token {
  enum Kind { Word, Quoted, Open, Close, Equals, End } kind;
  std::wstring text;
  int line;
};

// Splits the text into tokens, one for each call of Next, and gives End again and again once the
// text is used up. It refers to the text without copying it, so the text has to outlive it.
class Lexer {
 public:
  explicit Lexer(const std::wstring& s) : m_s(s) {}
  Token Next() {
    while (m_pos < m_s.size() && iswspace(wint_t(m_s[m_pos]))) {
      if (m_s[m_pos] == L'\n') ++m_line;
      ++m_pos;
    }
    if (m_pos >= m_s.size()) return {Token::End, L"", m_line};
    wchar_t c = m_s[m_pos];
    int line = m_line;
    if (c == L'\'') {
      std::wstring text;
      ++m_pos;
      // A doubled quote stands for one quote: 'it''s' gives it's. Line breaks may stand inside
      // quotes and are still counted.
      for (;;) {
        if (m_pos >= m_s.size()) Fail(line, "unterminated quoted text");
        wchar_t d = m_s[m_pos++];
        if (d == L'\n') ++m_line;
        if (d == L'\'') {
          if (m_pos < m_s.size() && m_s[m_pos] == L'\'') {
            text += L'\'';
            ++m_pos;
            continue;
          }
          break;
        }
        text += d;
      }
      return {Token::Quoted, text, line};
    }
    // A brace opens a block only before white space, '}' or the end of the text. So "{ val" and
    // "{}" start with Open, while "{12-34}" is one word.
    bool endsHere = m_pos + 1 >= m_s.size() || iswspace(wint_t(m_s[m_pos + 1])) || m_s[m_pos + 1] == L'}';
    if (c == L'{' && endsHere) return ++m_pos, Token{Token::Open, L"{", line};
    if (c == L'}') return ++m_pos, Token{Token::Close, L"}", line};
    if (c == L'=') return ++m_pos, Token{Token::Equals, L"=", line};
    std::wstring word;
    if (c == L'{') {  // a braced name such as a class identifier
      size_t close = m_s.find(L'}', m_pos);
      if (close == std::wstring::npos) Fail(line, "unterminated braced name");
      word = m_s.substr(m_pos, close + 1 - m_pos);
      m_pos = close + 1;
    }
    // Stops before characters that start another token, so a=s'x' gives a, =, s and x without
    // needing spaces. Text right after a braced name joins it: {12}x is one word.
    while (m_pos < m_s.size() && !iswspace(wint_t(m_s[m_pos])) && m_s[m_pos] != L'=' && m_s[m_pos] != L'\'' &&
           m_s[m_pos] != L'{' && m_s[m_pos] != L'}')
      word += m_s[m_pos++];
    return {Token::Word, word, line};
  }
  [[noreturn]] static void Fail(int line, const std::string& what) {
    throw Failure{DISP_E_EXCEPTION, "line " + std::to_string(line) + ": " + what};
  }

 private:
  const std::wstring& m_s;
  size_t m_pos = 0;
  int m_line = 1;
};

// Reads by recursive descent with one token of lookahead: m_tok is the next token not yet used.
// Block and Entry call each other for each level of braces.
class Parser {
 public:
  explicit Parser(const std::wstring& s) : m_lex(s) { Advance(); }

  std::vector<Root> Script() {
    std::vector<Root> roots;
    while (m_tok.kind != Token::End) {
      if (m_tok.kind != Token::Word) Lexer::Fail(m_tok.line, "expected a root key such as HKCR");
      HKEY key = RootKey(m_tok.text);
      if (!key) Lexer::Fail(m_tok.line, "unknown root key '" + oxrt::rt::Narrow(m_tok.text) + "'");
      Advance();
      Expect(Token::Open, "expected '{' after the root key");
      roots.push_back(Root{key, Block()});
    }
    return roots;
  }

 private:
  static HKEY RootKey(const std::wstring& w) {
    using oxrt::rt::EqualNoCase;
    if (EqualNoCase(w, L"HKCR") || EqualNoCase(w, L"HKEY_CLASSES_ROOT")) return HKEY_CLASSES_ROOT;
    if (EqualNoCase(w, L"HKCU") || EqualNoCase(w, L"HKEY_CURRENT_USER")) return HKEY_CURRENT_USER;
    if (EqualNoCase(w, L"HKLM") || EqualNoCase(w, L"HKEY_LOCAL_MACHINE")) return HKEY_LOCAL_MACHINE;
    if (EqualNoCase(w, L"HKU") || EqualNoCase(w, L"HKEY_USERS")) return HKEY_USERS;
    return nullptr;
  }

  void Advance() { m_tok = m_lex.Next(); }
  void Expect(Token::Kind k, const char* what) {
    if (m_tok.kind != k) Lexer::Fail(m_tok.line, what);
    Advance();
  }

  // Entries up to the closing brace (the opening one is already read).
  std::vector<Node> Block() {
    std::vector<Node> nodes;
    for (;;) {
      if (m_tok.kind == Token::Close) {
        Advance();
        return nodes;
      }
      if (m_tok.kind == Token::End) Lexer::Fail(m_tok.line, "missing '}'");
      nodes.push_back(Entry());
    }
  }

  std::wstring Name(const char* what) {
    if (m_tok.kind != Token::Word && m_tok.kind != Token::Quoted) Lexer::Fail(m_tok.line, what);
    std::wstring name = m_tok.text;
    // The registry takes a backslash as a separator, so such a name would stand for several levels
    // instead of one.
    if (name.empty() || name.find(L'\\') != std::wstring::npos)
      Lexer::Fail(m_tok.line, "bad key name '" + oxrt::rt::Narrow(name) + "'");
    Advance();
    return name;
  }

  Node Entry() {
    Node n;
    n.line = m_tok.line;
    using oxrt::rt::EqualNoCase;
    // Only an unquoted val starts a value. The modifiers below work the same way, so a key really
    // called Delete has to be written in quotes.
    if (m_tok.kind == Token::Word && EqualNoCase(m_tok.text, L"val")) {
      Advance();
      n.isValue = true;
      // Not read through Name, since a value name may hold backslashes, and an empty one means the
      // key's default value.
      if (m_tok.kind != Token::Word && m_tok.kind != Token::Quoted) Lexer::Fail(m_tok.line, "expected a value name");
      n.name = m_tok.text;
      Advance();
      Expect(Token::Equals, "expected '=' after the value name");
      Data(n);
      return n;
    }
    if (m_tok.kind == Token::Word) {
      if (EqualNoCase(m_tok.text, L"NoRemove")) n.mod = Mod::NoRemove;
      if (EqualNoCase(m_tok.text, L"ForceRemove")) n.mod = Mod::ForceRemove;
      if (EqualNoCase(m_tok.text, L"Delete")) n.mod = Mod::Delete;
      if (n.mod != Mod::None) Advance();
    }
    n.name = Name("expected a key name");
    if (m_tok.kind == Token::Equals) {
      Advance();
      Data(n);
    }
    if (m_tok.kind == Token::Open) {
      // The registry keeps 512 levels; deeper scripts would only exhaust the stack.
      if (++m_depth > 512) Lexer::Fail(m_tok.line, "keys nested deeper than 512 levels");
      Advance();
      n.children = Block();
      // Counts open blocks only, so keys side by side do not add up.
      --m_depth;
    }
    return n;
  }

  void Data(Node& n) {
    if (m_tok.kind != Token::Word || m_tok.text.size() != 1) Lexer::Fail(m_tok.line, "expected a value type s, d or b");
    wchar_t type = wchar_t(oxrt::rt::Fold(m_tok.text[0]));
    int line = m_tok.line;
    Advance();
    if (m_tok.kind != Token::Quoted) Lexer::Fail(m_tok.line, "expected a quoted value");
    // Refers to the text inside m_tok, so Advance must wait until the value is converted.
    const std::wstring& v = m_tok.text;
    n.hasData = true;
    if (type == L'S') {
      n.type = REG_SZ;
      // Room for the terminating zero, which is stored too: 'ab' takes three characters.
      n.data.resize((v.size() + 1) * sizeof(wchar_t));
      std::memcpy(n.data.data(), v.c_str(), n.data.size());
    } else if (type == L'D') {
      n.type = REG_DWORD;
      uint64_t x = 0;
      // Needs a digit after the prefix: a bare 0x is read as decimal and refused at the x.
      bool hex = v.size() > 2 && v[0] == L'0' && (v[1] == L'x' || v[1] == L'X');
      size_t i = hex ? 2 : 0;
      if (i >= v.size()) Lexer::Fail(line, "expected a number for a d value");
      for (; i < v.size(); ++i) {
        wchar_t c = v[i];
        int d = (c >= L'0' && c <= L'9')          ? c - L'0'
                : hex && (c >= L'a' && c <= L'f') ? c - L'a' + 10
                : hex && (c >= L'A' && c <= L'F') ? c - L'A' + 10
                                                  : -1;
        if (d < 0) Lexer::Fail(line, "bad number '" + oxrt::rt::Narrow(v) + "' for a d value");
        x = x * (hex ? 16 : 10) + uint64_t(d);
        // Checked after each digit, so x cannot overflow its 64 bits. 4294967295 passes and
        // 4294967296 is refused.
        if (x > 0xFFFFFFFFull) Lexer::Fail(line, "number too large for a d value");
      }
      uint32_t d32 = uint32_t(x);
      n.data.resize(4);
      std::memcpy(n.data.data(), &d32, 4);
    } else if (type == L'B') {
      n.type = REG_BINARY;
      // An empty value passes and stores no bytes.
      if (v.size() % 2) Lexer::Fail(line, "a b value needs pairs of hexadecimal digits");
      for (size_t i = 0; i < v.size(); i += 2) {
        // Setting bit 0x20 makes a capital letter small, so F counts as f and gives 15; 1F becomes
        // 1 * 16 + 15 = 31.
        int hi = iswxdigit(wint_t(v[i])) ? (v[i] <= L'9' ? v[i] - L'0' : (v[i] | 0x20) - L'a' + 10) : -1;
        int lo =
            iswxdigit(wint_t(v[i + 1])) ? (v[i + 1] <= L'9' ? v[i + 1] - L'0' : (v[i + 1] | 0x20) - L'a' + 10) : -1;
        // The arithmetic above fits ASCII only, so other characters are refused even if the locale
        // calls them hexadecimal digits.
        if (hi < 0 || lo < 0 || v[i] > 0x7F || v[i + 1] > 0x7F) Lexer::Fail(line, "a b value needs hexadecimal digits");
        n.data.push_back(BYTE(hi * 16 + lo));
      }
    } else {
      Lexer::Fail(line, "unknown value type (s, d and b are known)");
    }
    Advance();
  }

  Lexer m_lex;
  Token m_tok{Token::End, L"", 0};
  int m_depth = 0;  // of key blocks below the root's
};

// ---------------------------------------------------------------------------
// Running.
void Check(LONG r, const Node& n, const char* what) {
  // The code becomes the HRESULT, and the text names the script line, the entry and the step.
  // Three codes take the registry's own message, the others show their number.
  if (r != ERROR_SUCCESS)
    throw Failure{
        HRESULT_FROM_WIN32(DWORD(r)),
        "line " + std::to_string(n.line) + ": cannot " + what + " '" + oxrt::rt::Narrow(n.name) + "': " +
            (r == ERROR_BADDB || r == ERROR_ACCESS_DENIED || r == ERROR_CANTWRITE ? OxRegistryLastError()
                                                                                  : "error " + std::to_string(r))};
}

// Closes the key on leaving the scope, also when Check throws. A null h means that no key was
// opened.
struct KeyHolder {
  HKEY h = nullptr;
  ~KeyHolder() {
    if (h) RegCloseKey(h);
  }
};

// Works through the entries in script order and creates each key before going into its children.
// parentIsRoot is true only in the call from Run, where it refuses values placed directly under a
// root key.
void Register(HKEY parent, bool parentIsRoot, const std::vector<Node>& nodes) {
  for (const Node& n : nodes) {
    if (n.isValue) {
      if (parentIsRoot)
        throw Failure{DISP_E_EXCEPTION, "line " + std::to_string(n.line) + ": a root key holds no values"};
      Check(RegSetValueExW(parent, n.name.c_str(), 0, n.type, n.data.data(), DWORD(n.data.size())), n, "set value");
      continue;
    }
    if (n.mod == Mod::Delete || n.mod == Mod::ForceRemove) {
      LONG r = oxrt::rt::RegistryDeleteTree(parent, n.name.c_str());
      // A key that is not there needs no deleting, so this is no error.
      if (r != ERROR_FILE_NOT_FOUND) Check(r, n, "delete key");
      // Delete ends here, whatever data or children the entry has; ForceRemove goes on to create
      // the key afresh.
      if (n.mod == Mod::Delete) continue;
    }
    KeyHolder key;
    Check(RegCreateKeyExW(parent, n.name.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key.h, nullptr), n,
          "create key");
    if (n.hasData)
      Check(RegSetValueExW(key.h, nullptr, 0, n.type, n.data.data(), DWORD(n.data.size())), n,
            "set the default value of");
    Register(key.h, false, n.children);
  }
}

// Goes into the children of NoRemove keys only, since other keys are deleted whole. Missing keys
// and values are passed over, so removing twice succeeds.
void Unregister(HKEY parent, const std::vector<Node>& nodes) {
  for (const Node& n : nodes) {
    if (n.isValue) {
      LONG r = RegDeleteValueW(parent, n.name.c_str());
      if (r != ERROR_FILE_NOT_FOUND) Check(r, n, "delete value");
      continue;
    }
    // Registering creates nothing for this entry, so there is nothing to take away.
    if (n.mod == Mod::Delete) continue;
    if (n.mod == Mod::NoRemove) {
      KeyHolder key;
      LONG r = RegOpenKeyExW(parent, n.name.c_str(), 0, KEY_ALL_ACCESS, &key.h);
      if (r == ERROR_FILE_NOT_FOUND) continue;
      Check(r, n, "open key");
      Unregister(key.h, n.children);
      continue;
    }
    LONG r = oxrt::rt::RegistryDeleteTree(parent, n.name.c_str());
    if (r != ERROR_FILE_NOT_FOUND) Check(r, n, "delete key");
  }
}

HRESULT Run(const std::wstring& script, BOOL bRegister, const _ATL_REGMAP_ENTRY* map, const std::wstring* module) {
  t_lastError.clear();
  try {
    // The text from Replace is a temporary that lives to the end of this statement, as long as the
    // lexer needs it. The registry is still untouched, so a syntax error needs no rollback.
    std::vector<Root> roots = Parser(Replace(script, map, module)).Script();
    LONG r = oxrt::rt::RegistryBegin();
    if (r != ERROR_SUCCESS) {
      std::string why = OxRegistryLastError();
      throw Failure{HRESULT_FROM_WIN32(DWORD(r)), why.empty() ? "cannot open the registry" : why};
    }
    try {
      for (const Root& root : roots) {
        if (bRegister)
          Register(root.key, true, root.children);
        else
          Unregister(root.key, root.children);
      }
    } catch (...) {
      // Runs for exceptions of every type, not just Failure. Unwinding has already closed the keys
      // that were held open.
      oxrt::rt::RegistryRollback();
      throw;
    }
    r = oxrt::rt::RegistryCommit();
    if (r != ERROR_SUCCESS) throw Failure{HRESULT_FROM_WIN32(DWORD(r)), OxRegistryLastError()};
    return S_OK;
  } catch (const Failure& f) {
    t_lastError = f.text;
    return f.hr;
  }
}

}  // namespace

HRESULT OxRegistrarRunScript(LPCOLESTR script, BOOL bRegister, const _ATL_REGMAP_ENTRY* pMapEntries) {
  if (!script) return E_INVALIDARG;
  // No module is passed, so %MODULE% has to come from the caller's map or the script fails.
  return Run(script, bRegister, pMapEntries, nullptr);
}

HRESULT OxRegistrarUpdateFromResource(HINSTANCE hInst, UINT nResID, BOOL bRegister,
                                      const _ATL_REGMAP_ENTRY* pMapEntries) {
  t_lastError.clear();
  oxrt::rt::ModuleInfo info;
  if (!oxrt::rt::DescribeModule(hInst, info)) {
    t_lastError = "not a loaded module";
    return E_INVALIDARG;
  }
  // MAKEINTRESOURCEW keeps only 16 bits, so without the check 0x10001 would find resource 1.
  const OxResourceEntry* e =
      nResID <= 0xFFFF ? oxrt::rt::FindResourceEntry(hInst, MAKEINTRESOURCEW(nResID), L"REGISTRY") : nullptr;
  if (!e) {
    t_lastError = info.path + ": no REGISTRY resource " + std::to_string(nResID);
    return HRESULT_FROM_WIN32(ERROR_RESOURCE_NAME_NOT_FOUND);
  }
  std::string bytes(reinterpret_cast<const char*>(e->data), e->size);
  // Drops the UTF-8 byte order mark, which would otherwise become part of the first root key's
  // name.
  if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) bytes.erase(0, 3);
  // The module's path goes inside quotes: double its single quotes.
  std::wstring module;
  // The lexer turns each pair back into one quote: /o'b enters the script as /o''b and is stored
  // as /o'b.
  for (wchar_t c : oxrt::rt::Widen(info.path)) {
    module += c;
    if (c == L'\'') module += L'\'';
  }
  HRESULT hr = Run(oxrt::rt::Widen(bytes), bRegister, pMapEntries, &module);
  // Run clears and sets the text itself, so the module and resource number are put in front
  // afterwards.
  if (FAILED(hr)) t_lastError = info.path + " (REGISTRY " + std::to_string(nResID) + "): " + t_lastError;
  return hr;
}

// Empty after a successful run. The pointer leads into this thread's string, so copy the text
// before the next registrar call on the thread.
const char* OxRegistrarLastError() { return t_lastError.c_str(); }
