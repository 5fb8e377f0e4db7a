// The registry: one text file, read at first use and again whenever another
// process has replaced it, and written back whole (temporary file, fsync,
// rename) under an advisory lock on a side file. A change always starts by
// taking the lock and re-reading the file, so concurrent writers never lose
// each other's keys.
//
// File format (UTF-8):
//
//   OXRT-REGISTRY 1
//   [HKEY_CLASSES_ROOT\CLSID\{...}]
//   @="default value"
//   "Name"="text"            expand:"text"   multi:"a","b"
//   "Count"=dword:0000000a   qword:...       hex:01,02   hex(N):...
//
// Key names compare without regard to case; they may not hold a backslash or
// a control character. In quoted texts \\ \" \n \r \t and \xHH are escapes.
// Limits as on Windows: 255 characters a key name, 512 levels below a root,
// 1 MB a value; roots hold no values.
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "rt_internal.h"

using oxrt::rt::Fold;
using oxrt::rt::Narrow;
using oxrt::rt::Widen;

namespace {

struct Value {
  std::wstring name;
  DWORD type = REG_NONE;
  std::vector<BYTE> data;
};

struct Key {
  std::wstring name;
  std::map<std::wstring, std::unique_ptr<Key>> subkeys;  // by folded name
  std::vector<Value> values;                             // in the order they were set

  Key* Child(const std::wstring& n) {
    auto it = subkeys.find(Fold(n));
    return it == subkeys.end() ? nullptr : it->second.get();
  }
  Value* FindValue(const std::wstring& n) {
    for (Value& v : values)
      if (oxrt::rt::EqualNoCase(v.name, n)) return &v;
    return nullptr;
  }
};

constexpr int kRoots = 4;
const wchar_t* const kRootNames[kRoots] = {L"HKEY_CLASSES_ROOT", L"HKEY_CURRENT_USER", L"HKEY_LOCAL_MACHINE",
                                           L"HKEY_USERS"};
constexpr const char* kHeader = "OXRT-REGISTRY 1";
constexpr size_t kMaxDepth = 512;          // levels below a root
constexpr size_t kMaxValueSize = 1 << 20;  // bytes of one value

struct Stamp {
  bool exists = false;
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  timespec mtime{}, ctime{};
  bool operator==(const Stamp& o) const {
    return exists == o.exists && dev == o.dev && ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
           mtime.tv_nsec == o.mtime.tv_nsec && ctime.tv_sec == o.ctime.tv_sec && ctime.tv_nsec == o.ctime.tv_nsec;
  }
};

struct Handle {
  int root;
  std::vector<std::wstring> path;
};

struct State {
  std::string path;  // file in use
  bool loaded = false;
  Stamp stamp;
  std::string text;                              // the file's bytes the tree was parsed from or saved as
  std::chrono::steady_clock::time_point looked;  // when the file's stamp was last compared
  std::unique_ptr<Key> roots[kRoots];
  std::string error;  // why the file is refused, with file and line
  // Why the file as it is now was not taken while the tree read before is
  // kept ("" when the tree is the file's): a registry does not vanish under
  // a running program while the file is being rewritten or was damaged.
  std::string kept;
  std::string writeError;  // why the last change could not be saved
  int batch = 0;           // nesting depth of the open transaction
  int lockFd = -1;
  bool dirty = false;
  std::set<Handle*> handles;
  uint64_t generation = 0;  // changes with every change of the tree
  // Where the last RegEnumKeyExW stopped, so a walk by index stays linear.
  struct {
    const Key* key = nullptr;
    uint64_t generation = 0;
    DWORD index = 0;
    std::map<std::wstring, std::unique_ptr<Key>>::const_iterator it;
  } enumeration;
};

std::recursive_mutex g_mutex;
State& S() {
  static auto* s = new State();  // outlives static destructors of other modules
  return *s;
}

// A change of the tree that must reach the file.
void Touched() {
  S().dirty = true;
  ++S().generation;
}

// ---------------------------------------------------------------------------
// Paths and stamps.
// The registry of an installation: registry.reg beside the program, as
// `make demo` writes it for the build's hosts. Looked for once.
const std::string& RegistryBesideProgram() {
  static const std::string path = [] {
    char exe[4096];
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return std::string();
    std::string dir(exe, size_t(n));
    dir.resize(dir.rfind('/') == std::string::npos ? 0 : dir.rfind('/'));
    const std::string file = dir + "/registry.reg";
    struct stat st;
    return ::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? file : std::string();
  }();
  return path;
}

// OXRT_REGISTRY when set; when it is set but empty, the user's own file;
// when it is not set, the installation's registry if there is one, else the
// user's own file.
std::string CurrentPath() {
  const char* env = std::getenv("OXRT_REGISTRY");
  if (env && *env) return env;
  if (!env && !RegistryBesideProgram().empty()) return RegistryBesideProgram();
  const char* home = std::getenv("HOME");
  if (!home || !*home) {
    struct passwd* pw = getpwuid(getuid());
    home = pw ? pw->pw_dir : "/tmp";
  }
  return std::string(home) + "/.oxvara/registry.reg";
}

Stamp StampOf(const std::string& path) {
  Stamp s;
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return s;
  s.exists = true;
  s.dev = st.st_dev;
  s.ino = st.st_ino;
  s.size = st.st_size;
  s.mtime = st.st_mtim;
  s.ctime = st.st_ctim;
  return s;
}

void ClearTree(State& s) {
  ++s.generation;
  for (int i = 0; i < kRoots; ++i) {
    s.roots[i] = std::make_unique<Key>();
    s.roots[i]->name = kRootNames[i];
  }
}

// ---------------------------------------------------------------------------
// Text form.
bool IsScalar(wchar_t c) {
  uint32_t u = uint32_t(c);
  return u != 0 && u <= 0x10FFFF && !(u >= 0xD800 && u <= 0xDFFF);
}

std::string Quote(std::wstring_view text) {
  std::string out = "\"";
  for (wchar_t c : text) {
    switch (c) {
      case L'\\': out += "\\\\"; break;
      case L'"': out += "\\\""; break;
      case L'\n': out += "\\n"; break;
      case L'\r': out += "\\r"; break;
      case L'\t': out += "\\t"; break;
      default:
        if (uint32_t(c) < 0x20 || c == 0x7F) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\x%02X", unsigned(c));
          out += buf;
        } else {
          out += Narrow(std::wstring_view(&c, 1));
        }
    }
  }
  return out + "\"";
}

// Text of a string value whose bytes are whole characters ending in one zero.
bool AsText(const std::vector<BYTE>& data, std::wstring& text) {
  if (data.size() < sizeof(wchar_t) || data.size() % sizeof(wchar_t)) return false;
  size_t n = data.size() / sizeof(wchar_t);
  text.resize(n);
  std::memcpy(text.data(), data.data(), data.size());
  if (text.back() != 0) return false;
  text.pop_back();
  for (wchar_t c : text)
    if (!IsScalar(c)) return false;
  return true;
}

bool AsMulti(const std::vector<BYTE>& data, std::vector<std::wstring>& items) {
  if (data.size() < 2 * sizeof(wchar_t) || data.size() % sizeof(wchar_t)) return false;
  std::wstring all(data.size() / sizeof(wchar_t), 0);
  std::memcpy(all.data(), data.data(), data.size());
  if (all[all.size() - 1] != 0 || all[all.size() - 2] != 0) return false;
  all.pop_back();  // the list's closing zero
  size_t start = 0;
  while (start < all.size()) {
    size_t end = all.find(L'\0', start);
    if (end == start) return false;  // an empty item would end the list early
    std::wstring item = all.substr(start, end - start);
    for (wchar_t c : item)
      if (!IsScalar(c)) return false;
    items.push_back(item);
    start = end + 1;
  }
  return true;
}

std::string Hex(const std::vector<BYTE>& data) {
  std::string out;
  char buf[4];
  for (size_t i = 0; i < data.size(); ++i) {
    std::snprintf(buf, sizeof buf, "%02x", data[i]);
    if (i) out += ',';
    out += buf;
  }
  return out;
}

std::string FormatValue(const Value& v) {
  std::string line = v.name.empty() ? "@" : Quote(v.name);
  line += '=';
  std::wstring text;
  std::vector<std::wstring> items;
  char buf[32];
  if (v.type == REG_SZ && AsText(v.data, text)) {
    line += Quote(text);
  } else if (v.type == REG_EXPAND_SZ && AsText(v.data, text)) {
    line += "expand:" + Quote(text);
  } else if (v.type == REG_MULTI_SZ && AsMulti(v.data, items)) {
    line += "multi:";
    for (size_t i = 0; i < items.size(); ++i) line += (i ? "," : "") + Quote(items[i]);
  } else if (v.type == REG_DWORD && v.data.size() == 4) {
    uint32_t d;
    std::memcpy(&d, v.data.data(), 4);
    std::snprintf(buf, sizeof buf, "dword:%08x", d);
    line += buf;
  } else if (v.type == REG_QWORD && v.data.size() == 8) {
    uint64_t q;
    std::memcpy(&q, v.data.data(), 8);
    std::snprintf(buf, sizeof buf, "qword:%016llx", static_cast<unsigned long long>(q));
    line += buf;
  } else if (v.type == REG_BINARY) {
    line += "hex:" + Hex(v.data);
  } else {
    std::snprintf(buf, sizeof buf, "hex(%x):", unsigned(v.type));
    line += buf + Hex(v.data);
  }
  return line;
}

// Depth first with a stack of its own: key depth is bounded, but the writer
// must not depend on that for its own stack.
void WriteRoot(const Key& root, std::string& out) {
  using It = std::map<std::wstring, std::unique_ptr<Key>>::const_iterator;
  struct Level {
    It next, end;
    size_t pathLength;  // of the path up to this level's parent
  };
  std::string path = Narrow(root.name);
  std::vector<Level> stack{{root.subkeys.begin(), root.subkeys.end(), path.size()}};
  while (!stack.empty()) {
    Level& top = stack.back();
    if (top.next == top.end) {
      stack.pop_back();
      continue;
    }
    const Key& k = *(top.next++)->second;
    path.resize(top.pathLength);
    path += '\\';
    path += Narrow(k.name);
    out += "\n[" + path + "]\n";
    for (const Value& v : k.values) out += FormatValue(v) + "\n";
    if (!k.subkeys.empty()) stack.push_back({k.subkeys.begin(), k.subkeys.end(), path.size()});
  }
}

std::string Serialize(const State& s) {
  std::string out = std::string(kHeader) + "\n";
  for (int i = 0; i < kRoots; ++i) WriteRoot(*s.roots[i], out);
  return out;
}

struct ParseError {
  int line;
  std::string what;
};

class LineParser {
 public:
  LineParser(const std::string& line, int number) : m_s(line), m_line(number) {}
  [[noreturn]] void Fail(const std::string& what) { throw ParseError{m_line, what}; }
  bool AtEnd() const { return m_pos >= m_s.size(); }
  bool Peek(char c) const { return m_pos < m_s.size() && m_s[m_pos] == c; }
  bool Take(const std::string& lit) {
    if (m_s.compare(m_pos, lit.size(), lit) != 0) return false;
    m_pos += lit.size();
    return true;
  }
  std::wstring QuotedText() {
    if (!Take("\"")) Fail("expected a quoted text");
    std::string raw;
    for (;;) {
      if (AtEnd()) Fail("unterminated quoted text");
      char c = m_s[m_pos++];
      if (c == '"') break;
      if (c != '\\') {
        raw += c;
        continue;
      }
      if (AtEnd()) Fail("unterminated quoted text");
      char e = m_s[m_pos++];
      switch (e) {
        case '\\': raw += '\\'; break;
        case '"': raw += '"'; break;
        case 'n': raw += '\n'; break;
        case 'r': raw += '\r'; break;
        case 't': raw += '\t'; break;
        case 'x': {
          if (m_pos + 2 > m_s.size() || !std::isxdigit(static_cast<unsigned char>(m_s[m_pos])) ||
              !std::isxdigit(static_cast<unsigned char>(m_s[m_pos + 1])))
            Fail("\\x needs two hexadecimal digits");
          raw += char(std::stoi(m_s.substr(m_pos, 2), nullptr, 16));
          m_pos += 2;
          break;
        }
        default: Fail(std::string("unknown escape \\") + e);
      }
    }
    std::wstring text = Widen(raw);
    if (Narrow(text) != raw) Fail("text is not valid UTF-8");  // malformed bytes do not survive the round trip
    return text;
  }
  uint64_t HexNumber(size_t digits) {
    if (m_pos + digits != m_s.size()) Fail("expected " + std::to_string(digits) + " hexadecimal digits");
    uint64_t v = 0;
    for (size_t i = 0; i < digits; ++i) {
      char c = m_s[m_pos++];
      if (!std::isxdigit(static_cast<unsigned char>(c))) Fail("expected hexadecimal digits");
      v = v * 16 + uint64_t(std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (std::tolower(c) - 'a' + 10));
    }
    return v;
  }
  std::vector<BYTE> HexBytes() {
    std::vector<BYTE> out;
    while (!AtEnd()) {
      if (!out.empty() && !Take(",")) Fail("expected ',' between bytes");
      if (m_pos + 2 > m_s.size() || !std::isxdigit(static_cast<unsigned char>(m_s[m_pos])) ||
          !std::isxdigit(static_cast<unsigned char>(m_s[m_pos + 1])))
        Fail("expected two hexadecimal digits for a byte");
      out.push_back(BYTE(std::stoi(m_s.substr(m_pos, 2), nullptr, 16)));
      m_pos += 2;
    }
    return out;
  }
  unsigned TypeNumber() {
    size_t close = m_s.find(')', m_pos);
    if (close == std::string::npos || close == m_pos) Fail("expected hex(TYPE):");
    unsigned v = 0;
    for (; m_pos < close; ++m_pos) {
      char c = m_s[m_pos];
      if (!std::isxdigit(static_cast<unsigned char>(c)) || v > 0x0FFFFFFF) Fail("bad value type in hex(TYPE)");
      v = v * 16 + unsigned(std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (std::tolower(c) - 'a' + 10));
    }
    ++m_pos;
    return v;
  }

 private:
  const std::string& m_s;
  int m_line;
  size_t m_pos = 0;
};

std::vector<BYTE> TextBytes(const std::wstring& text) {
  std::vector<BYTE> data((text.size() + 1) * sizeof(wchar_t));
  std::memcpy(data.data(), text.c_str(), data.size());
  return data;
}

bool ValidKeyName(const std::wstring& n) {
  if (n.empty() || n.size() > 255) return false;
  for (wchar_t c : n)
    if (c == L'\\' || uint32_t(c) < 0x20 || c == 0x7F || !IsScalar(c)) return false;
  return true;
}

Value ParseValue(const std::string& line, int number) {
  LineParser p(line, number);
  Value v;
  if (!p.Take("@")) v.name = p.QuotedText();
  if (!p.Take("=")) p.Fail("expected '=' after the value name");
  if (p.Peek('"')) {
    v.type = REG_SZ;
    v.data = TextBytes(p.QuotedText());
    if (!p.AtEnd()) p.Fail("unexpected text after the value");
  } else if (p.Take("expand:")) {
    v.type = REG_EXPAND_SZ;
    v.data = TextBytes(p.QuotedText());
    if (!p.AtEnd()) p.Fail("unexpected text after the value");
  } else if (p.Take("multi:")) {
    v.type = REG_MULTI_SZ;
    std::wstring all;
    while (!p.AtEnd()) {
      if (!all.empty() && !p.Take(",")) p.Fail("expected ',' between texts");
      std::wstring item = p.QuotedText();
      if (item.empty()) p.Fail("a multi-text value cannot hold an empty text");
      all += item;
      all += L'\0';
    }
    all += L'\0';
    if (all.size() == 1) all += L'\0';
    v.data.resize(all.size() * sizeof(wchar_t));
    std::memcpy(v.data.data(), all.data(), v.data.size());
  } else if (p.Take("dword:")) {
    v.type = REG_DWORD;
    uint32_t d = uint32_t(p.HexNumber(8));
    v.data.resize(4);
    std::memcpy(v.data.data(), &d, 4);
  } else if (p.Take("qword:")) {
    v.type = REG_QWORD;
    uint64_t q = p.HexNumber(16);
    v.data.resize(8);
    std::memcpy(v.data.data(), &q, 8);
  } else if (p.Take("hex:")) {
    v.type = REG_BINARY;
    v.data = p.HexBytes();
  } else if (p.Take("hex(")) {
    v.type = p.TypeNumber();
    if (!p.Take(":")) p.Fail("expected ':' after hex(TYPE)");
    v.data = p.HexBytes();
  } else {
    p.Fail("unknown value form");
  }
  return v;
}

// Parses the whole text into `roots`; true when it holds the header line.
bool Parse(const std::string& text, std::unique_ptr<Key> (&roots)[kRoots]) {
  for (int i = 0; i < kRoots; ++i) {
    roots[i] = std::make_unique<Key>();
    roots[i]->name = kRootNames[i];
  }
  size_t pos = 0;
  int number = 0;
  bool header = false;
  Key* current = nullptr;
  bool atRoot = false;
  std::unordered_map<const Key*, std::unordered_set<std::wstring>> seen;  // folded value names per key
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == ';') continue;
    if (!header) {
      if (line != kHeader) throw ParseError{number, std::string("not a registry file (expected \"") + kHeader + "\")"};
      header = true;
      continue;
    }
    if (line[0] == '[') {
      if (line.back() != ']') throw ParseError{number, "key line does not end with ']'"};
      std::string raw = line.substr(1, line.size() - 2);
      std::wstring path = Widen(raw);
      if (Narrow(path) != raw) throw ParseError{number, "key path is not valid UTF-8"};
      size_t slash = path.find(L'\\');
      std::wstring rootName = path.substr(0, slash);
      int root = -1;
      for (int i = 0; i < kRoots; ++i)
        if (rootName == kRootNames[i]) root = i;
      if (root < 0) throw ParseError{number, "unknown root key " + Quote(rootName)};
      current = roots[root].get();
      atRoot = slash == std::wstring::npos;
      size_t depth = 0;
      while (slash != std::wstring::npos) {
        size_t next = path.find(L'\\', slash + 1);
        std::wstring name = path.substr(slash + 1, next == std::wstring::npos ? std::wstring::npos : next - slash - 1);
        if (!ValidKeyName(name)) throw ParseError{number, "bad key name " + Quote(name)};
        if (++depth > kMaxDepth)
          throw ParseError{number, "key is nested deeper than " + std::to_string(kMaxDepth) + " levels"};
        auto& child = current->subkeys[Fold(name)];
        if (!child) {
          child = std::make_unique<Key>();
          child->name = name;
        }
        current = child.get();
        slash = next;
      }
      continue;
    }
    if (!current) throw ParseError{number, "value outside of any key"};
    if (atRoot) throw ParseError{number, "a root key holds no values"};
    Value v = ParseValue(line, number);
    if (v.data.size() > kMaxValueSize)
      throw ParseError{number,
                       "value " + Quote(v.name) + " is larger than " + std::to_string(kMaxValueSize) + " bytes"};
    if (!seen[current].insert(Fold(v.name)).second)
      throw ParseError{number, "value " + Quote(v.name) + " set twice in one key"};
    current->values.push_back(std::move(v));
  }
  return header;
}

// Whether the tree holds any key: registrations a program may be using.
bool HoldsKeys(const State& s) {
  for (int i = 0; i < kRoots; ++i)
    if (s.roots[i] && !s.roots[i]->subkeys.empty()) return true;
  return false;
}

// ---------------------------------------------------------------------------
// Loading and saving.
bool ReadWhole(const std::string& path, std::string& out, std::string& err) {
  // Opened without waiting: a named pipe would otherwise hold every host until a writer came.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT) {
      out.clear();
      return true;
    }
    err = path + ": cannot read the registry: " + std::strerror(errno);
    return false;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    err = path + ": cannot read the registry: " + (S_ISDIR(st.st_mode) ? std::strerror(EISDIR) : "not a regular file");
    close(fd);
    return false;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  out.clear();
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      err = path + ": cannot read the registry: " + std::strerror(errno);
      close(fd);
      return false;
    }
    if (n == 0) break;
    out.append(buf, size_t(n));
  }
  close(fd);
  return true;
}

void Load(State& s) {
  const bool wasLoaded = s.loaded;
  // Registrations read before, whole, that the file as it is now must not take away.
  const bool inUse = wasLoaded && s.error.empty() && HoldsKeys(s);
  s.stamp = StampOf(s.path);
  s.looked = std::chrono::steady_clock::now();
  s.loaded = true;
  std::string text, why;
  const bool read = ReadWhole(s.path, text, why);
  // Every transaction reads the file again, as another process may have
  // written it; the same bytes need no second parse (a set of registrations
  // would otherwise parse a growing file once for each of its writes).
  if (read && wasLoaded && s.error.empty() && text == s.text) {
    s.kept.clear();
    return;
  }
  std::unique_ptr<Key> roots[kRoots];
  if (read) {
    try {
      // An editor's save truncates the file before it writes it again.
      if (!Parse(text, roots) && inUse)
        why = s.path + (s.stamp.exists ? ": the registry file holds no \"" + std::string(kHeader) + "\" line"
                                       : ": the registry file is gone");
    } catch (const ParseError& e) {
      why = s.path + ":" + std::to_string(e.line) + ": " + e.what;
    }
  }
  if (why.empty()) {
    for (int i = 0; i < kRoots; ++i) s.roots[i] = std::move(roots[i]);
    ++s.generation;
    s.text = std::move(text);
    s.error.clear();
    s.kept.clear();
    return;
  }
  if (inUse) {
    // A new version is taken only once it parses whole.
    s.kept = std::move(why);
    return;
  }
  s.error = std::move(why);
  s.kept.clear();
  s.text.clear();
  ClearTree(s);
}

// Another process's change may go unseen this long by a caller that accepts
// a recent look at the file (activation, whose misses look at once).
constexpr std::chrono::milliseconds kRecentLook{100};

// Brings the tree up to date with the file; false when the file is refused.
// With `recentWillDo`, a file looked at within kRecentLook is not looked at again.
bool Refresh(State& s, bool recentWillDo = false) {
  // Activation asks for every object made: a recent look needs no path built.
  if (recentWillDo && s.loaded && s.batch == 0 && std::chrono::steady_clock::now() - s.looked < kRecentLook) {
    const char* env = std::getenv("OXRT_REGISTRY");
    if (env && *env && s.path == env) return s.error.empty();
  }
  std::string path = CurrentPath();
  if (path != s.path) {
    s.path = path;
    s.loaded = false;
  }
  if (s.batch != 0) return s.error.empty();
  const auto now = std::chrono::steady_clock::now();
  if (s.loaded && recentWillDo && now - s.looked < kRecentLook) return s.error.empty();
  if (!s.loaded || !(StampOf(s.path) == s.stamp)) Load(s);
  s.looked = now;
  return s.error.empty();
}

// Under the lock no other writer is busy, so every temporary file is left
// over from a writer that died before its rename.
void RemoveStaleTemporaries(const std::string& path) {
  size_t slash = path.find_last_of('/');
  std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  std::string prefix = (slash == std::string::npos ? path : path.substr(slash + 1)) + ".tmp";
  DIR* d = opendir(dir.c_str());
  if (!d) return;
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
    if (name.find_first_not_of("0123456789", prefix.size()) != std::string::npos) continue;
    unlink((dir + name).c_str());
  }
  closedir(d);
}

LONG Save(State& s) {
  std::string text = Serialize(s);
  s.text.clear();
  RemoveStaleTemporaries(s.path);
  std::string tmp = s.path + ".tmp" + std::to_string(getpid());
  struct stat st;
  mode_t mode = stat(s.path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644;
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) {
    s.writeError = s.path + ": cannot write the registry: " + std::strerror(errno);
    return ERROR_CANTWRITE;
  }
  size_t done = 0;
  bool ok = true;
  while (ok && done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0)
      ok = false;
    else
      done += size_t(n);
  }
  if (ok) ok = fsync(fd) == 0;
  int saved = errno;
  close(fd);
  if (ok && rename(tmp.c_str(), s.path.c_str()) != 0) {
    ok = false;
    saved = errno;
  }
  if (!ok) {
    unlink(tmp.c_str());
    s.writeError = s.path + ": cannot write the registry: " + std::strerror(saved);
    return ERROR_CANTWRITE;
  }
  std::string dir = s.path.substr(0, s.path.find_last_of('/') == std::string::npos ? 0 : s.path.find_last_of('/'));
  int dfd = open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    fsync(dfd);
    close(dfd);
  }
  s.stamp = StampOf(s.path);
  s.text = std::move(text);
  s.writeError.clear();
  return ERROR_SUCCESS;
}

// The per-user default folder is created on first write.
void EnsureFolder(const std::string& path) {
  if (std::getenv("OXRT_REGISTRY") && *std::getenv("OXRT_REGISTRY")) return;
  size_t slash = path.find_last_of('/');
  if (slash != std::string::npos) mkdir(path.substr(0, slash).c_str(), 0700);
}

}  // namespace

// ---------------------------------------------------------------------------
// Transactions.
namespace oxrt::rt {

LONG RegistryBegin() {
  g_mutex.lock();
  State& s = S();
  if (s.batch > 0) {
    ++s.batch;
    return ERROR_SUCCESS;
  }
  std::string path = CurrentPath();
  if (path != s.path) {
    s.path = path;
    s.loaded = false;
  }
  EnsureFolder(s.path);
  std::string lockPath = s.path + ".lock";
  int fd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    s.writeError = lockPath + ": cannot open the registry lock: " + std::strerror(errno);
    g_mutex.unlock();
    return ERROR_CANTWRITE;
  }
  while (flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) {
      s.writeError = lockPath + ": cannot lock the registry: " + std::strerror(errno);
      close(fd);
      g_mutex.unlock();
      return ERROR_CANTWRITE;
    }
  }
  Load(s);  // always from the file: another process may have written since
  if (!s.error.empty() || !s.kept.empty()) {
    // Nothing is written over a file that could not be read whole: it may be
    // another program's save under way, or the user's to mend.
    if (s.error.empty()) s.writeError = s.kept;
    close(fd);
    g_mutex.unlock();
    return ERROR_BADDB;
  }
  // The file is replaced by rename, which its own mode would not stop; a file
  // without its owner's write permission is read-only (even for root).
  struct stat st;
  if (stat(s.path.c_str(), &st) == 0 && (!(st.st_mode & S_IWUSR) || access(s.path.c_str(), W_OK) != 0)) {
    s.writeError = s.path + ": cannot write the registry: the file is read-only";
    close(fd);
    g_mutex.unlock();
    return ERROR_ACCESS_DENIED;
  }
  s.lockFd = fd;
  s.batch = 1;
  s.dirty = false;
  return ERROR_SUCCESS;
}

static void EndBatch(State& s) {
  s.batch = 0;
  s.dirty = false;
  close(s.lockFd);  // releases the lock
  s.lockFd = -1;
}

LONG RegistryCommit() {
  State& s = S();
  LONG r = ERROR_SUCCESS;
  if (s.batch > 1) {
    --s.batch;
  } else if (s.batch == 1) {
    if (s.dirty) {
      r = Save(s);
      if (r != ERROR_SUCCESS) s.loaded = false;  // the file still holds the old state
    }
    EndBatch(s);
  }
  g_mutex.unlock();
  return r;
}

void RegistryRollback() {
  State& s = S();
  if (s.batch > 1) {
    --s.batch;
    s.loaded = false;  // the outer transaction cannot keep a half-undone tree
  } else if (s.batch == 1) {
    EndBatch(s);
    s.loaded = false;  // nothing was written: the next call reads the file again
  }
  g_mutex.unlock();
}

}  // namespace oxrt::rt

namespace {

// ---------------------------------------------------------------------------
// Handles and key paths.
int RootIndex(HKEY h) {
  if (h == HKEY_CLASSES_ROOT) return 0;
  if (h == HKEY_CURRENT_USER) return 1;
  if (h == HKEY_LOCAL_MACHINE) return 2;
  if (h == HKEY_USERS) return 3;
  return -1;
}

LONG Resolve(HKEY h, Handle& out) {
  int root = RootIndex(h);
  if (root >= 0) {
    out = Handle{root, {}};
    return ERROR_SUCCESS;
  }
  auto* handle = reinterpret_cast<Handle*>(h);
  if (!h || !S().handles.count(handle)) return ERROR_INVALID_HANDLE;
  out = *handle;
  return ERROR_SUCCESS;
}

// Splits "a\b\c" (a trailing backslash is allowed); false for a bad name.
bool SplitSubKey(LPCWSTR sub, std::vector<std::wstring>& parts) {
  if (!sub) return true;
  std::wstring s = sub;
  if (!s.empty() && s.back() == L'\\') s.pop_back();
  if (s.empty()) return true;
  size_t start = 0;
  for (;;) {
    size_t end = s.find(L'\\', start);
    std::wstring part = s.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
    if (!ValidKeyName(part)) return false;
    parts.push_back(part);
    if (end == std::wstring::npos) return true;
    start = end + 1;
  }
}

Key* Walk(const Handle& h) {
  Key* k = S().roots[h.root].get();
  for (const std::wstring& part : h.path) {
    k = k->Child(part);
    if (!k) return nullptr;
  }
  return k;
}

HKEY NewHandle(int root, std::vector<std::wstring> path) {
  auto* h = new Handle{root, std::move(path)};
  S().handles.insert(h);
  return reinterpret_cast<HKEY>(h);
}

// Runs a change inside its own transaction unless one is already open.
template <class F>
LONG Change(F&& f) {
  LONG r = oxrt::rt::RegistryBegin();
  if (r != ERROR_SUCCESS) return r;
  r = f();
  if (r != ERROR_SUCCESS) {
    // A failed change leaves the tree as it was; commit what an outer transaction already holds.
    LONG c = oxrt::rt::RegistryCommit();
    (void)c;
    return r;
  }
  return oxrt::rt::RegistryCommit();
}

LONG Refused() { return ERROR_BADDB; }

}  // namespace

// ---------------------------------------------------------------------------
// The Win32 functions.
LONG RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, LPWSTR, DWORD, REGSAM, void*, PHKEY phkResult,
                     LPDWORD lpdwDisposition) {
  if (!phkResult || !lpSubKey) return ERROR_INVALID_PARAMETER;
  *phkResult = nullptr;
  std::lock_guard lock(g_mutex);
  Handle base;
  if (LONG r = Resolve(hKey, base)) return r;
  std::vector<std::wstring> parts;
  if (!SplitSubKey(lpSubKey, parts)) return ERROR_INVALID_PARAMETER;
  if (!Refresh(S())) return Refused();
  Handle target = base;
  target.path.insert(target.path.end(), parts.begin(), parts.end());
  if (target.path.size() > kMaxDepth) {
    S().writeError = "cannot create a key nested deeper than " + std::to_string(kMaxDepth) + " levels";
    return ERROR_INVALID_PARAMETER;
  }
  if (!Walk(base)) return ERROR_KEY_DELETED;
  bool created = false;
  if (!Walk(target)) {
    LONG r = Change([&]() -> LONG {
      Key* k = Walk(base);
      if (!k) return ERROR_KEY_DELETED;
      for (const std::wstring& part : parts) {
        auto& child = k->subkeys[Fold(part)];
        if (!child) {
          child = std::make_unique<Key>();
          child->name = part;
          created = true;
          Touched();
        }
        k = child.get();
      }
      return ERROR_SUCCESS;
    });
    if (r != ERROR_SUCCESS) return r;
  }
  if (lpdwDisposition) *lpdwDisposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  *phkResult = NewHandle(target.root, target.path);
  return ERROR_SUCCESS;
}

LONG RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, REGSAM, PHKEY phkResult) {
  if (!phkResult) return ERROR_INVALID_PARAMETER;
  *phkResult = nullptr;
  std::lock_guard lock(g_mutex);
  Handle base;
  if (LONG r = Resolve(hKey, base)) return r;
  std::vector<std::wstring> parts;
  if (!SplitSubKey(lpSubKey, parts)) return ERROR_FILE_NOT_FOUND;
  if (!Refresh(S())) return Refused();
  if (!Walk(base)) return ERROR_KEY_DELETED;
  base.path.insert(base.path.end(), parts.begin(), parts.end());
  if (!Walk(base)) return ERROR_FILE_NOT_FOUND;
  *phkResult = NewHandle(base.root, base.path);
  return ERROR_SUCCESS;
}

LONG RegCloseKey(HKEY hKey) {
  if (RootIndex(hKey) >= 0) return ERROR_SUCCESS;
  std::lock_guard lock(g_mutex);
  auto* h = reinterpret_cast<Handle*>(hKey);
  if (!hKey || S().handles.erase(h) == 0) return ERROR_INVALID_HANDLE;
  delete h;
  return ERROR_SUCCESS;
}

LONG RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD, DWORD dwType, const BYTE* lpData, DWORD cbData) {
  if (!lpData && cbData) return ERROR_INVALID_PARAMETER;
  std::lock_guard lock(g_mutex);
  if (cbData > kMaxValueSize) {
    S().writeError = "cannot store a value larger than " + std::to_string(kMaxValueSize) + " bytes";
    return ERROR_INVALID_PARAMETER;
  }
  Handle h;
  if (LONG r = Resolve(hKey, h)) return r;
  if (h.path.empty()) return ERROR_ACCESS_DENIED;  // roots hold no values here
  std::wstring name = lpValueName ? lpValueName : L"";
  std::vector<BYTE> data(lpData, lpData + cbData);
  if (!Refresh(S())) return Refused();
  Key* k = Walk(h);
  if (!k) return ERROR_KEY_DELETED;
  if (Value* v = k->FindValue(name); v && v->type == dwType && v->data == data) return ERROR_SUCCESS;
  return Change([&]() -> LONG {
    Key* key = Walk(h);
    if (!key) return ERROR_KEY_DELETED;
    if (Value* v = key->FindValue(name)) {
      v->type = dwType;
      v->data = std::move(data);
    } else {
      key->values.push_back(Value{name, dwType, std::move(data)});
    }
    Touched();
    return ERROR_SUCCESS;
  });
}

LONG RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
  if (lpData && !lpcbData) return ERROR_INVALID_PARAMETER;
  std::lock_guard lock(g_mutex);
  Handle h;
  if (LONG r = Resolve(hKey, h)) return r;
  if (!Refresh(S())) return Refused();
  Key* k = Walk(h);
  if (!k) return ERROR_KEY_DELETED;
  Value* v = k->FindValue(lpValueName ? lpValueName : L"");
  if (!v) return ERROR_FILE_NOT_FOUND;
  if (lpType) *lpType = v->type;
  DWORD size = DWORD(v->data.size());
  if (!lpData) {
    if (lpcbData) *lpcbData = size;
    return ERROR_SUCCESS;
  }
  if (*lpcbData < size) {
    *lpcbData = size;
    return ERROR_MORE_DATA;
  }
  if (size) std::memcpy(lpData, v->data.data(), size);
  *lpcbData = size;
  return ERROR_SUCCESS;
}

LONG RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName) {
  std::lock_guard lock(g_mutex);
  Handle h;
  if (LONG r = Resolve(hKey, h)) return r;
  std::wstring name = lpValueName ? lpValueName : L"";
  if (!Refresh(S())) return Refused();
  Key* k = Walk(h);
  if (!k) return ERROR_KEY_DELETED;
  if (!k->FindValue(name)) return ERROR_FILE_NOT_FOUND;
  return Change([&]() -> LONG {
    Key* key = Walk(h);
    if (!key) return ERROR_KEY_DELETED;
    for (auto it = key->values.begin(); it != key->values.end(); ++it)
      if (oxrt::rt::EqualNoCase(it->name, name)) {
        key->values.erase(it);
        Touched();
        return ERROR_SUCCESS;
      }
    return ERROR_FILE_NOT_FOUND;
  });
}

namespace {
LONG DeleteKey(HKEY hKey, LPCWSTR lpSubKey, bool tree) {
  if (!lpSubKey) return ERROR_INVALID_PARAMETER;
  std::lock_guard lock(g_mutex);
  Handle h;
  if (LONG r = Resolve(hKey, h)) return r;
  std::vector<std::wstring> parts;
  if (!SplitSubKey(lpSubKey, parts)) return ERROR_FILE_NOT_FOUND;
  h.path.insert(h.path.end(), parts.begin(), parts.end());
  if (h.path.empty()) return ERROR_ACCESS_DENIED;  // a root cannot be deleted
  if (!Refresh(S())) return Refused();
  return Change([&]() -> LONG {
    Handle parent{h.root, std::vector<std::wstring>(h.path.begin(), h.path.end() - 1)};
    Key* p = Walk(parent);
    Key* k = p ? p->Child(h.path.back()) : nullptr;
    if (!k) return ERROR_FILE_NOT_FOUND;
    if (!tree && !k->subkeys.empty()) return ERROR_ACCESS_DENIED;  // subkeys first, as Win32 asks
    p->subkeys.erase(Fold(h.path.back()));
    Touched();
    return ERROR_SUCCESS;
  });
}
}  // namespace

LONG RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey) { return DeleteKey(hKey, lpSubKey, false); }

namespace oxrt::rt {
LONG RegistryDeleteTree(HKEY hKey, LPCWSTR lpSubKey) { return DeleteKey(hKey, lpSubKey, true); }
}  // namespace oxrt::rt

LONG RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName, LPDWORD, LPWSTR lpClass,
                   LPDWORD lpcchClass, FILETIME* lpftLastWriteTime) {
  if (!lpName || !lpcchName) return ERROR_INVALID_PARAMETER;
  std::lock_guard lock(g_mutex);
  Handle h;
  if (LONG r = Resolve(hKey, h)) return r;
  if (!Refresh(S())) return Refused();
  Key* k = Walk(h);
  if (!k) return ERROR_KEY_DELETED;
  if (dwIndex >= k->subkeys.size()) return ERROR_NO_MORE_ITEMS;
  auto& cache = S().enumeration;
  if (cache.key != k || cache.generation != S().generation || cache.index > dwIndex) {
    cache.key = k;
    cache.generation = S().generation;
    cache.index = 0;
    cache.it = k->subkeys.begin();
  }
  std::advance(cache.it, dwIndex - cache.index);
  cache.index = dwIndex;
  auto it = cache.it;
  const std::wstring& name = it->second->name;
  if (*lpcchName <= name.size()) return ERROR_MORE_DATA;
  std::memcpy(lpName, name.c_str(), (name.size() + 1) * sizeof(wchar_t));
  *lpcchName = DWORD(name.size());
  if (lpClass && lpcchClass && *lpcchClass) lpClass[0] = 0;
  if (lpcchClass) *lpcchClass = 0;
  if (lpftLastWriteTime) *lpftLastWriteTime = FILETIME{0, 0};
  return ERROR_SUCCESS;
}

LONG RegEnumValueW(HKEY hKey, DWORD dwIndex, LPWSTR lpValueName, LPDWORD lpcchValueName, LPDWORD, LPDWORD lpType,
                   LPBYTE lpData, LPDWORD lpcbData) {
  if (!lpValueName || !lpcchValueName || (lpData && !lpcbData)) return ERROR_INVALID_PARAMETER;
  std::lock_guard lock(g_mutex);
  Handle h;
  if (LONG r = Resolve(hKey, h)) return r;
  if (!Refresh(S())) return Refused();
  Key* k = Walk(h);
  if (!k) return ERROR_KEY_DELETED;
  if (dwIndex >= k->values.size()) return ERROR_NO_MORE_ITEMS;
  const Value& v = k->values[dwIndex];
  if (*lpcchValueName <= v.name.size()) return ERROR_MORE_DATA;
  DWORD size = DWORD(v.data.size());
  if (lpData && *lpcbData < size) {
    *lpcbData = size;
    return ERROR_MORE_DATA;
  }
  std::memcpy(lpValueName, v.name.c_str(), (v.name.size() + 1) * sizeof(wchar_t));
  *lpcchValueName = DWORD(v.name.size());
  if (lpType) *lpType = v.type;
  if (lpData && size) std::memcpy(lpData, v.data.data(), size);
  if (lpcbData) *lpcbData = size;
  return ERROR_SUCCESS;
}

namespace oxrt::rt {

uint64_t RegistryVersion(bool recentWillDo) {
  std::lock_guard lock(g_mutex);
  if (!Refresh(S(), recentWillDo)) return 0;
  return S().generation;
}

}  // namespace oxrt::rt

LONG OxRegistryBeginChanges() { return oxrt::rt::RegistryBegin(); }

LONG OxRegistryEndChanges(BOOL keep) {
  if (keep) return oxrt::rt::RegistryCommit();
  oxrt::rt::RegistryRollback();
  return ERROR_SUCCESS;
}

const char* OxRegistryPath() {
  thread_local std::string copy;
  std::lock_guard lock(g_mutex);
  copy = CurrentPath();
  return copy.c_str();
}

const char* OxRegistryLastError() {
  thread_local std::string copy;
  std::lock_guard lock(g_mutex);
  Refresh(S());
  copy = !S().error.empty() ? S().error : !S().kept.empty() ? S().kept : S().writeError;
  return copy.c_str();
}
