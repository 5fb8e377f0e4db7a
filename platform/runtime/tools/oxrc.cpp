// oxrc: compiles a resource script into a C++ resource table.
//
//   oxrc IN.rc OUT.cpp OUT.cpp.d
//
// The script holds string tables, registry scripts and bitmaps:
//
//   STRINGTABLE
//   BEGIN
//     101 "Text with \"quotes\" and \\t escapes"
//   END
//   101 REGISTRY "MeasurementTool.rgs"
//   102 CLASS "veskGeometry.Point" "{14D7C8E5-FA06-4022-B608-9B247E36B09A}" Apartment
//   201 BITMAP "symbols.bmp"
//
// A CLASS line is a class's registry script without a file: its version-
// independent ProgID, class identifier and threading model (Apartment, Both,
// Free or Neutral), and optionally a description (by default the ProgID's
// second part). The script registers ProgID ".1" as current.
//
// Files are relative to the script's folder. OUT.cpp exports
// OxGetResourceTable(); OUT.cpp.d lists the files read, for the build.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Failure {
  std::string text;
};

struct Token {
  enum Kind { Word, String, End } kind;
  std::string text;  // a word as written, or a string's UTF-8 bytes after escapes
  int line;
};

class Lexer {
 public:
  Lexer(std::string text, std::string file) : m_text(std::move(text)), m_file(std::move(file)) {}

  [[noreturn]] void Fail(int line, const std::string& what) const {
    throw Failure{m_file + ":" + std::to_string(line) + ": " + what};
  }

  Token Peek() {
    const size_t pos = m_pos;
    const int line = m_line;
    Token t = Next();
    m_pos = pos;
    m_line = line;
    return t;
  }

  Token Next() {
    SkipSpace();
    if (m_pos >= m_text.size()) return {Token::End, "", m_line};
    int line = m_line;
    char c = m_text[m_pos];
    if (c == '#') Fail(line, "preprocessor directives are not supported; write resource ids as numbers");
    if (c == '"') return {Token::String, ReadString(), line};
    std::string word;
    while (m_pos < m_text.size() && !IsSpace(m_text[m_pos]) && m_text[m_pos] != '"') word += m_text[m_pos++];
    return {Token::Word, word, line};
  }

 private:
  static bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

  void SkipSpace() {
    while (m_pos < m_text.size()) {
      char c = m_text[m_pos];
      if (c == '\n') {
        ++m_line;
        ++m_pos;
      } else if (IsSpace(c)) {
        ++m_pos;
      } else if (m_text.compare(m_pos, 2, "//") == 0) {
        while (m_pos < m_text.size() && m_text[m_pos] != '\n') ++m_pos;
      } else if (m_text.compare(m_pos, 2, "/*") == 0) {
        int start = m_line;
        m_pos += 2;
        while (m_pos < m_text.size() && m_text.compare(m_pos, 2, "*/") != 0) {
          if (m_text[m_pos] == '\n') ++m_line;
          ++m_pos;
        }
        if (m_pos >= m_text.size()) Fail(start, "unterminated comment");
        m_pos += 2;
      } else {
        return;
      }
    }
  }

  static void AppendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
      out += char(cp);
    } else if (cp < 0x800) {
      out += char(0xC0 | (cp >> 6));
      out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += char(0xE0 | (cp >> 12));
      out += char(0x80 | ((cp >> 6) & 0x3F));
      out += char(0x80 | (cp & 0x3F));
    } else {
      out += char(0xF0 | (cp >> 18));
      out += char(0x80 | ((cp >> 12) & 0x3F));
      out += char(0x80 | ((cp >> 6) & 0x3F));
      out += char(0x80 | (cp & 0x3F));
    }
  }

  static int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  std::string ReadString() {
    int start = m_line;
    ++m_pos;  // opening quote
    std::string out;
    for (;;) {
      if (m_pos >= m_text.size()) Fail(start, "unterminated string");
      char c = m_text[m_pos++];
      if (c == '\n') Fail(start, "unterminated string (newline inside quotes)");
      if (c == '"') {
        if (m_pos < m_text.size() && m_text[m_pos] == '"') {  // "" is a quote
          out += '"';
          ++m_pos;
          continue;
        }
        return out;
      }
      if (c != '\\') {
        out += c;
        continue;
      }
      if (m_pos >= m_text.size()) Fail(start, "unterminated string");
      char e = m_text[m_pos++];
      switch (e) {
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        case 'a': out += '\a'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'v': out += '\v'; break;
        case '\\': out += '\\'; break;
        case '"': out += '"'; break;
        case '\'': out += '\''; break;
        case 'x': {
          uint32_t v = 0;
          int n = 0;
          while (n < 4 && m_pos < m_text.size() && HexValue(m_text[m_pos]) >= 0) {
            v = v * 16 + uint32_t(HexValue(m_text[m_pos++]));
            ++n;
          }
          if (n == 0) Fail(m_line, "\\x needs hexadecimal digits");
          AppendUtf8(out, v);
          break;
        }
        default:
          if (e >= '0' && e <= '7') {
            uint32_t v = uint32_t(e - '0');
            for (int n = 1; n < 3 && m_pos < m_text.size() && m_text[m_pos] >= '0' && m_text[m_pos] <= '7'; ++n)
              v = v * 8 + uint32_t(m_text[m_pos++] - '0');
            AppendUtf8(out, v);
          } else {
            Fail(m_line, std::string("unknown escape \\") + e);
          }
      }
    }
  }

  std::string m_text;
  std::string m_file;
  size_t m_pos = 0;
  int m_line = 1;
};

struct Resource {
  bool typeIsName;
  std::string typeName;
  uint32_t typeId;
  bool idIsName;
  std::string name;
  uint32_t id;
  std::vector<uint32_t> wide;  // strings
  std::string bytes;           // files
  int line;
};

std::vector<uint32_t> DecodeUtf8(const Lexer& lex, const std::string& s, int line) {
  std::vector<uint32_t> out;
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    uint32_t cp;
    int extra;
    if (c < 0x80) {
      cp = c;
      extra = 0;
    } else if ((c & 0xE0) == 0xC0) {
      cp = c & 0x1F;
      extra = 1;
    } else if ((c & 0xF0) == 0xE0) {
      cp = c & 0x0F;
      extra = 2;
    } else if ((c & 0xF8) == 0xF0) {
      cp = c & 0x07;
      extra = 3;
    } else {
      lex.Fail(line, "string is not valid UTF-8");
    }
    if (i + size_t(extra) >= s.size() && extra > 0) lex.Fail(line, "string is not valid UTF-8");
    for (int k = 1; k <= extra; ++k) {
      unsigned char d = static_cast<unsigned char>(s[i + size_t(k)]);
      if ((d & 0xC0) != 0x80) lex.Fail(line, "string is not valid UTF-8");
      cp = (cp << 6) | (d & 0x3F);
    }
    static const uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
      lex.Fail(line, "string is not valid UTF-8");
    out.push_back(cp);
    i += size_t(extra) + 1;
  }
  return out;
}

bool ParseNumber(const std::string& w, uint32_t& v) {
  if (w.empty()) return false;
  int base = 10;
  size_t i = 0;
  if (w.size() > 2 && w[0] == '0' && (w[1] == 'x' || w[1] == 'X')) {
    base = 16;
    i = 2;
  }
  uint64_t x = 0;
  for (; i < w.size(); ++i) {
    char c = w[i];
    int d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
    else
      return false;
    x = x * uint64_t(base) + uint64_t(d);
    if (x > 0xFFFF) return false;
  }
  v = uint32_t(x);
  return true;
}

bool IsName(const std::string& w) {
  if (w.empty() || !(std::isalpha(static_cast<unsigned char>(w[0])) || w[0] == '_')) return false;
  for (char c : w)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) return false;
  return true;
}

std::string Upper(std::string s) {
  for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string ReadFile(const fs::path& p, bool& ok) {
  std::ifstream in(p, std::ios::binary);
  ok = bool(in);
  if (!ok) return {};
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ok = !in.bad();
  return data;
}

bool IsProgId(const std::string& w) {
  if (w.empty() || w.find('.') == std::string::npos || w.front() == '.' || w.back() == '.') return false;
  for (char c : w)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.')) return false;
  return true;
}

bool IsClassId(const std::string& w) {
  static const char kShape[] = "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}";
  if (w.size() != sizeof kShape - 1) return false;
  for (size_t i = 0; i < w.size(); ++i)
    if (kShape[i] == 'X' ? !std::isxdigit(static_cast<unsigned char>(w[i])) : w[i] != kShape[i]) return false;
  return true;
}

// The registry script of one class, as ATL's wizard writes it.
std::string ClassScript(const std::string& progId, const std::string& clsid, const std::string& threading,
                        const std::string& description) {
  const std::string current = progId + ".1";
  std::string s;
  s += "HKCR\n{\n";
  s += "  " + current + " = s '" + description + "'\n  {\n    CLSID = s '" + clsid + "'\n  }\n";
  s += "  " + progId + " = s '" + description + "'\n  {\n    CLSID = s '" + clsid + "'\n";
  s += "    CurVer = s '" + current + "'\n  }\n";
  s += "  NoRemove CLSID\n  {\n    ForceRemove " + clsid + " = s '" + description + "'\n    {\n";
  s += "      ProgID = s '" + current + "'\n      VersionIndependentProgID = s '" + progId + "'\n";
  s += "      InprocServer32 = s '%MODULE%'\n      {\n        val ThreadingModel = s '" + threading + "'\n";
  s += "      }\n    }\n  }\n}\n";
  return s;
}

struct Script {
  std::vector<Resource> resources;
  std::vector<fs::path> inputs;
};

Script Parse(const fs::path& rcPath) {
  bool ok;
  std::string text = ReadFile(rcPath, ok);
  if (!ok) throw Failure{rcPath.string() + ": cannot read the resource script"};
  Lexer lex(text, rcPath.string());
  Script script;
  std::set<std::string> seen;
  auto remember = [&](const Resource& r) {
    std::string key = (r.typeIsName ? "N" + r.typeName : "I" + std::to_string(r.typeId)) + "/" +
                      (r.idIsName ? "N" + r.name : "I" + std::to_string(r.id));
    if (!seen.insert(key).second) lex.Fail(r.line, "resource defined twice");
    script.resources.push_back(r);
  };

  for (Token t = lex.Next(); t.kind != Token::End; t = lex.Next()) {
    if (t.kind != Token::Word) lex.Fail(t.line, "expected a resource id or STRINGTABLE, found a string");
    if (Upper(t.text) == "STRINGTABLE") {
      Token b = lex.Next();
      if (b.kind != Token::Word || (Upper(b.text) != "BEGIN" && b.text != "{"))
        lex.Fail(b.line, "expected BEGIN after STRINGTABLE");
      for (;;) {
        Token id = lex.Next();
        if (id.kind == Token::End) lex.Fail(b.line, "STRINGTABLE is not closed with END");
        if (id.kind == Token::Word && (Upper(id.text) == "END" || id.text == "}")) break;
        uint32_t n;
        if (id.kind != Token::Word || !ParseNumber(id.text, n))
          lex.Fail(id.line, "expected a string id (0 to 65535), found '" + id.text + "'");
        Token s = lex.Next();
        if (s.kind == Token::Word && s.text == ",") s = lex.Next();  // "101, "text"" is also accepted
        if (s.kind != Token::String) lex.Fail(id.line, "expected a quoted text after string id " + id.text);
        Resource r{false, "", 6, false, "", n, DecodeUtf8(lex, s.text, s.line), {}, id.line};
        remember(r);
      }
      continue;
    }
    Resource r{};
    r.line = t.line;
    uint32_t n;
    if (ParseNumber(t.text, n) && n != 0) {
      r.id = n;
    } else if (IsName(t.text)) {
      r.idIsName = true;
      r.name = Upper(t.text);
    } else {
      lex.Fail(t.line, "bad resource id '" + t.text + "' (a number from 1 to 65535 or a name)");
    }
    Token type = lex.Next();
    if (type.kind != Token::Word) lex.Fail(t.line, "expected a resource type after '" + t.text + "'");
    std::string ut = Upper(type.text);
    if (ut == "BITMAP") {
      r.typeId = 2;
    } else if (ut == "REGISTRY") {
      r.typeIsName = true;
      r.typeName = "REGISTRY";
    } else if (ut == "CLASS") {
      r.typeIsName = true;
      r.typeName = "REGISTRY";
      Token progId = lex.Next(), clsid = lex.Next(), threading = lex.Next();
      if (progId.kind != Token::String || !IsProgId(progId.text))
        lex.Fail(type.line, "expected a quoted ProgID (letters, digits, '_' and dots) after CLASS");
      if (clsid.kind != Token::String || !IsClassId(clsid.text))
        lex.Fail(progId.line, "expected a quoted class identifier {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}");
      static const std::set<std::string> kModels = {"Apartment", "Both", "Free", "Neutral"};
      if (threading.kind != Token::Word || !kModels.count(threading.text))
        lex.Fail(clsid.line, "expected a threading model (Apartment, Both, Free or Neutral)");
      std::string description = progId.text.substr(progId.text.find('.') + 1);
      description = description.substr(0, description.find('.'));
      if (lex.Peek().kind == Token::String) {
        Token d = lex.Next();
        if (d.text.empty() || d.text.find_first_of("'\n") != std::string::npos)
          lex.Fail(d.line, "a class description must be one line without single quotes");
        DecodeUtf8(lex, d.text, d.line);
        description = d.text;
      }
      r.bytes = ClassScript(progId.text, clsid.text, threading.text, description);
      remember(r);
      continue;
    } else {
      lex.Fail(type.line,
               "unsupported resource type '" + type.text + "' (STRINGTABLE, REGISTRY, CLASS and BITMAP are)");
    }
    Token file = lex.Next();
    if (file.kind != Token::String) lex.Fail(type.line, "expected a quoted file name after " + ut);
    fs::path p = rcPath.parent_path() / fs::path(file.text);
    r.bytes = ReadFile(p, ok);
    if (!ok) lex.Fail(file.line, "cannot read '" + p.string() + "'");
    script.inputs.push_back(fs::absolute(p).lexically_normal());
    remember(r);
  }
  return script;
}

std::string WideLiteral(const std::string& ascii) {
  std::string s = "L\"";
  s += ascii;
  s += "\"";
  return s;
}

std::string Generate(const Script& script, const fs::path& rcPath) {
  std::ostringstream o;
  o << "// Generated by oxrc from " << rcPath.filename().string() << ". Do not edit.\n";
  o << "#include \"oxrt/resources.h\"\n\nnamespace {\n";
  char buf[16];
  for (size_t i = 0; i < script.resources.size(); ++i) {
    const Resource& r = script.resources[i];
    if (r.typeId == 6 && !r.typeIsName) {
      o << "const wchar_t r" << i << "[] = {";
      for (size_t k = 0; k < r.wide.size(); ++k) {
        if (k % 16 == 0) o << "\n  ";
        std::snprintf(buf, sizeof buf, "0x%x, ", r.wide[k]);
        o << buf;
      }
      o << "0};\n";
    } else {
      o << "alignas(8) const unsigned char r" << i << "[] = {";
      for (size_t k = 0; k < r.bytes.size(); ++k) {
        if (k % 20 == 0) o << "\n  ";
        std::snprintf(buf, sizeof buf, "0x%02x,", static_cast<unsigned char>(r.bytes[k]));
        o << buf;
      }
      o << "\n  0};\n";  // a zero after the data, so scripts can be read as text
    }
  }
  o << "const OxResourceEntry entries[] = {\n";
  for (size_t i = 0; i < script.resources.size(); ++i) {
    const Resource& r = script.resources[i];
    size_t size = (r.typeId == 6 && !r.typeIsName) ? r.wide.size() * sizeof(wchar_t) : r.bytes.size();
    o << "  {" << (r.typeIsName ? WideLiteral(r.typeName) : "nullptr") << ", " << r.typeId << ", "
      << (r.idIsName ? WideLiteral(r.name) : "nullptr") << ", " << r.id << ", reinterpret_cast<const unsigned char*>(r"
      << i << "), " << size << "u},\n";
  }
  if (script.resources.empty()) o << "  {nullptr, 0, nullptr, 0, nullptr, 0},\n";
  o << "};\n";
  o << "const OxResourceTable table = {" << script.resources.size() << "u, entries};\n";
  o << "}  // namespace\n\n";
  o << "extern \"C\" __attribute__((visibility(\"default\"))) const OxResourceTable* OxGetResourceTable() {\n"
       "  return &table;\n}\n";
  return o.str();
}

std::string DepEscape(const std::string& p) {
  std::string out;
  for (char c : p) {
    if (c == ' ' || c == '#' || c == '\\') out += '\\';
    if (c == '$') out += '$';
    out += c;
  }
  return out;
}

bool WriteFile(const fs::path& p, const std::string& text) {
  fs::path tmp = p;
  tmp += ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out << text;
    if (!out.flush()) return false;
  }
  std::error_code ec;
  fs::rename(tmp, p, ec);
  return !ec;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: oxrc IN.rc OUT.cpp OUT.cpp.d\n");
    return 2;
  }
  fs::path rc = fs::absolute(argv[1]).lexically_normal();
  try {
    Script script = Parse(rc);
    std::string deps = DepEscape(argv[2]) + ": " + DepEscape(rc.string());
    for (const fs::path& p : script.inputs) deps += " \\\n  " + DepEscape(p.string());
    deps += "\n";
    if (!WriteFile(argv[2], Generate(script, rc)) || !WriteFile(argv[3], deps)) {
      std::fprintf(stderr, "oxrc: cannot write %s\n", argv[2]);
      return 1;
    }
  } catch (const Failure& f) {
    std::fprintf(stderr, "%s\n", f.text.c_str());
    return 1;
  }
  return 0;
}
