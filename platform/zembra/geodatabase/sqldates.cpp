// Date literals of where clauses: the platform's SQL writes a date as #text#
// (the text as the user's locale writes dates); each store wants its own form.
#include "gdb.h"

#include <cctype>
#include <cstdio>

namespace gdb {

namespace {

bool ParseDate(const std::string& text, SYSTEMTIME* st) {
  std::wstring w = Wide(Trim(text));
  if (w.empty()) return false;
  for (LCID lcid : {static_cast<LCID>(LOCALE_USER_DEFAULT), static_cast<LCID>(1033)}) {
    CComVariant src(w.c_str()), dst;
    if (SUCCEEDED(VariantChangeTypeEx(&dst, &src, lcid, 0, VT_DATE)) && VariantTimeToSystemTime(dst.date, st))
      return true;
  }
  return false;
}

std::string StoreForm(WsKind kind, const SYSTEMTIME& st) {
  char buf[48];
  bool timed = st.wHour || st.wMinute || st.wSecond;
  if (kind == WsKind::Personal) {
    // SQLite keeps date-times as ISO text with milliseconds.
    std::snprintf(buf, sizeof buf, "'%04u-%02u-%02uT%02u:%02u:%02u.000'", unsigned(st.wYear), unsigned(st.wMonth),
                  unsigned(st.wDay), unsigned(st.wHour), unsigned(st.wMinute), unsigned(st.wSecond));
  } else if (timed || kind != WsKind::Shapefile) {
    // Other stores hold date-times, which compare with a full date-time text.
    std::snprintf(buf, sizeof buf, "'%04u/%02u/%02u %02u:%02u:%02u'", unsigned(st.wYear), unsigned(st.wMonth),
                  unsigned(st.wDay), unsigned(st.wHour), unsigned(st.wMinute), unsigned(st.wSecond));
  } else {
    // Shapefiles hold dates alone.
    std::snprintf(buf, sizeof buf, "'%04u/%02u/%02u'", unsigned(st.wYear), unsigned(st.wMonth), unsigned(st.wDay));
  }
  return buf;
}

// Where the quoted text or name starting at i ends (past its closing quote;
// doubled quotes inside it are part of it).
size_t QuotedEnd(const std::string& where, size_t i) {
  const char quote = where[i];
  size_t j = i + 1;
  while (j < where.size()) {
    if (where[j] == quote) {
      if (j + 1 < where.size() && where[j + 1] == quote) {
        j += 2;
        continue;
      }
      break;
    }
    ++j;
  }
  return j < where.size() ? j + 1 : where.size();
}

bool NameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

}  // namespace

std::string NameOidAsFid(const std::string& where, const std::string& oidName) {
  std::string out;
  out.reserve(where.size());
  size_t i = 0;
  while (i < where.size()) {
    const char c = where[i];
    if (c == '\'' || c == '"') {
      const size_t end = QuotedEnd(where, i);
      const bool oid = c == '"' && end - i >= 2 && IEquals(where.substr(i + 1, end - i - 2), oidName);
      if (oid)
        out += "FID";
      else
        out.append(where, i, end - i);
      i = end;
      continue;
    }
    if (NameChar(c)) {
      size_t end = i;
      while (end < where.size() && NameChar(where[end])) ++end;
      const std::string word = where.substr(i, end - i);
      out += IEquals(word, oidName) ? std::string("FID") : word;
      i = end;
      continue;
    }
    out.push_back(c);
    ++i;
  }
  return out;
}

std::string TranslateDateLiterals(WsKind kind, const std::string& where) {
  std::string out;
  out.reserve(where.size());
  size_t i = 0;
  while (i < where.size()) {
    char c = where[i];
    if (c == '\'' || c == '"') {
      // Quoted text or name, doubled quotes included, goes through unchanged.
      const size_t end = QuotedEnd(where, i);
      out.append(where, i, end - i);
      i = end;
      continue;
    }
    if (c == '#') {
      size_t close = where.find('#', i + 1);
      SYSTEMTIME st{};
      if (close != std::string::npos && ParseDate(where.substr(i + 1, close - i - 1), &st)) {
        out += StoreForm(kind, st);
        i = close + 1;
        continue;
      }
    }
    out.push_back(c);
    ++i;
  }
  return out;
}

}  // namespace gdb
