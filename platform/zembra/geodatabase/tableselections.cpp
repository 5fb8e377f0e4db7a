// Selection sets: the identifiers of the rows a filter selects in a class,
// kept in ascending order; sets combined, narrowed by a further selection,
// refreshed to the rows still stored, and searched or updated through a
// cursor in the order of their identifiers.
#include "tableinternal.h"

#include <algorithm>
#include <iterator>

namespace gdb {

namespace {

// Walks its own copy of a set's identifiers, so rows added to or removed from the set later do not
// show up in a walk already handed out. The copy comes out of a std::set, hence ascending and
// without duplicates.
class ATL_NO_VTABLE CoEnumIDs : public CComObjectRootEx<CComSingleThreadModel>, public IEnumIDs {
 public:
  BEGIN_COM_MAP(CoEnumIDs)
  COM_INTERFACE_ENTRY(IEnumIDs)
  END_COM_MAP()
  STDMETHOD(Next)(LONG* id) override {
    if (!id) return E_POINTER;
    // At the end the position stays put, so further calls keep giving -1 and S_FALSE until Reset.
    // With identifiers 3 and 8, the third call is the first to do so.
    if (m_pos >= m_ids.size()) {
      *id = -1;
      return S_FALSE;
    }
    *id = m_ids[m_pos++];
    return S_OK;
  }
  STDMETHOD(Reset)() override {
    m_pos = 0;
    return S_OK;
  }
  std::vector<LONG> m_ids;
  size_t m_pos = 0;
};

class ATL_NO_VTABLE CoSelectionSet : public CComObjectRootEx<CComSingleThreadModel>,
                                     public ISelectionSet2,
                                     public ISupportErrorInfo {
 public:
  BEGIN_COM_MAP(CoSelectionSet)
  COM_INTERFACE_ENTRY(ISelectionSet2)
  COM_INTERFACE_ENTRY(ISelectionSet)
  COM_INTERFACE_ENTRY(ISupportErrorInfo)
  END_COM_MAP()

  STDMETHOD(InterfaceSupportsErrorInfo)(REFIID) override { return S_OK; }

  STDMETHOD(get_Target)(ITable** t) override { return OutCopy(t, m_table); }
  STDMETHOD(get_Count)(LONG* n) override { return OutValue(n, LONG(m_ids.size())); }
  STDMETHOD(get_IDs)(IEnumIDs** e) override {
    if (!e) return E_POINTER;
    CComObject<CoEnumIDs>* p;
    HRESULT hr = NewObject(&p);
    if (FAILED(hr)) return hr;
    p->m_ids.assign(m_ids.begin(), m_ids.end());
    *e = p;
    return S_OK;
  }
  STDMETHOD(Add)(LONG oid) override {
    // An identifier already held changes nothing. Whether the table has such a row is not checked
    // here; Refresh drops those it cannot fetch.
    m_ids.insert(oid);
    return S_OK;
  }
  STDMETHOD(AddList)(LONG n, LONG* list) override {
    // A null list is accepted when the count is zero or less, since the loop then never reads it.
    if (n > 0 && !list) return E_POINTER;
    for (LONG i = 0; i < n; ++i) m_ids.insert(list[i]);
    return S_OK;
  }
  STDMETHOD(RemoveList)(LONG n, LONG* list) override {
    if (n > 0 && !list) return E_POINTER;
    for (LONG i = 0; i < n; ++i) m_ids.erase(list[i]);
    return S_OK;
  }
  STDMETHOD(Search)(IQueryFilter* filter, VARIANT_BOOL recycling, ICursor** c) override {
    if (!c) return E_POINTER;
    // Widened to the 64-bit identifiers MakeCursor takes. An empty set still passes a pointer to
    // an empty list, not a null pointer.
    std::vector<GIntBig> ids(m_ids.begin(), m_ids.end());
    return MakeCursor(m_core, m_table, CursorMode::Search, filter, recycling, &ids, filter == nullptr, IID_ICursor,
                      reinterpret_cast<void**>(c));
  }
  STDMETHOD(Update)(IQueryFilter* filter, VARIANT_BOOL recycling, ICursor** c) override {
    if (!c) return E_POINTER;
    std::vector<GIntBig> ids(m_ids.begin(), m_ids.end());
    return MakeCursor(m_core, m_table, CursorMode::Update, filter, recycling, &ids, filter == nullptr, IID_ICursor,
                      reinterpret_cast<void**>(c));
  }
  STDMETHOD(Select)
  (IQueryFilter* filter, veskSelectionType, veskSelectionOption option, IWorkspace*, ISelectionSet** out) override;
  STDMETHOD(Combine)(ISelectionSet* other, veskSetOperation op, ISelectionSet** out) override {
    if (!other || !out) return E_POINTER;
    std::set<LONG> b;
    CComPtr<IEnumIDs> e;
    // The other set is read through its interface, so it may be any implementation. The loop ends
    // at the first result other than S_OK, and a null enumerator counts as an empty set.
    other->get_IDs(&e);
    LONG id;
    while (e && e->Next(&id) == S_OK) b.insert(id);
    std::set<LONG> r;
    // For {1,2,3} combined with {2,3,5}: union {1,2,3,5}, intersection {2,3}, difference {1},
    // symmetric difference {1,5}. Only the difference depends on which set is the caller.
    switch (op) {
      case veskSetUnion:
        r = m_ids;
        r.insert(b.begin(), b.end());
        break;
      case veskSetIntersect:
        // The standard set algorithms need both inputs sorted, which std::set guarantees.
        std::set_intersection(m_ids.begin(), m_ids.end(), b.begin(), b.end(), std::inserter(r, r.end()));
        break;
      case veskSetDifference:
        std::set_difference(m_ids.begin(), m_ids.end(), b.begin(), b.end(), std::inserter(r, r.end()));
        break;
      case veskSetSymDifference:
        std::set_symmetric_difference(m_ids.begin(), m_ids.end(), b.begin(), b.end(), std::inserter(r, r.end()));
        break;
      default: return Fail(E_INVALIDARG, "Selection set: unknown set operation", IID_ISelectionSet);
    }
    return Make(m_core, m_table, r, out);
  }
  STDMETHOD(Refresh)() override {
    OGRLayerH layer = m_core->Layer();
    // Leaving before the loop keeps the identifiers intact when there is no layer to check them
    // against.
    if (!layer) return m_core->Missing();
    QuietGdal quiet;
    for (auto it = m_ids.begin(); it != m_ids.end();) {
      if (FeaturePtr f{OGR_L_GetFeature(layer, *it)}) {
        ++it;
      } else {
        // The iterator erase returns is the next one to test; advancing the erased one would be
        // undefined.
        it = m_ids.erase(it);
      }
    }
    return S_OK;
  }

  // Copies the identifiers into a new object and writes the result only on success. It does not
  // test the out pointer, so callers must.
  static HRESULT Make(const CorePtr& core, ITable* table, const std::set<LONG>& ids, ISelectionSet** out) {
    CComObject<CoSelectionSet>* p;
    HRESULT hr = NewObject(&p);
    if (FAILED(hr)) return hr;
    p->m_core = core;
    p->m_table = table;
    p->m_ids = ids;
    *out = static_cast<ISelectionSet2*>(p);
    return S_OK;
  }

  CorePtr m_core;
  CComPtr<ITable> m_table;
  std::set<LONG> m_ids;
};

}  // namespace

HRESULT SelectIds(TableCore& core, IQueryFilter* filter, veskSelectionOption option, const std::vector<GIntBig>* within,
                  std::set<LONG>* ids) {
  ids->clear();
  // Returns before the filter is parsed, so a faulty filter goes unreported with this option.
  if (option == veskSelectionOptionEmpty) return S_OK;
  QuerySpec q;
  HRESULT hr = ParseFilter(filter, &q);
  if (FAILED(hr)) return hr;
  // The result is a set of rows, so the filter's ordering would be lost anyway, and every matching
  // row must keep its own identifier.
  q.distinct = false;
  q.orderBy.clear();
  QueryResult r;
  hr = RunQuery(core, q, within, &r);
  if (FAILED(hr)) return hr;
  // Damage fails the whole selection while the output is still empty, rather than passing off a
  // partial result as complete.
  if (!r.damaged.empty()) return Fail(VESK_E_GDB_STORE_FAILED, r.damaged, IID_IQueryFilter);
  for (GIntBig f : r.fids) {
    ids->insert(LONG(f));
    // Takes the first row in the query's own order: from 7, 9, 12 only 7 is kept.
    if (option == veskSelectionOptionOnlyOne) break;
  }
  return S_OK;
}

HRESULT CoSelectionSet::Select(IQueryFilter* filter, veskSelectionType, veskSelectionOption option, IWorkspace*,
                               ISelectionSet** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  // Confines the query to rows already selected, leaving this set itself unchanged.
  std::vector<GIntBig> within(m_ids.begin(), m_ids.end());
  std::set<LONG> ids;
  HRESULT hr = SelectIds(*m_core, filter, option, &within, &ids);
  if (FAILED(hr)) return hr;
  return Make(m_core, m_table, ids, out);
}

HRESULT MakeSelectionSet(const CorePtr& core, ITable* table, const std::set<LONG>& ids, ISelectionSet** out) {
  return CoSelectionSet::Make(core, table, ids, out);
}

}  // namespace gdb
