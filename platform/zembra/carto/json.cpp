// A small JSON reader: objects, arrays, strings (with \u escapes), numbers, true, false, null.
#include "json.h"

#include <oxrt/utf8.h>

#include <cstdlib>
#include <cstring>

namespace vcarto {

namespace {

// Reads JSON text by recursive descent: Document starts Value, which looks at the next character
// and picks the method for that kind, and Array and Object call Value again for their parts. They
// all move one shared cursor, m_pos, and leave it just behind what they read. A false result ends
// the whole parse; the first reason is kept, and Document adds the column where the cursor stood.
class Parser {
 public:
  explicit Parser(const std::string& s) : m_s(s) {}

  bool Document(Json* out, std::string* error) {
    if (!Value(out, 0)) {
      *error = m_error + " at column " + std::to_string(m_pos + 1);
      return false;
    }
    Space();
    // Just one value may stand in the text. For {} x the cursor stops at index 3, and the error
    // names column 4; columns count bytes from 1.
    if (m_pos != m_s.size()) {
      *error = "unexpected text after the value at column " + std::to_string(m_pos + 1);
      return false;
    }
    return true;
  }

 private:
  void Space() {
    while (m_pos < m_s.size() &&
           (m_s[m_pos] == ' ' || m_s[m_pos] == '\t' || m_s[m_pos] == '\r' || m_s[m_pos] == '\n')) {
      ++m_pos;
    }
  }

  bool Fail(const char* why) {
    // Keeps the first reason, which is the one nearest to the fault. Returning false lets callers
    // fail in a single statement.
    if (m_error.empty()) m_error = why;
    return false;
  }

  bool Value(Json* out, int depth) {
    // The outermost value has depth 0 and each list or object adds 1. The limit keeps deeply
    // nested text from using up the stack.
    if (depth > 64) return Fail("nesting too deep");
    Space();
    if (m_pos >= m_s.size()) return Fail("a value is missing");
    char c = m_s[m_pos];
    if (c == '{') return Object(out, depth);
    if (c == '[') return Array(out, depth);
    if (c == '"') {
      out->kind = Json::Kind::String;
      return String(&out->text);
    }
    if (Word("true")) {
      out->kind = Json::Kind::Bool;
      out->boolean = true;
      return true;
    }
    if (Word("false")) {
      out->kind = Json::Kind::Bool;
      out->boolean = false;
      return true;
    }
    if (Word("null")) {
      out->kind = Json::Kind::Null;
      return true;
    }
    return Number(out);
  }

  bool Word(const char* w) {
    size_t n = std::strlen(w);
    // Near the end of the text compare takes just the characters left, so a cut-off word such as
    // tru does not match and nothing is read past the end.
    if (m_s.compare(m_pos, n, w) != 0) return false;
    m_pos += n;
    return true;
  }

  bool Number(Json* out) {
    size_t start = m_pos;
    if (m_pos < m_s.size() && m_s[m_pos] == '-') ++m_pos;
    bool digits = false;
    // strchr also finds the zero that ends its string, so a zero byte in the text would count as a
    // match without the last test.
    while (m_pos < m_s.size() && std::strchr("0123456789.eE+-", m_s[m_pos]) && m_s[m_pos] != '\0') {
      digits = digits || (m_s[m_pos] >= '0' && m_s[m_pos] <= '9');
      ++m_pos;
    }
    if (!digits) {
      // Going back to the start makes the error column point at the beginning of the bad value.
      m_pos = start;
      return Fail("not a value");
    }
    std::string piece = m_s.substr(start, m_pos - start);
    char* end = nullptr;
    out->number = std::strtod(piece.c_str(), &end);
    // The scan above takes any mix of number characters, and strtod decides: in 1-2 it stops at
    // the minus, so the piece is refused.
    if (end == nullptr || *end != '\0') {
      m_pos = start;
      return Fail("not a number");
    }
    out->kind = Json::Kind::Number;
    return true;
  }

  // The UTF-8 bytes of one code point, through the runtime's codec.
  static void Put(std::string* s, uint32_t cp) { s->append(oxrt::ToUtf8(std::wstring(1, static_cast<wchar_t>(cp)))); }

  bool Hex4(uint32_t* v) {
    // Checked once for all four digits, so the loop can read without testing for the end.
    if (m_pos + 4 > m_s.size()) return Fail("a \\u escape is cut short");
    *v = 0;
    // The highest digit comes first: 0041 builds up 0, 0, 4 and then 4 * 16 + 1 = 65, the letter
    // A.
    for (int i = 0; i < 4; ++i) {
      char c = m_s[m_pos++];
      uint32_t d = 0;
      if (c >= '0' && c <= '9')
        d = uint32_t(c - '0');
      else if (c >= 'a' && c <= 'f')
        d = uint32_t(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F')
        d = uint32_t(c - 'A' + 10);
      else
        return Fail("a \\u escape needs four hexadecimal digits");
      *v = *v * 16 + d;
    }
    return true;
  }

  bool String(std::string* out) {
    // Callers have already seen the quote at the cursor.
    ++m_pos;  // the opening quote
    out->clear();
    while (m_pos < m_s.size()) {
      char c = m_s[m_pos++];
      if (c == '"') return true;
      // The cast matters where char is signed: bytes of 0x80 and above, found in UTF-8 text, would
      // be negative and be refused here.
      if (static_cast<unsigned char>(c) < 0x20) return Fail("a control character inside a string");
      if (c != '\\') {
        out->push_back(c);
        continue;
      }
      // A backslash as the last character leaves the loop and is reported as a string that is not
      // closed.
      if (m_pos >= m_s.size()) break;
      char e = m_s[m_pos++];
      switch (e) {
        case '"': out->push_back('"'); break;
        case '\\': out->push_back('\\'); break;
        case '/': out->push_back('/'); break;
        case 'b': out->push_back('\b'); break;
        case 'f': out->push_back('\f'); break;
        case 'n': out->push_back('\n'); break;
        case 'r': out->push_back('\r'); break;
        case 't': out->push_back('\t'); break;
        case 'u': {
          uint32_t cp = 0;
          if (!Hex4(&cp)) return false;
          // The first half of a pair needs a second escape right behind it; without one it falls
          // to the branch below and is refused.
          if (cp >= 0xD800 && cp < 0xDC00 && m_s.compare(m_pos, 2, "\\u") == 0) {
            m_pos += 2;
            uint32_t lo = 0;
            if (!Hex4(&lo)) return false;
            if (lo < 0xDC00 || lo >= 0xE000) return Fail("a lone surrogate in a \\u escape");
            // Each half carries 10 bits: D83D and DE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
          } else if (cp >= 0xD800 && cp < 0xE000) {
            return Fail("a lone surrogate in a \\u escape");
          }
          Put(out, cp);
          break;
        }
        default: return Fail("an unknown escape in a string");
      }
    }
    return Fail("a string is not closed");
  }

  bool Array(Json* out, int depth) {
    ++m_pos;
    out->kind = Json::Kind::Array;
    Space();
    // The empty list is handled before the loop, so inside it a value must follow each comma and
    // [1,] fails.
    if (m_pos < m_s.size() && m_s[m_pos] == ']') {
      ++m_pos;
      return true;
    }
    for (;;) {
      Json item;
      if (!Value(&item, depth + 1)) return false;
      out->items.push_back(std::move(item));
      Space();
      if (m_pos < m_s.size() && m_s[m_pos] == ',') {
        ++m_pos;
        continue;
      }
      if (m_pos < m_s.size() && m_s[m_pos] == ']') {
        ++m_pos;
        return true;
      }
      return Fail("a comma or ] is missing in a list");
    }
  }

  bool Object(Json* out, int depth) {
    ++m_pos;
    out->kind = Json::Kind::Object;
    Space();
    if (m_pos < m_s.size() && m_s[m_pos] == '}') {
      ++m_pos;
      return true;
    }
    for (;;) {
      Space();
      // Tested again after each comma, so a comma before the closing brace is an error.
      if (m_pos >= m_s.size() || m_s[m_pos] != '"') return Fail("a key is missing");
      std::string key;
      if (!String(&key)) return false;
      Space();
      if (m_pos >= m_s.size() || m_s[m_pos] != ':') return Fail("a colon is missing after a key");
      ++m_pos;
      Json v;
      if (!Value(&v, depth + 1)) return false;
      // Fields keep the order of the text, and a repeated key is stored again rather than
      // replacing the first.
      out->fields.push_back(Json::Field{std::move(key), std::move(v)});
      Space();
      if (m_pos < m_s.size() && m_s[m_pos] == ',') {
        ++m_pos;
        continue;
      }
      if (m_pos < m_s.size() && m_s[m_pos] == '}') {
        ++m_pos;
        return true;
      }
      return Fail("a comma or } is missing in an object");
    }
  }

  // A reference, not a copy: the text must outlive the parser, as it does within the single call
  // in ParseJson.
  const std::string& m_s;
  size_t m_pos = 0;
  std::string m_error;
};

}  // namespace

bool ParseJson(const std::string& text, Json* out, std::string* error) {
  *out = Json{};
  // The result is cleared first because lists and objects only append to it. After a failure it
  // may hold the part read so far; the error text is written only then.
  return Parser(text).Document(out, error);
}

}  // namespace vcarto
