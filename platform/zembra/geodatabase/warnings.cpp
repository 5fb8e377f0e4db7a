// Warnings about values and names the geodatabase changed on their way into
// a store, kept for the process until a host takes them.
#include <zembra/warnings.h>

#include "classes.h"

#include <deque>
#include <mutex>
#include <set>

namespace gdb {

namespace {

// Cuts of one field named row by row; the rest are counted.
constexpr long kNamedCuts = 5;

struct FieldCuts {
  std::string field;
  LONG bytes = 0;
  long count = 0;
};

struct Cut {
  std::string key, field;
  LONG bytes;
};

std::mutex g_lock;
std::deque<std::string> g_warnings;
std::map<std::string, FieldCuts> g_cuts;  // by table and field
std::vector<Cut> g_pendingCuts;           // of the row being written
std::set<std::string> g_warnedOnce;

// Warnings of one kind, row by row: the first rows named, the rest counted.
struct RowWarnings {
  std::set<long long> rows;
  std::string summary;
};
std::map<std::string, RowWarnings> g_rowWarnings;

// The counts of fields cut in more rows than were named, said once.
void SayCounts() {
  for (const auto& [key, cuts] : g_cuts)
    if (cuts.count > kNamedCuts)
      g_warnings.push_back("The value of field " + cuts.field + " was cut to the " + std::to_string(cuts.bytes) +
                           " bytes the field holds in " + std::to_string(cuts.count) + " rows, the first " +
                           std::to_string(kNamedCuts) + " named above.");
  g_cuts.clear();
  for (const auto& [key, warnings] : g_rowWarnings)
    if (warnings.rows.size() > size_t(kNamedCuts))
      g_warnings.push_back(warnings.summary + " in " + std::to_string(warnings.rows.size()) + " rows, the first " +
                           std::to_string(kNamedCuts) + " named above.");
  g_rowWarnings.clear();
}

class ATL_NO_VTABLE CoGeodatabaseWarnings : public CComObjectRootEx<CComSingleThreadModel>,
                                            public CComCoClass<CoGeodatabaseWarnings, &CLSID_GeodatabaseWarnings>,
                                            public IGeodatabaseWarnings {
 public:
  DECLARE_REGISTRY_RESOURCEID(IDR_GEODATABASEWARNINGS)
  BEGIN_COM_MAP(CoGeodatabaseWarnings)
  COM_INTERFACE_ENTRY(IGeodatabaseWarnings)
  END_COM_MAP()

  STDMETHOD(Next)(BSTR* warning) override {
    if (!warning) return E_POINTER;
    *warning = nullptr;
    std::lock_guard<std::mutex> hold(g_lock);
    if (g_warnings.empty()) SayCounts();
    if (g_warnings.empty()) return S_FALSE;
    *warning = AllocBstr(g_warnings.front());
    g_warnings.pop_front();
    return S_OK;
  }
};

}  // namespace

void Warn(const std::string& text) {
  std::lock_guard<std::mutex> hold(g_lock);
  g_warnings.push_back(text);
}

void WarnOnce(const std::string& key, const std::string& text) {
  std::lock_guard<std::mutex> hold(g_lock);
  if (g_warnedOnce.insert(key).second) g_warnings.push_back(text);
}

void WarnRow(const std::string& key, long long row, const std::string& text, const std::string& summary) {
  std::lock_guard<std::mutex> hold(g_lock);
  RowWarnings& warnings = g_rowWarnings[key];
  warnings.summary = summary;
  if (warnings.rows.insert(row).second && warnings.rows.size() <= size_t(kNamedCuts)) g_warnings.push_back(text);
}

void NoteCut(const std::string& table, const std::string& field, LONG bytes) {
  std::lock_guard<std::mutex> hold(g_lock);
  g_pendingCuts.push_back({table + "\n" + field, field, bytes});
}

void CutsStored(long long record) {
  std::lock_guard<std::mutex> hold(g_lock);
  for (const Cut& cut : g_pendingCuts) {
    FieldCuts& cuts = g_cuts[cut.key];
    cuts.field = cut.field;
    cuts.bytes = cut.bytes;
    if (++cuts.count <= kNamedCuts)
      g_warnings.push_back("Row " + std::to_string(record) + ": the value of field " + cut.field +
                           " is longer than the " + std::to_string(cut.bytes) +
                           " bytes the field holds; it was cut to fit.");
  }
  g_pendingCuts.clear();
}

void CutsDropped() {
  std::lock_guard<std::mutex> hold(g_lock);
  g_pendingCuts.clear();
}

void AddWarningEntries(std::vector<_ATL_OBJMAP_ENTRY>& map) {
  OX_GDB_ENTRY(CLSID_GeodatabaseWarnings, CoGeodatabaseWarnings);
}

}  // namespace gdb
