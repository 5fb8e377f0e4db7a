// Enterprise workspaces on PostgreSQL/PostGIS through GDAL's PostgreSQL driver.
// Datasets are named after their owner ("owner.table") and kept in the
// owner's schema; edit sessions are real transactions. A password comes from
// the connection properties or from the user's password file and is never
// kept in a path, a name or an error text.
#include "postgresrows.h"

#include "classes.h"
#include "objects.h"
#include "raster.h"

#include <cpl_conv.h>
#include <cpl_string.h>
#include <oxrt/input_file.h>

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>

namespace gdb {

namespace {

// Connection text: key='value' pairs, quoted as libpq reads them.
std::string Quote(const std::string& v) {
  // O'Neil becomes 'O\'Neil'. The quotes keep a value with spaces in one piece, and ParseConn
  // undoes the escaping.
  std::string out = "'";
  for (char c : v) {
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out + "'";
}

// Reads what BuildConn writes and also unquoted values: host=db1 dbname='my gis' gives db1 and my
// gis. Keys keep their letter case. A plain file path without an equals sign gives an empty map,
// which helps OpenFromFile tell the two apart.
std::map<std::string, std::string> ParseConn(const std::string& text) {
  std::map<std::string, std::string> out;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && text[i] == ' ') ++i;
    size_t eq = text.find('=', i);
    // Text after the last pair that has no equals sign is dropped.
    if (eq == std::string::npos) break;
    std::string key = Trim(text.substr(i, eq - i));
    i = eq + 1;
    std::string value;
    if (i < text.size() && text[i] == '\'') {
      for (++i; i < text.size() && text[i] != '\''; ++i) {
        // A backslash makes the next character part of the value, so an escaped quote does not end
        // it.
        if (text[i] == '\\' && i + 1 < text.size()) ++i;
        value += text[i];
      }
      // Steps over the closing quote. If that is missing, i ends up past the text and the outer
      // loop stops.
      ++i;
    } else {
      while (i < text.size() && text[i] != ' ') value += text[i++];
    }
    // When a key comes twice, the last value wins.
    out[key] = value;
  }
  return out;
}

// BuildConn lets only these keys through, in this order. Connections with the same values
// therefore give the same text, which the record of silent servers uses as its key, and a password
// in the map does not pass.
const char* const kConnKeys[] = {"host", "port", "dbname", "user", "connect_timeout"};

// Seconds to wait for a server to take the connection: one that accepts it and
// never answers would otherwise hold the program for ever.
constexpr int c_defaultConnectTimeout = 10;

// Only the message about a silent server uses this number. A missing or empty value counts as the
// default of 10 seconds, the same that Connect adds.
int ConnectTimeout(const std::map<std::string, std::string>& c) {
  auto it = c.find("connect_timeout");
  return it == c.end() || it->second.empty() ? c_defaultConnectTimeout : std::atoi(it->second.c_str());
}

// Empty values are left out: host db1, no port and dbname gis give host='db1' dbname='gis'.
std::string BuildConn(const std::map<std::string, std::string>& c, bool withPrecision) {
  std::string out;
  for (const char* k : kConnKeys) {
    auto it = c.find(k);
    if (it == c.end() || it->second.empty()) continue;
    if (!out.empty()) out += ' ';
    out += std::string(k) + "=" + Quote(it->second);
  }
  // This key belongs to this code and not to libpq, which refuses keys it does not know. The text
  // for a store's path carries it; the text for the server must not.
  auto p = c.find("vesk_precision");
  if (withPrecision && p != c.end() && !p->second.empty()) out += " vesk_precision=" + Quote(p->second);
  return out;
}

// What people see of a connection: never the password.
std::string Display(const std::map<std::string, std::string>& c) {
  auto get = [&](const char* k) {
    auto it = c.find(k);
    return it == c.end() ? std::string() : it->second;
  };
  std::string s = "database '" + get("dbname") + "'";
  if (!get("host").empty()) s += " on " + get("host");
  if (!get("port").empty()) s += " port " + get("port");
  if (!get("user").empty()) s += " as " + get("user");
  return s;
}

std::string Scrub(std::string text, const std::string& secret) {
  // An empty text is found at position 0 of any string, so without this test the loop would not
  // end.
  if (secret.empty()) return text;
  for (size_t at; (at = text.find(secret)) != std::string::npos;) text.replace(at, secret.size(), "***");
  return text;
}

// For names in SQL: my"t becomes "my""t". PostgreSQL folds unquoted names to lower case, so the
// quotes also preserve capitals.
std::string QuoteIdent(const std::string& id) {
  std::string out = "\"";
  for (char c : id) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

// For text values in SQL: a quote is doubled and a backslash stays as it is. Quote escapes with
// backslashes because it writes connection text; the two cannot stand in for each other.
std::string QuoteLiteral(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
}

// Whether the database holds a schema of this name; false when it cannot tell.
bool HasSchema(GDALDatasetH ds, const std::string& schema) {
  // The name is compared with its letter case, which matches the quoted name that CREATE SCHEMA
  // gets in OpenPostgresStore.
  const std::string sql = "SELECT 1 AS there FROM pg_catalog.pg_namespace WHERE nspname = " + QuoteLiteral(schema);
  ResultSetPtr r(GDALDatasetExecuteSQL(ds, sql.c_str(), nullptr, nullptr), {ds});
  const bool there = r && FeaturePtr{OGR_L_GetNextFeature(r.get())};
  GdalError();
  return there;
}

// The password joins only the text given to GDAL, not conn, which serves as a key and is kept. A
// failure gives null, and WhyNotConnected then fetches the reason.
GDALDatasetH Connect(const std::string& conn, const std::string& password) {
  std::string full = "PG:" + conn;
  // Text without a wait of its own gets the default, so that no connection waits without a limit.
  if (!ParseConn(conn).count("connect_timeout")) full += " connect_timeout=" + std::to_string(c_defaultConnectTimeout);
  if (!password.empty()) full += " password=" + Quote(password);
  // Naming the one driver keeps GDAL from offering the text to others.
  const char* drivers[] = {"PostgreSQL", nullptr};
  const char* opts[] = {"LIST_ALL_TABLES=YES", nullptr};
  return GDALOpenEx(full.c_str(), GDAL_OF_VECTOR | GDAL_OF_UPDATE, drivers, opts, nullptr);
}

// Servers that took a connection and did not answer within the wait, by
// connection, with the reason and when: a run opens a workspace several times
// (validation, then the run), and the user waits once, not at each open.
struct SilentServers {
  // Hold this while touching seen; Silent() itself does not take it. The factory allows calls from
  // several threads.
  std::mutex lock;
  // The key is the text BuildConn makes without the precision. The text beside the time is ready
  // to be appended to a message.
  std::map<std::string, std::pair<std::chrono::steady_clock::time_point, std::string>> seen;
};
SilentServers& Silent() {
  static SilentServers s;
  return s;
}
// A connection seen silent is refused without another try for 60 seconds and then tried again. The
// steady clock keeps a change of the system time out of this.
constexpr std::chrono::seconds c_silentKept{60};

// ": REASON" of a failed connection, never showing the password; "" when GDAL gave none.
std::string WhyNotConnected(const std::string& conn, const std::map<std::string, std::string>& c,
                            const std::string& password) {
  std::string why = Scrub(GdalError(), password);
  // Only a wait that ran out is remembered. Other failures, such as a refused connection or a
  // wrong password, are reported and tried afresh at the next open.
  if (why.find("timeout expired") != std::string::npos) {
    why = ": the server took the connection but did not answer within " + std::to_string(ConnectTimeout(c)) +
          " seconds (CONNECT_TIMEOUT in the connection file sets the wait)";
    std::lock_guard<std::mutex> hold(Silent().lock);
    Silent().seen[conn] = {std::chrono::steady_clock::now(), why};
    return why;
  }
  return why.empty() ? "" : ": " + why;
}

// The reason this connection's server did not answer a moment ago; "" when it
// has not been seen silent.
std::string SeenSilent(const std::string& conn) {
  std::lock_guard<std::mutex> hold(Silent().lock);
  auto it = Silent().seen.find(conn);
  if (it == Silent().seen.end()) return "";
  // Forgetting the entry lets the caller connect again; should the server still be silent,
  // WhyNotConnected records it anew with a fresh time.
  if (std::chrono::steady_clock::now() - it->second.first > c_silentKept) {
    Silent().seen.erase(it);
    return "";
  }
  return it->second.second;
}

// A property that is missing, empty, null or not convertible to text gives "", so callers have one
// case to test. A PORT given as the number 5432 comes back as the text 5432.
std::string PropText(IPropertySet* ps, const wchar_t* name) {
  CComVariant v;
  if (FAILED(ps->GetProperty(CComBSTR(name), &v)) || v.vt == VT_EMPTY || v.vt == VT_NULL) return "";
  if (FAILED(v.ChangeType(VT_BSTR))) return "";
  return Trim(Utf8(v.bstrVal));
}

// Connection files: one "KEY=VALUE" a line (SERVER, PORT, DATABASE, USER,
// REQUIRED_PRECISION, CONNECT_TIMEOUT), blank lines and lines starting with
// '#' ignored, a leading UTF-8 byte-order mark skipped. A password is never
// kept in one: it comes from the user's password file.
constexpr const char* c_connectionKeys[] = {
    "SERVER", "HOST", "PORT", "INSTANCE", "DATABASE", "USER", "REQUIRED_PRECISION", "CONNECT_TIMEOUT"};

// A connection file is a few short lines: any existing file of another name is
// read as one, so a large file is refused before it is read.
constexpr uint64_t c_connectionFileBytes = 64 * 1024;
// Measured on the raw line, before blanks are trimmed.
constexpr size_t c_connectionLineBytes = 4096;

// A key as a message shows it: printable, and short.
std::string ShownKey(const std::string& key) {
  std::string out;
  // Control characters turn into question marks, and a key of 50 bytes shows its first 40 followed
  // by three dots.
  for (char c : key.substr(0, 40)) out += static_cast<unsigned char>(c) < 0x20 || c == 0x7f ? '?' : c;
  return key.size() > 40 ? out + "..." : out;
}

// Stops at the first bad line and hands out a set only when the whole file has been read well.
// IsWorkspace depends on this strictness: a file of any other sort must fail here to count as no
// workspace.
HRESULT ReadConnectionFile(const std::string& path, IPropertySet** out) {
  *out = nullptr;
  std::string text, why;
  if (!oxrt::ReadInputFile(path, c_connectionFileBytes, &text, &why))
    return Fail(VESK_E_GDB_NOT_A_WORKSPACE, "Connection file '" + path + "' cannot be read: " + why,
                IID_IWorkspaceFactory, CLSID_PostgresWorkspaceFactory);
  if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
  CComPtr<IPropertySet> ps;
  HRESULT hr = ps.CoCreateInstance(CLSID_PropertySet);
  if (FAILED(hr)) return hr;
  int number = 0;
  bool any = false;
  for (size_t start = 0; start < text.size();) {
    // On a last line without a line break find gives npos, which min turns into the end of the
    // text; start then passes the end and the loop is over.
    const size_t end = std::min(text.find('\n', start), text.size());
    std::string line = text.substr(start, end - start);
    start = end + 1;
    // Blank lines and comments count too, so the number agrees with what an editor shows.
    ++number;
    const std::string where = "Connection file '" + path + "', line " + std::to_string(number) + ": ";
    auto refuse = [&](const std::string& reason) {
      return Fail(E_INVALIDARG, where + reason, IID_IWorkspaceFactory, CLSID_PostgresWorkspaceFactory);
    };
    if (line.size() > c_connectionLineBytes)
      return refuse("the line is longer than " + std::to_string(c_connectionLineBytes) + " bytes");
    // The value is handed on as a C string further down and would be cut short at a NUL byte
    // without notice.
    if (line.find('\0') != std::string::npos) return refuse("the line holds a NUL byte");
    line = Trim(line);
    if (line.empty() || line[0] == '#') continue;
    const size_t eq = line.find('=');
    // A line without an equals sign counts as a key in full, so the refusal can name it, and a
    // bare PASSWORD still gets the message of its own. That test stands first because the key list
    // would refuse the word with a less helpful reason.
    const std::string key = Upper(Trim(line.substr(0, eq == std::string::npos ? line.size() : eq)));
    if (key == "PASSWORD") return refuse("a password is kept in the user's password file, never in a connection file");
    if (eq == std::string::npos ||
        std::find(std::begin(c_connectionKeys), std::end(c_connectionKeys), key) == std::end(c_connectionKeys))
      return refuse("'" + ShownKey(key) + "' is no connection property");
    // Only the first equals sign splits the line: DATABASE=a=b gives the value a=b. An empty value
    // is set as well and is enough for the file to count as holding properties.
    hr = ps->SetProperty(CComBSTR(Wide(key).c_str()), CComVariant(Wide(Trim(line.substr(eq + 1))).c_str()));
    if (FAILED(hr)) return hr;
    any = true;
  }
  if (!any)
    return Fail(VESK_E_GDB_NOT_A_WORKSPACE, "Connection file '" + path + "' holds no connection properties",
                IID_IWorkspaceFactory, CLSID_PostgresWorkspaceFactory);
  *out = ps.Detach();
  return S_OK;
}

// The file is not looked at. The name holds the class identifier and the path, and opening it
// leads to OpenFromFile below.
HRESULT ConnectionFileName(const std::string& path, IWorkspaceName** out) {
  return MakeFactoryWorkspaceName(CLSID_PostgresWorkspaceFactory, path, out);
}

// The file must be a plain name, without a slash and neither . nor .., so the result lies directly
// in the folder. /home/a and /home/a/ both give /home/a/gis.txt for gis.txt; path is written only
// on success.
HRESULT ConnectionFilePath(BSTR parent, BSTR file, std::string* path) {
  const std::string p = Utf8(parent), f = Utf8(file);
  if (p.empty() || f.empty() || f == "." || f == ".." || f.find('/') != std::string::npos)
    return Fail(E_INVALIDARG, "Connection file '" + f + "' in '" + p + "': give a folder and a plain file name",
                IID_IWorkspaceFactory, CLSID_PostgresWorkspaceFactory);
  *path = p + (p.back() == '/' ? "" : "/") + f;
  return S_OK;
}

// Opens enterprise workspaces from properties, from a connection file or from connection text; the
// three ways meet in OpenPostgresStore and WorkspaceFromStore. The object keeps no state of its
// own, which fits its multi-threaded model.
class ATL_NO_VTABLE CoPostgresWorkspaceFactory
    : public CComObjectRootEx<CComMultiThreadModel>,
      public CComCoClass<CoPostgresWorkspaceFactory, &CLSID_PostgresWorkspaceFactory>,
      public IWorkspaceFactory,
      public ISupportErrorInfo {
 public:
  DECLARE_REGISTRY_RESOURCEID(IDR_POSTGRESWSF)
  BEGIN_COM_MAP(CoPostgresWorkspaceFactory)
  COM_INTERFACE_ENTRY(IWorkspaceFactory)
  COM_INTERFACE_ENTRY(ISupportErrorInfo)
  END_COM_MAP()

  STDMETHOD(InterfaceSupportsErrorInfo)(REFIID) override { return S_OK; }
  STDMETHOD(GetClassID)(IUID** uid) override {
    if (!uid) return E_POINTER;
    OLECHAR buf[64];
    StringFromGUID2(CLSID_PostgresWorkspaceFactory, buf, 64);
    return UidObject(Utf8(buf), uid);
  }
  // A connection file names an enterprise geodatabase.
  STDMETHOD(IsWorkspace)(BSTR file, VARIANT_BOOL* b) override {
    if (!b) return E_POINTER;
    // The file is read in full and the set thrown away. Yes means that it is a valid connection
    // file, not that a server answers.
    CComPtr<IPropertySet> ps;
    *b = VB(SUCCEEDED(ReadConnectionFile(Utf8(file), &ps)));
    // A file that is no workspace is an ordinary answer here, so the error text left by the failed
    // read is cleared.
    SetErrorInfo(0, nullptr);
    return S_OK;
  }
  STDMETHOD(GetWorkspaceName)(BSTR parent, BSTR file, IWorkspaceName** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    std::string path;
    HRESULT hr = ConnectionFilePath(parent, file, &path);
    if (FAILED(hr)) return hr;
    return ConnectionFileName(path, out);
  }
  // Writes a connection file of the properties (never the password) and names it.
  STDMETHOD(Create)(BSTR parent, BSTR file, IPropertySet* props, HWND, IWorkspaceName** out) override {
    if (!out || !props) return E_POINTER;
    *out = nullptr;
    std::string path;
    HRESULT hr = ConnectionFilePath(parent, file, &path);
    if (FAILED(hr)) return hr;
    // Checked before the file is made, because Open would refuse a file without a database.
    if (PropText(props, L"DATABASE").empty())
      return Fail(E_INVALIDARG, "The connection properties name no DATABASE", IID_IWorkspaceFactory,
                  CLSID_PostgresWorkspaceFactory);
    struct stat st;
    // An existing file is refused, not overwritten.
    if (::stat(path.c_str(), &st) == 0)
      return Fail(E_FAIL, "Connection file '" + path + "' exists already", IID_IWorkspaceFactory,
                  CLSID_PostgresWorkspaceFactory);
    std::ofstream f(path);
    // Walking the known keys instead of the caller's set keeps a PASSWORD in that set out of the
    // file. Empty values are not written.
    for (const char* key : c_connectionKeys) {
      const std::string value = PropText(props, Wide(key).c_str());
      if (!value.empty()) f << key << "=" << value << "\n";
    }
    // Closing writes out what is still buffered, so the stream is tested only afterwards; that one
    // test also catches a file that could not be opened.
    f.close();
    if (!f)
      return Fail(E_FAIL, "Connection file '" + path + "' cannot be written", IID_IWorkspaceFactory,
                  CLSID_PostgresWorkspaceFactory);
    return ConnectionFileName(path, out);
  }
  // Properties: SERVER (a host, or the folder of the server's socket), PORT,
  // DATABASE, USER, PASSWORD (else the user's password file), and
  // REQUIRED_PRECISION ("HIGH" or "LOW") to refuse spatial references of the
  // other precision.
  STDMETHOD(Open)(IPropertySet* props, HWND, IWorkspace** ws) override {
    if (!ws || !props) return E_POINTER;
    *ws = nullptr;
    std::map<std::string, std::string> c;
    c["host"] = PropText(props, L"SERVER");
    // SERVER wins over HOST and, below, PORT over INSTANCE; the second name counts only when the
    // first is empty.
    if (c["host"].empty()) c["host"] = PropText(props, L"HOST");
    c["port"] = PropText(props, L"PORT");
    if (c["port"].empty()) c["port"] = PropText(props, L"INSTANCE");
    c["dbname"] = PropText(props, L"DATABASE");
    c["user"] = PropText(props, L"USER");
    c["connect_timeout"] = PropText(props, L"CONNECT_TIMEOUT");
    std::string precision = Upper(PropText(props, L"REQUIRED_PRECISION"));
    if (c["dbname"].empty())
      return Fail(E_INVALIDARG, "The connection properties name no DATABASE", IID_IWorkspaceFactory,
                  CLSID_PostgresWorkspaceFactory);
    // The client library waits two seconds at the least.
    if (const std::string& t = c["connect_timeout"];
        !t.empty() && (t.size() > 4 || t.find_first_not_of("0123456789") != std::string::npos || std::stoi(t) < 2 ||
                       std::stoi(t) > 3600))
      return Fail(E_INVALIDARG, "CONNECT_TIMEOUT is a number of seconds from 2 to 3600, not '" + t + "'",
                  IID_IWorkspaceFactory, CLSID_PostgresWorkspaceFactory);
    // The text was put in upper case above, so high and low are accepted as well.
    if (!precision.empty() && precision != "HIGH" && precision != "LOW")
      return Fail(E_INVALIDARG, "REQUIRED_PRECISION is HIGH or LOW, not '" + precision + "'", IID_IWorkspaceFactory,
                  CLSID_PostgresWorkspaceFactory);
    // Stored among the connection values so that it becomes part of the workspace's path, and a
    // workspace opened again from that text keeps the same rule.
    c["vesk_precision"] = precision;
    std::shared_ptr<Store> store;
    // The password goes separately, because the first argument becomes the path of the store.
    HRESULT hr = OpenPostgresStore(BuildConn(c, true), PropText(props, L"PASSWORD"), &store);
    if (FAILED(hr)) return hr;
    return WorkspaceFromStore(store, ws);
  }
  STDMETHOD(OpenFromFile)(BSTR file, HWND window, IWorkspace** ws) override {
    if (!ws) return E_POINTER;
    *ws = nullptr;
    // The path name of an enterprise workspace is its connection text (never a
    // password): it opens again as the workspace's dataset names do.
    const std::string text = Utf8(file);
    struct stat st;
    // An existing file is always read as a connection file; only text that names no file and holds
    // a dbname counts as connection text. The empty password leaves it to the user's password
    // file.
    if (::stat(text.c_str(), &st) != 0 && ParseConn(text).count("dbname")) {
      std::shared_ptr<Store> store;
      HRESULT hr = OpenPostgresStore(text, "", &store);
      if (FAILED(hr)) return hr;
      return WorkspaceFromStore(store, ws);
    }
    CComPtr<IPropertySet> props;
    HRESULT hr = ReadConnectionFile(Utf8(file), &props);
    if (FAILED(hr)) return hr;
    // A file's values pass through Open, so they meet the same checks of database, wait and
    // precision as properties given directly.
    return Open(props, window, ws);
  }
  STDMETHOD(ReadConnectionPropertiesFromFile)(BSTR file, IPropertySet** props) override {
    if (!props) return E_POINTER;
    *props = nullptr;
    return ReadConnectionFile(Utf8(file), props);
  }
  STDMETHOD(get_WorkspaceType)(veskWorkspaceType* t) override { return OutValue(t, veskRemoteDatabaseWorkspace); }
  STDMETHOD(get_WorkspaceDescription)(VARIANT_BOOL plural, BSTR* d) override {
    return OutText(d, IsTrue(plural) ? "Enterprise Geodatabases" : "Enterprise Geodatabase");
  }
};

}  // namespace

// Makes the factory directly instead of through COM activation, so it works without the class
// being registered.
HRESULT OpenConnectionFile(const std::string& path, IWorkspace** ws) {
  *ws = nullptr;
  CComObject<CoPostgresWorkspaceFactory>* factory = nullptr;
  HRESULT hr = CComObject<CoPostgresWorkspaceFactory>::CreateInstance(&factory);
  if (FAILED(hr)) return hr;
  // CreateInstance returns an object with no references. This pointer takes the first one before
  // any call is made and frees the factory on return.
  CComPtr<IWorkspaceFactory> hold(factory);
  return factory->OpenFromFile(CComBSTR(Wide(path).c_str()), nullptr, ws);
}

// With the owner anna, roads becomes anna.roads. A name that already holds a dot, an empty name
// and names in other kinds of store come back unchanged.
std::string Store::QualifiedName(const std::string& name) const {
  if (m_kind != WsKind::Postgres || owner.empty() || name.empty() || name.find('.') != std::string::npos) return name;
  return owner + "." + name;
}

// The reverse of QualifiedName: for the owner anna, anna.roads and ANNA.roads give roads, while
// bob.roads keeps its prefix. The length test asks for at least one character after the dot.
std::string Store::BareName(const std::string& name) const {
  if (m_kind != WsKind::Postgres || owner.empty()) return name;
  if (name.size() > owner.size() + 1 && name[owner.size()] == '.' && IEquals(name.substr(0, owner.size()), owner))
    return name.substr(owner.size() + 1);
  return name;
}

// Connects, finds out the owner, sees to the owner's schema and only then builds the store. The
// path may carry the precision rule; conn is the same connection without it, in the fixed order of
// BuildConn.
HRESULT OpenPostgresStore(const std::string& path, const std::string& password, std::shared_ptr<Store>* out) {
  EnsureGdal();
  std::map<std::string, std::string> c = ParseConn(path);
  std::string conn = BuildConn(c, false);
  std::string what = "Enterprise geodatabase, " + Display(c);
  if (c["dbname"].empty()) return Fail(E_INVALIDARG, what + ": no database named");
  // Asked before connecting, so a server that has just been silent is refused at once instead of
  // after another full wait.
  const std::string silent = SeenSilent(conn);
  if (!silent.empty()) return Fail(VESK_E_GDB_NOT_A_WORKSPACE, what + " cannot be opened" + silent);
  QuietGdal quiet;
  DatasetPtr ds(Connect(conn, password));
  if (!ds) return Fail(VESK_E_GDB_NOT_A_WORKSPACE, what + " cannot be opened" + WhyNotConnected(conn, c, password));
  // The owner's schema holds the owner's datasets; it must exist before the
  // connection settles on where new tables go.
  std::string owner = c["user"];
  // Without a user in the text the client library picks one, so the server is asked who it is. If
  // the query gives nothing, owner stays empty and the schema step is skipped.
  if (owner.empty()) {
    ResultSetPtr r(GDALDatasetExecuteSQL(ds.get(), "SELECT current_user AS u", nullptr, nullptr), {ds.get()});
    if (r)
      if (FeaturePtr f{OGR_L_GetNextFeature(r.get())}) owner = OGR_F_GetFieldAsString(f.get(), 0);
  }
  // A connection made while the schema is there already has settled right:
  // only a schema made now needs a second one.
  if (!owner.empty() && !HasSchema(ds.get(), owner)) {
    // Another session may make the schema after the check above, hence IF NOT EXISTS. The outcome
    // is not tested: a user without the right to create schemas can still open the database.
    std::string sql = "CREATE SCHEMA IF NOT EXISTS " + QuoteIdent(owner);
    ResultSetPtr(GDALDatasetExecuteSQL(ds.get(), sql.c_str(), nullptr, nullptr), {ds.get()});
    GdalError();
    ds.reset(Connect(conn, password));
    if (!ds) return Fail(VESK_E_GDB_NOT_A_WORKSPACE, what + " cannot be opened" + WhyNotConnected(conn, c, password));
  }
  // The store keeps the path as it was given, precision included, so the names and properties made
  // from it repeat that rule.
  auto store = std::make_shared<Store>(WsKind::Postgres, path, std::move(ds), false);
  store->owner = owner;
  store->requiredPrecision = c["vesk_precision"];
  *out = store;
  return S_OK;
}

// Run before a table is made: refuses a spatial reference of the wrong precision and fills in the
// creation options. The precision test concerns only feature classes with a spatial reference in a
// workspace that sets a rule.
HRESULT PostgresClassRules(Store& store, const GeomSpec& geom, bool featureClass, CPLStringList* options) {
  if (featureClass && geom.sr && !store.requiredPrecision.empty()) {
    CComQIPtr<IControlPrecision2> cp(geom.sr);
    // A spatial reference that cannot tell its precision counts as high: it passes a HIGH rule and
    // is refused under LOW.
    VARIANT_BOOL high = VARIANT_TRUE;
    if (cp) cp->get_IsHighPrecision(&high);
    if (store.requiredPrecision == "HIGH" && !IsTrue(high))
      return Fail(VESK_E_GDB_HIGH_PRECISION_REQUIRED,
                  "This enterprise geodatabase takes high-precision spatial references only");
    if (store.requiredPrecision == "LOW" && IsTrue(high))
      return Fail(VESK_E_GDB_LOW_PRECISION_REQUIRED,
                  "This enterprise geodatabase takes low-precision spatial references only");
  }
  // Without this GDAL changes table and column names, to lower case among other things, and they
  // would no longer match the names the caller gave.
  options->SetNameValue("LAUNDER", "NO");
  if (!store.owner.empty()) options->SetNameValue("SCHEMA", store.owner.c_str());
  return S_OK;
}

// Goes the opposite way to the factory's Open and uses the main names, so a server given as HOST
// comes back as SERVER. Values that are absent are not set, and a password is not among the keys.
HRESULT PostgresConnectionProperties(const std::string& path, IPropertySet* props) {
  std::map<std::string, std::string> c = ParseConn(path);
  const std::pair<const char*, const char*> keys[] = {{"host", "SERVER"},
                                                      {"port", "PORT"},
                                                      {"dbname", "DATABASE"},
                                                      {"user", "USER"},
                                                      {"vesk_precision", "REQUIRED_PRECISION"},
                                                      {"connect_timeout", "CONNECT_TIMEOUT"}};
  for (const auto& [conn, key] : keys) {
    if (c[conn].empty()) continue;
    HRESULT hr = props->SetProperty(CComBSTR(Wide(key).c_str()), CComVariant(Wide(c[conn]).c_str()));
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

// PostgreSQL folds unquoted names to lower case, so a column with capitals is not found unless
// quoted. With a column Name, the clause name = 'Name' becomes "Name" = 'Name': the match ignores
// case, the column's own spelling is written, and the text value is not touched.
std::string QuotePostgresColumns(const std::string& where, const std::vector<std::string>& columns) {
  auto word = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
  std::string out;
  out.reserve(where.size() + 16);
  size_t i = 0;
  while (i < where.size()) {
    const char c = where[i];
    if (c == '\'' || c == '"') {
      // A text or a quoted name (a doubled quote inside it), copied as it stands.
      size_t j = i + 1;
      for (; j < where.size(); ++j) {
        if (where[j] != c) continue;
        // In 'O''Neil' the doubled quote belongs to the text, so both characters are skipped and
        // the search goes on to the last quote.
        if (j + 1 < where.size() && where[j + 1] == c) {
          ++j;
          continue;
        }
        break;
      }
      // If the closing quote is missing, j stands at the end of the clause; min then keeps the
      // copy within it and the rest is taken over as it is.
      const size_t end = std::min(j + 1, where.size());
      out.append(where, i, end - i);
      i = end;
      continue;
    }
    if (!word(c)) {
      out += c;
      ++i;
      continue;
    }
    size_t j = i;
    while (j < where.size() && word(where[j])) ++j;
    const std::string token = where.substr(i, j - i);
    i = j;
    // Numbers, qualified names and function names stay as they are.
    const size_t next = where.find_first_not_of(' ', j);
    // In upper(name) the first word is followed by a bracket and stays, even if a column is called
    // upper. Spaces before the bracket do not matter.
    const bool call = next != std::string::npos && where[next] == '(';
    // j less the token's length is where the word starts; the first test makes sure that there is
    // a character before it. In t.name the word name follows a dot and is left alone.
    const bool qualified = j > token.size() && where[j - token.size() - 1] == '.';
    std::string column;
    // A word that begins with a digit, such as 1e5, is a number and is not compared with the
    // columns.
    if (!std::isdigit(static_cast<unsigned char>(c)) && !call && !qualified)
      for (const auto& name : columns)
        if (IEquals(name, token)) column = name;
    out += column.empty() ? token : QuoteIdent(column);
  }
  return out;
}

namespace {

// The table of a layer in SQL: GDAL names one outside the search path by its schema.
std::string Relation(OGRLayerH layer) {
  // anna.roads becomes "anna"."roads". Quoted as a whole it would mean a single table with a dot
  // in its name. A name without a dot is left to the search path.
  const std::string name = OGR_L_GetName(layer);
  const size_t dot = name.find('.');
  return dot == std::string::npos ? QuoteIdent(name)
                                  : QuoteIdent(name.substr(0, dot)) + "." + QuoteIdent(name.substr(dot + 1));
}

}  // namespace

// Repairs a row GDAL has already written, so the feature must have its identifier by now. Doubles
// that 15 digits cannot carry are set again in one UPDATE; a row without such values costs no
// statement, and other kinds of store are left alone.
HRESULT KeepDoublesExact(Store& store, OGRLayerH layer, OGRFeatureH f, const std::string& what) {
  if (store.kind() != WsKind::Postgres) return S_OK;
  const char* fidColumn = OGR_L_GetFIDColumn(layer);
  const GIntBig fid = OGR_F_GetFID(f);
  // Without an identifier column or value the row cannot be addressed, so it stays as GDAL wrote
  // it.
  if (!fidColumn || !*fidColumn || fid == OGRNullFID) return S_OK;
  std::string set;
  OGRFeatureDefnH defn = OGR_F_GetDefnRef(f);
  for (int i = 0; i < OGR_FD_GetFieldCount(defn); ++i) {
    OGRFieldDefnH d = OGR_FD_GetFieldDefn(defn, i);
    // Leaves out fields with a declared width and single-precision ones, since they are not plain
    // doubles, and fields that are unset or null.
    if (OGR_Fld_GetType(d) != OFTReal || OGR_Fld_GetWidth(d) != 0 || OGR_Fld_GetSubType(d) == OFSTFloat32 ||
        !OGR_F_IsFieldSetAndNotNull(f, i))
      continue;
    const double value = OGR_F_GetFieldAsDouble(f, i);
    // Infinities and NaN have no digits to lose.
    if (!std::isfinite(value)) continue;
    // GDAL writes a double's 15 significant digits.
    char written[64];
    // 0.1 reads back as the same double and is skipped. The sum of 0.1 and 0.2 is written as 0.3,
    // which reads back as a different one, so it is stored again as 0.30000000000000004. The CPL
    // functions use a decimal point whatever the locale.
    CPLsnprintf(written, sizeof written, "%.15g", value);
    if (CPLAtof(written) == value) continue;
    char exact[32];
    // Gives the shortest digits that read back to the same double, at most 24 characters, so 32
    // are enough. No terminator is written, which is why the text is built from the range up to
    // end.
    const auto end = std::to_chars(exact, exact + sizeof exact, value).ptr;
    set +=
        (set.empty() ? "" : ", ") + QuoteIdent(OGR_Fld_GetNameRef(d)) + " = '" + std::string(exact, end) + "'::float8";
  }
  if (set.empty()) return S_OK;
  const std::string sql =
      "UPDATE " + Relation(layer) + " SET " + set + " WHERE " + QuoteIdent(fidColumn) + " = " + std::to_string(fid);
  QuietGdal quiet;
  ResultSetPtr ignored(GDALDatasetExecuteSQL(store.ds(), sql.c_str(), nullptr, nullptr), {store.ds()});
  // An UPDATE returns no rows, so a null result says nothing about success; the outcome is read
  // from GDAL's error state.
  if (CPLGetLastErrorType() >= CE_Failure)
    return Fail(VESK_E_GDB_STORE_FAILED,
                what + ", row " + std::to_string(fid) + ": its doubles cannot be stored exactly: " + GdalError());
  return S_OK;
}

// GDAL makes date and time columns with a time zone, and this takes the zone away again. On a
// table that holds rows, PostgreSQL converts the values by the session's time zone.
HRESULT DatesWithoutZone(Store& store, OGRLayerH layer, const std::vector<std::string>& columns,
                         const std::string& what) {
  if (store.kind() != WsKind::Postgres || columns.empty()) return S_OK;
  // The columns share one statement, so either all of them change or none does. For seen and made
  // it reads ALTER COLUMN "seen" TYPE and so on, a comma, then the same for "made".
  std::string alter;
  for (const std::string& column : columns)
    alter += (alter.empty() ? " " : ", ") + std::string("ALTER COLUMN ") + QuoteIdent(column) +
             " TYPE timestamp without time zone";
  const std::string sql = "ALTER TABLE " + Relation(layer) + alter;
  QuietGdal quiet;
  ResultSetPtr ignored(GDALDatasetExecuteSQL(store.ds(), sql.c_str(), nullptr, nullptr), {store.ds()});
  // ALTER TABLE returns no rows either, so the error state decides here as well.
  if (CPLGetLastErrorType() >= CE_Failure)
    return Fail(VESK_E_GDB_STORE_FAILED, what + ": its date fields cannot be made without a time zone: " + GdalError());
  return S_OK;
}

// Sorts a column into text, integer or double. The empty answer covers other types, a column or
// table that is not there and a query that failed, so a caller has to read it as unknown.
std::string PostgresPlainColumn(Store& store, OGRLayerH layer, const std::string& column) {
  const std::string relation = Relation(layer);
  // The left join keeps columns without a collation, such as integers, and COALESCE counts them as
  // plain. to_regclass gives null for an unknown table, so the query finds no row instead of
  // failing. Dropped columns remain in pg_attribute and must be filtered out.
  const std::string sql =
      "SELECT t.typname, COALESCE(c.collisdeterministic, true) AS plain FROM pg_attribute a "
      "JOIN pg_type t ON t.oid = a.atttypid LEFT JOIN pg_collation c ON c.oid = a.attcollation "
      "WHERE a.attrelid = to_regclass(" +
      QuoteLiteral(relation) + ") AND a.attname = " + QuoteLiteral(column) + " AND NOT a.attisdropped";
  QuietGdal quiet;
  ResultSetPtr r(GDALDatasetExecuteSQL(store.ds(), sql.c_str(), nullptr, nullptr), {store.ds()});
  if (!r) return {};
  FeaturePtr f{OGR_L_GetNextFeature(r.get())};
  if (!f) return {};
  const std::string type = OGR_F_GetFieldAsString(f.get(), 0);
  const std::string plain = OGR_F_GetFieldAsString(f.get(), 1);
  // A collation that is not deterministic can treat different texts as equal, so such a column
  // does not count as plain. The flag is accepted as 1, t or true, whichever way the driver spells
  // a boolean.
  if ((type == "text" || type == "varchar") && (plain == "1" || plain == "t" || plain == "true")) return "text";
  // Types with other rules, such as numeric and float4, match none of these tests and give the
  // empty answer.
  if (type == "int2" || type == "int4" || type == "int8") return "integer";
  if (type == "float8") return "double";
  return {};
}

void AddPostgresEntries(std::vector<_ATL_OBJMAP_ENTRY>& map) {
  OX_GDB_ENTRY(CLSID_PostgresWorkspaceFactory, CoPostgresWorkspaceFactory);
}

}  // namespace gdb
