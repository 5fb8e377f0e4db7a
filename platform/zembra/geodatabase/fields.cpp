// Field, Fields, GeometryDef, RasterDef, QueryFilter and SpatialFilter: value
// objects that describe schemas and queries.
#include "classes.h"

#include <atomic>
#include <limits>
#include <unordered_map>

namespace gdb {
namespace {

// Counts renames of fields of this library, so an index of names knows when
// it may be out of date.
std::atomic<unsigned long> g_fieldRenames{0};

// Keys of the name index are folded byte by byte with the same tolower as SameName uses, so a
// lookup in the index and a scan of the list agree on what counts as the same name. The cast to
// unsigned char is needed because tolower is undefined for negative values, which the bytes of a
// multi-byte UTF-8 character would give where char is signed.
std::string FoldedName(const std::string& a) {
  std::string out(a);
  for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// IEquals without its copies: FindField runs for every row a tool reads.
bool SameName(const std::string& a, const std::string& b) {
  // Folding works byte by byte and never changes the length, so names of different length cannot
  // match and are told apart without reading them.
  if (a.size() != b.size()) return false;
  for (size_t k = 0; k < a.size(); ++k)
    if (std::tolower(static_cast<unsigned char>(a[k])) != std::tolower(static_cast<unsigned char>(b[k]))) return false;
  return true;
}

// Hands back a new reference in every successful case: a copy when the object supports IClone,
// otherwise the same object with one more reference. Callers therefore cannot take it for granted
// that the result is separate from src. A null src gives a null result and S_OK.
HRESULT CloneOf(IUnknown* src, IUnknown** out) {
  CComQIPtr<IClone> c(src);
  if (!c) {
    *out = src;
    if (src) src->AddRef();
    return S_OK;
  }
  CComPtr<IClone> copy;
  HRESULT hr = c->Clone(&copy);
  if (FAILED(hr)) return hr;
  return copy->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(out));
}

// ---------------------------------------------------------------------------
class ATL_NO_VTABLE CoGeometryDef : public CComObjectRootEx<CComSingleThreadModel>,
                                    public CComCoClass<CoGeometryDef, &CLSID_GeometryDef>,
                                    public IGeometryDefEdit,
                                    public IClone,
                                    public ISupportErrorInfo {
 public:
  DECLARE_REGISTRY_RESOURCEID(IDR_GEOMETRYDEF)
  BEGIN_COM_MAP(CoGeometryDef)
  COM_INTERFACE_ENTRY(IGeometryDefEdit)
  COM_INTERFACE_ENTRY(IGeometryDef)
  COM_INTERFACE_ENTRY(IClone)
  COM_INTERFACE_ENTRY(ISupportErrorInfo)
  END_COM_MAP()
  STDMETHOD(InterfaceSupportsErrorInfo)(REFIID) override { return S_OK; }

  STDMETHOD(get_AvgNumPoints)(LONG* v) override { return OutValue(v, m_g.avgPoints); }
  STDMETHOD(get_GeometryType)(veskGeometryType* v) override { return OutValue(v, m_g.type); }
  STDMETHOD(get_GridCount)(LONG* v) override { return OutValue(v, m_g.gridCount); }
  STDMETHOD(get_GridSize)(LONG i, double* v) override {
    // Any of the three slots can be read, whatever the grid count is; slots the count does not
    // cover read as 0 unless put_GridSize filled them.
    if (!v) return E_POINTER;
    if (i < 0 || i > 2) return Fail(E_INVALIDARG, "GeometryDef: grid index out of range 0..2", IID_IGeometryDef);
    *v = m_g.grid[i];
    return S_OK;
  }
  STDMETHOD(get_HasM)(VARIANT_BOOL* v) override { return OutValue(v, VB(m_g.hasM)); }
  STDMETHOD(get_HasZ)(VARIANT_BOOL* v) override { return OutValue(v, VB(m_g.hasZ)); }
  STDMETHOD(get_SpatialReference)(ISpatialReference** v) override { return OutCopy(v, m_g.sr); }
  STDMETHOD(put_AvgNumPoints)(LONG v) override {
    if (v < 0) return Fail(E_INVALIDARG, "GeometryDef: negative average number of points", IID_IGeometryDefEdit);
    m_g.avgPoints = v;
    return S_OK;
  }
  STDMETHOD(put_GeometryType)(veskGeometryType v) override {
    m_g.type = v;
    return S_OK;
  }
  STDMETHOD(put_GridCount)(LONG v) override {
    if (v < 0 || v > 3) return Fail(E_INVALIDARG, "GeometryDef: grid count must be 0 to 3", IID_IGeometryDefEdit);
    m_g.gridCount = v;
    // Slots beyond the new count are cleared, so old sizes do not come back when the count grows
    // again and do not disturb IsEqual, which compares all three. With sizes 10, 50, 200 a count
    // of 1 leaves 10, 0, 0.
    for (LONG i = v; i < 3; ++i) m_g.grid[i] = 0;
    return S_OK;
  }
  STDMETHOD(put_GridSize)(LONG i, double v) override {
    if (i < 0 || i > 2) return Fail(E_INVALIDARG, "GeometryDef: grid index out of range 0..2", IID_IGeometryDefEdit);
    // Written as a negated comparison so that NaN is refused too: NaN >= 0 is false, whereas a
    // test for v < 0 would let it through.
    if (!(v >= 0)) return Fail(E_INVALIDARG, "GeometryDef: grid size must not be negative", IID_IGeometryDefEdit);
    m_g.grid[i] = v;
    return S_OK;
  }
  STDMETHOD(put_HasM)(VARIANT_BOOL v) override {
    m_g.hasM = IsTrue(v);
    return S_OK;
  }
  STDMETHOD(put_HasZ)(VARIANT_BOOL v) override {
    m_g.hasZ = IsTrue(v);
    return S_OK;
  }
  STDMETHOD(putref_SpatialReference)(ISpatialReference* v) override {
    m_g.sr = v;
    return S_OK;
  }

  STDMETHOD(Clone)(IClone** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    CComObject<CoGeometryDef>* p;
    HRESULT hr = NewObject(&p);
    if (FAILED(hr)) return hr;
    // The plain copy makes both definitions point to the same spatial reference; the block below
    // replaces that pointer by a clone. If cloning fails, the shared reference stays and Clone
    // still succeeds.
    p->m_g = m_g;
    if (m_g.sr) {
      CComPtr<IUnknown> sr;
      if (SUCCEEDED(CloneOf(m_g.sr, &sr))) {
        // The pointer has to be empty before its address is passed on, because the query writes
        // over it without releasing what it held.
        p->m_g.sr.Release();
        sr.QueryInterface(&p->m_g.sr);
      }
    }
    *out = static_cast<IClone*>(p);
    return S_OK;
  }
  STDMETHOD(Assign)(IClone* src) override {
    CComQIPtr<IGeometryDef> d(src);
    if (!d) return S_FALSE;
    // GeomSpecFrom fills a local spec and stores it only at the end, so m_g is still intact while
    // the source is read, even when the source is this very object.
    return GeomSpecFrom(d, &m_g);
  }
  STDMETHOD(IsEqual)(IClone* other, VARIANT_BOOL* eq) override {
    if (!eq) return E_POINTER;
    CComQIPtr<IGeometryDef> d(other);
    GeomSpec g;
    // A null argument or an object that is no geometry definition counts as a plain "not equal"
    // with S_OK, not as an error.
    if (!d || FAILED(GeomSpecFrom(d, &g))) {
      *eq = VARIANT_FALSE;
      return S_OK;
    }
    *eq = VB(g.type == m_g.type && g.avgPoints == m_g.avgPoints && g.gridCount == m_g.gridCount &&
             g.grid[0] == m_g.grid[0] && g.grid[1] == m_g.grid[1] && g.grid[2] == m_g.grid[2] && g.hasM == m_g.hasM &&
             g.hasZ == m_g.hasZ && g.sr.IsEqualObject(m_g.sr));
    return S_OK;
  }
  STDMETHOD(IsIdentical)(IClone* other, VARIANT_BOOL* eq) override {
    if (!eq) return E_POINTER;
    // COM identity is settled by comparing IUnknown pointers, since the other interface pointers
    // of one object may differ from each other. A null argument leaves it empty, which never
    // equals me.
    CComPtr<IUnknown> me, it;
    QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&me));
    if (other) other->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&it));
    *eq = VB(me == it);
    return S_OK;
  }

  // Public because Clone and GeometryDefObject fill a new object directly, without going through
  // the checked setters.
  GeomSpec m_g;
};

// ---------------------------------------------------------------------------
class ATL_NO_VTABLE CoRasterDef : public CComObjectRootEx<CComSingleThreadModel>,
                                  public CComCoClass<CoRasterDef, &CLSID_RasterDef>,
                                  public IRasterDef,
                                  public IClone {
 public:
  DECLARE_REGISTRY_RESOURCEID(IDR_RASTERDEF)
  BEGIN_COM_MAP(CoRasterDef)
  COM_INTERFACE_ENTRY(IRasterDef)
  COM_INTERFACE_ENTRY(IClone)
  END_COM_MAP()

  STDMETHOD(get_Description)(BSTR* v) override { return OutCopy(v, m_desc); }
  STDMETHOD(put_Description)(BSTR v) override {
    m_desc = v;
    return S_OK;
  }
  STDMETHOD(get_IsManaged)(VARIANT_BOOL* v) override { return OutValue(v, VB(m_managed)); }
  STDMETHOD(put_IsManaged)(VARIANT_BOOL v) override {
    m_managed = IsTrue(v);
    return S_OK;
  }
  STDMETHOD(get_SpatialReference)(ISpatialReference** v) override { return OutCopy(v, m_sr); }
  STDMETHOD(putref_SpatialReference)(ISpatialReference* v) override {
    m_sr = v;
    return S_OK;
  }
  STDMETHOD(Clone)(IClone** out) override {
    if (!out) return E_POINTER;
    CComObject<CoRasterDef>* p;
    HRESULT hr = NewObject(&p);
    if (FAILED(hr)) return hr;
    // The copy gets its own description text but shares the spatial reference object with the
    // original.
    p->m_desc = m_desc;
    p->m_managed = m_managed;
    p->m_sr = m_sr;
    *out = static_cast<IClone*>(p);
    return S_OK;
  }
  STDMETHOD(Assign)(IClone* src) override {
    CComQIPtr<IRasterDef> d(src);
    if (!d) return S_FALSE;
    // The getter writes a new string over the raw pointer, so the old text must be freed first or
    // it would leak. The same holds for the Release of m_sr below.
    m_desc.Empty();
    d->get_Description(&m_desc);
    VARIANT_BOOL b = VARIANT_FALSE;
    d->get_IsManaged(&b);
    m_managed = IsTrue(b);
    m_sr.Release();
    d->get_SpatialReference(&m_sr);
    return S_OK;
  }
  STDMETHOD(IsEqual)(IClone* other, VARIANT_BOOL* eq) override {
    if (!eq) return E_POINTER;
    CComQIPtr<IRasterDef> d(other);
    *eq = VARIANT_FALSE;
    if (!d) return S_OK;
    CComBSTR desc;
    VARIANT_BOOL b = VARIANT_FALSE;
    d->get_Description(&desc);
    d->get_IsManaged(&b);
    *eq = VB(Utf8(desc.m_str) == Utf8(m_desc.m_str) && IsTrue(b) == m_managed);
    return S_OK;
  }
  STDMETHOD(IsIdentical)(IClone* other, VARIANT_BOOL* eq) override {
    if (!eq) return E_POINTER;
    *eq = VB(other == static_cast<IClone*>(this));
    return S_OK;
  }

 private:
  CComBSTR m_desc;
  bool m_managed = false;
  CComPtr<ISpatialReference> m_sr;
};

// ---------------------------------------------------------------------------
class ATL_NO_VTABLE CoField : public CComObjectRootEx<CComSingleThreadModel>,
                              public CComCoClass<CoField, &CLSID_Field>,
                              public IFieldEdit2,
                              public IClone,
                              public ISupportErrorInfo {
 public:
  DECLARE_REGISTRY_RESOURCEID(IDR_FIELD)
  BEGIN_COM_MAP(CoField)
  COM_INTERFACE_ENTRY(IFieldEdit2)
  COM_INTERFACE_ENTRY(IFieldEdit)
  COM_INTERFACE_ENTRY(IField)
  COM_INTERFACE_ENTRY(IClone)
  COM_INTERFACE_ENTRY(ISupportErrorInfo)
  END_COM_MAP()
  STDMETHOD(InterfaceSupportsErrorInfo)(REFIID) override { return S_OK; }

  // A field that has been given no type yet reports small integer, which is also the lower bound
  // put_Type accepts.
  CoField() { m_f.type = veskFieldTypeSmallInteger; }
  const std::string& Name() const { return m_f.name; }

  STDMETHOD(get_Name)(BSTR* v) override { return OutText(v, m_f.name); }
  // A field without an alias of its own answers with its name, so a later rename shows in both as
  // long as no alias is set.
  STDMETHOD(get_AliasName)(BSTR* v) override { return OutText(v, m_f.alias.empty() ? m_f.name : m_f.alias); }
  STDMETHOD(get_Type)(veskFieldType* v) override { return OutValue(v, m_f.type); }
  STDMETHOD(get_Length)(LONG* v) override {
    if (!v) return E_POINTER;
    *v = m_f.length;
    // A stored length of 0 means that none was given; the answer then follows from the type, while
    // m_f.length itself stays 0. An unset double reports 8. Types not listed, such as strings,
    // keep reporting 0.
    if (*v == 0) {
      switch (m_f.type) {
        case veskFieldTypeSmallInteger: *v = 2; break;
        case veskFieldTypeInteger:
        case veskFieldTypeOID:
        case veskFieldTypeSingle:
        case veskFieldTypeGeometry: *v = 4; break;
        case veskFieldTypeDouble:
        case veskFieldTypeBigInteger:
        case veskFieldTypeDate: *v = 8; break;
        case veskFieldTypeGUID:
        case veskFieldTypeGlobalID: *v = 38; break;
        default: break;
      }
    }
    return S_OK;
  }
  STDMETHOD(get_Precision)(LONG* v) override {
    // The precision of a big integer field is worked out only when somebody asks, by calling
    // Digits, and then kept in m_f, so a nonzero answer is fetched once. A precision set
    // explicitly is not 0 and therefore wins. This getter can thus change the object.
    if (m_f.widest && m_f.type == veskFieldTypeBigInteger && m_f.precision == 0) m_f.precision = m_f.widest->Digits();
    return OutValue(v, m_f.precision);
  }
  STDMETHOD(get_Scale)(LONG* v) override { return OutValue(v, m_f.scale); }
  STDMETHOD(get_IsNullable)(VARIANT_BOOL* v) override {
    // An object ID field is reported as not nullable whatever was stored. The stored flag is left
    // alone and shows again if the type changes.
    bool sys = m_f.type == veskFieldTypeOID;
    return OutValue(v, VB(m_f.nullable && !sys));
  }
  STDMETHOD(get_DefaultValue)(VARIANT* v) override {
    if (!v) return E_POINTER;
    // VariantCopy first clears its destination. The caller's out variant may be uninitialised, and
    // clearing random contents could free memory that was never allocated.
    VariantInit(v);
    return VariantCopy(v, &m_f.defaultValue);
  }
  STDMETHOD(get_Editable)(VARIANT_BOOL* v) override {
    // Object ID and global ID fields always read as not editable; put_Editable still stores its
    // flag, but it has no visible effect while the type is one of these.
    bool sys = m_f.type == veskFieldTypeOID || m_f.type == veskFieldTypeGlobalID;
    return OutValue(v, VB(m_f.editable && !sys));
  }
  STDMETHOD(get_Required)(VARIANT_BOOL* v) override {
    // Object ID and geometry fields are always reported as required, even if put_Required stored
    // false.
    bool sys = m_f.type == veskFieldTypeOID || m_f.type == veskFieldTypeGeometry;
    return OutValue(v, VB(m_f.required || sys));
  }
  STDMETHOD(get_DomainFixed)(VARIANT_BOOL* v) override { return OutValue(v, VB(m_f.domainFixed)); }
  STDMETHOD(get_Domain)(IDomain** v) override { return OutCopy(v, m_f.domain); }
  STDMETHOD(get_GeometryDef)(IGeometryDef** v) override { return OutCopy(v, m_f.geometryDef); }
  STDMETHOD(get_VarType)(LONG* v) override {
    if (!v) return E_POINTER;
    switch (m_f.type) {
      case veskFieldTypeSmallInteger: *v = VT_I2; break;
      case veskFieldTypeInteger:
      case veskFieldTypeOID: *v = VT_I4; break;
      case veskFieldTypeSingle: *v = VT_R4; break;
      case veskFieldTypeDouble: *v = VT_R8; break;
      case veskFieldTypeBigInteger: *v = VT_I8; break;
      case veskFieldTypeDate: *v = VT_DATE; break;
      case veskFieldTypeGeometry:
      case veskFieldTypeRaster: *v = VT_UNKNOWN; break;
      // Blobs travel as an array of bytes, and CheckValue tests for exactly this combination of
      // flags.
      case veskFieldTypeBlob: *v = VT_ARRAY | VT_UI1; break;
      // Strings, GUIDs, global IDs and any other type not named above are exchanged as text.
      default: *v = VT_BSTR; break;
    }
    return S_OK;
  }
  // A value that does not fit is reported through ok with S_OK; the call itself fails only for a
  // null ok. The order of the tests matters: empty values first, then objects and byte arrays by
  // their exact type, and only the rest by trial conversion.
  STDMETHOD(CheckValue)(VARIANT value, VARIANT_BOOL* ok) override {
    if (!ok) return E_POINTER;
    *ok = VARIANT_TRUE;
    if (value.vt == VT_NULL || value.vt == VT_EMPTY) {
      *ok = VB(m_f.nullable);
      return S_OK;
    }
    LONG vt = 0;
    get_VarType(&vt);
    // Geometry and raster values are only tested for being an object pointer; whether the object
    // is of a fitting kind is not looked at.
    if (vt == VT_UNKNOWN) {
      *ok = VB(value.vt == VT_UNKNOWN || value.vt == VT_DISPATCH);
      return S_OK;
    }
    if (vt == (VT_ARRAY | VT_UI1)) {
      *ok = VB(value.vt == (VT_ARRAY | VT_UI1));
      return S_OK;
    }
    CComVariant c;
    // Anything that Automation can convert to the field's type passes, not just values that
    // already have it. For a small integer field the text "12" is accepted, while "abc" and the
    // number 70000 fail to convert and are refused.
    if (FAILED(VariantChangeType(&c, &value, 0, VARTYPE(vt)))) {
      *ok = VARIANT_FALSE;
      return S_OK;
    }
    // The length is counted in UTF-16 units of the converted text, not in UTF-8 bytes, so "Zürich"
    // needs a length of 6. A length of 0 sets no limit, and other types held as text, such as
    // GUIDs, are not measured.
    if (vt == VT_BSTR && m_f.type == veskFieldTypeString && m_f.length > 0 &&
        LONG(SysStringLen(c.bstrVal)) > m_f.length)
      *ok = VARIANT_FALSE;
    return S_OK;
  }

  STDMETHOD(put_Name)(BSTR v) override {
    m_f.name = Utf8(v);
    // Every list holding this field may have its old name indexed, and the field does not know
    // those lists. Raising the shared counter makes each of them rebuild its index at the next
    // lookup; without it FindField would go on finding the old name.
    ++g_fieldRenames;
    return S_OK;
  }
  STDMETHOD(put_AliasName)(BSTR v) override {
    m_f.alias = Utf8(v);
    return S_OK;
  }
  STDMETHOD(put_Type)(veskFieldType v) override {
    // The check relies on the enumeration running without gaps in meaning from small integer to
    // big integer; a type added outside these bounds would be refused until they are widened.
    // Length, precision and scale are not adjusted to the new type.
    if (v < veskFieldTypeSmallInteger || v > veskFieldTypeBigInteger)
      return Fail(E_INVALIDARG, "Field '" + m_f.name + "': unknown field type", IID_IFieldEdit);
    m_f.type = v;
    return S_OK;
  }
  STDMETHOD(put_Length)(LONG v) override {
    if (v < 0) return Fail(E_INVALIDARG, "Field '" + m_f.name + "': negative length", IID_IFieldEdit);
    m_f.length = v;
    return S_OK;
  }
  STDMETHOD(put_Precision)(LONG v) override {
    if (v < 0) return Fail(E_INVALIDARG, "Field '" + m_f.name + "': negative precision", IID_IFieldEdit);
    m_f.precision = v;
    return S_OK;
  }
  STDMETHOD(put_Scale)(LONG v) override {
    if (v < 0) return Fail(E_INVALIDARG, "Field '" + m_f.name + "': negative scale", IID_IFieldEdit);
    m_f.scale = v;
    return S_OK;
  }
  STDMETHOD(put_IsNullable)(VARIANT_BOOL v) override {
    m_f.nullable = IsTrue(v);
    return S_OK;
  }
  STDMETHOD(put_DefaultValue)(VARIANT v) override { return m_f.defaultValue.Copy(&v); }
  STDMETHOD(put_Editable)(VARIANT_BOOL v) override {
    m_f.editable = IsTrue(v);
    return S_OK;
  }
  STDMETHOD(put_Required)(VARIANT_BOOL v) override {
    m_f.required = IsTrue(v);
    return S_OK;
  }
  STDMETHOD(put_DomainFixed)(VARIANT_BOOL v) override {
    m_f.domainFixed = IsTrue(v);
    return S_OK;
  }
  STDMETHOD(putref_Domain)(IDomain* v) override {
    m_f.domain = v;
    return S_OK;
  }
  STDMETHOD(putref_GeometryDef)(IGeometryDef* v) override {
    m_f.geometryDef = v;
    return S_OK;
  }
  STDMETHOD(get_RasterDef)(IRasterDef** v) override { return OutCopy(v, m_f.rasterDef); }
  STDMETHOD(putref_RasterDef)(IRasterDef* v) override {
    m_f.rasterDef = v;
    return S_OK;
  }

  STDMETHOD(Clone)(IClone** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    CComObject<CoField>* p;
    HRESULT hr = NewObject(&p);
    if (FAILED(hr)) return hr;
    p->m_f = m_f;
    // After the plain copy both fields point to the same geometry and raster definitions. Each
    // pointer is released and then filled with a clone, so that editing the copy's definitions
    // does not reach the original. The domain is not cloned and stays shared.
    p->m_f.geometryDef.Release();
    if (m_f.geometryDef) {
      CComPtr<IUnknown> d;
      if (SUCCEEDED(CloneOf(m_f.geometryDef, &d))) d.QueryInterface(&p->m_f.geometryDef);
    }
    p->m_f.rasterDef.Release();
    if (m_f.rasterDef) {
      CComPtr<IUnknown> d;
      if (SUCCEEDED(CloneOf(m_f.rasterDef, &d))) d.QueryInterface(&p->m_f.rasterDef);
    }
    *out = static_cast<IClone*>(p);
    return S_OK;
  }
  STDMETHOD(Assign)(IClone* src) override {
    CComQIPtr<IField> f(src);
    if (!f) return S_FALSE;
    // The assignment may bring another name, so it counts as a rename. The counter also rises when
    // the name turns out the same or reading fails, which costs no more than a needless rebuild of
    // the index.
    ++g_fieldRenames;
    return FieldSpecFrom(f, &m_f);
  }
  STDMETHOD(IsEqual)(IClone* other, VARIANT_BOOL* eq) override {
    if (!eq) return E_POINTER;
    CComQIPtr<IField> f(other);
    FieldSpec s;
    *eq = VARIANT_FALSE;
    // Reading the other field through its interface lets a field of any implementation be
    // compared. Names are compared exactly here, so "POP" and "pop" are different, although
    // FindField treats them as one.
    if (!f || FAILED(FieldSpecFrom(f, &s))) return S_OK;
    *eq = VB(s.name == m_f.name && s.type == m_f.type && s.length == m_f.length && s.precision == m_f.precision &&
             s.scale == m_f.scale && s.nullable == m_f.nullable &&
             (s.alias == m_f.alias || (m_f.alias.empty() && s.alias == m_f.name)));
    return S_OK;
  }
  STDMETHOD(IsIdentical)(IClone* other, VARIANT_BOOL* eq) override {
    if (!eq) return E_POINTER;
    *eq = VB(other == static_cast<IClone*>(this));
    return S_OK;
  }

  FieldSpec m_f;
};

// ---------------------------------------------------------------------------
class ATL_NO_VTABLE CoFields : public CComObjectRootEx<CComSingleThreadModel>,
                               public CComCoClass<CoFields, &CLSID_Fields>,
                               public IFieldsEdit,
                               public IClone,
                               public ISupportErrorInfo {
 public:
  DECLARE_REGISTRY_RESOURCEID(IDR_FIELDS)
  BEGIN_COM_MAP(CoFields)
  COM_INTERFACE_ENTRY(IFieldsEdit)
  COM_INTERFACE_ENTRY(IFields)
  COM_INTERFACE_ENTRY(IClone)
  COM_INTERFACE_ENTRY(ISupportErrorInfo)
  END_COM_MAP()
  STDMETHOD(InterfaceSupportsErrorInfo)(REFIID) override { return S_OK; }

  STDMETHOD(get_FieldCount)(LONG* v) override { return OutValue(v, LONG(m_fields.size())); }
  STDMETHOD(get_Field)(LONG i, IField** v) override {
    if (!v) return E_POINTER;
    *v = nullptr;
    if (i < 0 || size_t(i) >= m_fields.size())
      return Fail(E_INVALIDARG, "Fields: index " + std::to_string(i) + " out of range", IID_IFields);
    // A slot that put_FieldCount created and nobody filled yet gives a null field with S_OK, so
    // callers must be ready for null.
    return m_fields[size_t(i)].CopyTo(v);
  }
  STDMETHOD(FindField)(BSTR name, LONG* index) override {
    if (!index) return E_POINTER;
    *index = -1;
    const std::string n = Utf8(name);
    // Tables of many thousand fields look every field up once: by an index
    // of the names, built once and again only after a change.
    if (Indexed()) {
      // A name that is not found is no error: index stays -1 and the call returns S_OK.
      auto it = m_byName.find(FoldedName(n));
      if (it != m_byName.end()) *index = it->second;
      return S_OK;
    }
    for (size_t i = 0; i < m_fields.size(); ++i) {
      if (m_fields[i] && SameName(NameAt(i), n)) {
        *index = LONG(i);
        break;
      }
    }
    return S_OK;
  }
  // A field of this library answers with its name as it holds it.
  std::string NameAt(size_t i) const {
    // The slot must hold a field; callers test for null first. Reading the name directly also
    // avoids converting it to a BSTR and back.
    if (const CoField* own = dynamic_cast<const CoField*>(m_fields[i].p)) return own->Name();
    CComBSTR fn;
    m_fields[i]->get_Name(&fn);
    return Utf8(fn.m_str);
  }
  // Whether the index of names is up to date, rebuilding it when it is not;
  // false when a field of another library (which may be renamed unseen) is held.
  bool Indexed() {
    // The counter is read before the names. If a field is renamed while the index is being built,
    // the stored count is already old and the next call builds it again.
    const unsigned long renames = g_fieldRenames.load();
    // The count and the rename counter together stand for "nothing changed". The answer false is
    // remembered in the same way, so a list with a field of another library is not examined again
    // at each lookup. A rename of any CoField, even one outside this list, forces a rebuild.
    if (m_indexedCount == m_fields.size() && m_indexedRenames == renames) return m_indexOk;
    m_byName.clear();
    m_indexOk = true;
    for (size_t i = 0; i < m_fields.size() && m_indexOk; ++i) {
      if (!m_fields[i]) continue;
      if (!dynamic_cast<const CoField*>(m_fields[i].p)) m_indexOk = false;
      // emplace keeps an entry that already exists, so with "Name" at 0 and "NAME" at 3 the index
      // answers 0, just as the scan in FindField would.
      m_byName.emplace(FoldedName(NameAt(i)), LONG(i));
    }
    // The loop stops at the first field of another library, so the map is incomplete at this point
    // and must not be used.
    if (!m_indexOk) m_byName.clear();
    m_indexedCount = m_fields.size();
    m_indexedRenames = renames;
    return m_indexOk;
  }
  // Needed after every change to m_fields that the index has not followed. The count alone would
  // miss a field replaced in place, or one removed and another added. No list reaches the maximum
  // of size_t, so the test in Indexed is sure to fail.
  void Unindex() { m_indexedCount = std::numeric_limits<size_t>::max(); }
  STDMETHOD(FindFieldByAliasName)(BSTR name, LONG* index) override {
    if (!index) return E_POINTER;
    *index = -1;
    std::string n = Utf8(name);
    // Aliases are not indexed, so each call walks the list. Since get_AliasName falls back to the
    // name, a field without an alias is found by its name here.
    for (size_t i = 0; i < m_fields.size(); ++i) {
      if (!m_fields[i]) continue;
      CComBSTR fn;
      m_fields[i]->get_AliasName(&fn);
      if (IEquals(Utf8(fn.m_str), n)) {
        *index = LONG(i);
        break;
      }
    }
    return S_OK;
  }
  STDMETHOD(put_FieldCount)(LONG n) override {
    if (n < 0) return Fail(E_INVALIDARG, "Fields: negative field count", IID_IFieldsEdit);
    // Growing adds null slots for putref_Field to fill; shrinking drops the fields at the end.
    // This is why the loops of this class have to cope with null entries.
    m_fields.resize(size_t(n));
    Unindex();
    return S_OK;
  }
  STDMETHOD(putref_Field)(LONG i, IField* f) override {
    if (!f) return E_POINTER;
    if (i < 0 || size_t(i) >= m_fields.size())
      return Fail(E_INVALIDARG, "Fields: index " + std::to_string(i) + " out of range", IID_IFieldsEdit);
    m_fields[size_t(i)] = f;
    Unindex();
    return S_OK;
  }
  STDMETHOD(AddField)(IField* f) override {
    if (!f) return E_POINTER;
    // A field added to an up-to-date index joins it: building a list field by
    // field and looking each one up stays linear.
    const bool current = m_indexedCount == m_fields.size() && m_indexedRenames == g_fieldRenames.load() && m_indexOk;
    m_fields.emplace_back(f);
    // With three fields indexed, the fourth enters the map with position 3 and the indexed count
    // becomes 4, so the next FindField rebuilds nothing. If its name is already present, the
    // earlier field keeps the entry. A field of another library drops the index instead, and the
    // next lookup finds out that scanning is needed.
    if (current && dynamic_cast<const CoField*>(f)) {
      m_byName.emplace(FoldedName(NameAt(m_fields.size() - 1)), LONG(m_fields.size() - 1));
      m_indexedCount = m_fields.size();
    } else {
      Unindex();
    }
    return S_OK;
  }
  STDMETHOD(DeleteField)(IField* f) override {
    if (!f) return E_POINTER;
    for (size_t i = 0; i < m_fields.size(); ++i)
      if (m_fields[i].IsEqualObject(f)) {
        m_fields.erase(m_fields.begin() + long(i));
        Unindex();
        return S_OK;
      }
    CComBSTR name;
    f->get_Name(&name);
    LONG idx = -1;
    FindField(name, &idx);
    if (idx < 0)
      return Fail(VESK_E_GDB_FIELD_NOT_FOUND, "Fields: no field '" + Utf8(name.m_str) + "'", IID_IFieldsEdit);
    m_fields.erase(m_fields.begin() + idx);
    Unindex();
    return S_OK;
  }
  STDMETHOD(DeleteAllFields)() override {
    m_fields.clear();
    Unindex();
    return S_OK;
  }

  STDMETHOD(Clone)(IClone** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    CComObject<CoFields>* p;
    HRESULT hr = NewObject(&p);
    if (FAILED(hr)) return hr;
    // keep takes its own reference and the one from creation is given up right away, so an early
    // exit frees the half-built list. Detach at the end hands the remaining reference to the
    // caller.
    CComPtr<IClone> keep(static_cast<IClone*>(p));
    p->Release();
    for (auto& f : m_fields) {
      CComPtr<IUnknown> c;
      CComPtr<IField> cf;
      if (f && SUCCEEDED(CloneOf(f, &c))) c.QueryInterface(&cf);
      // An entry is added for each slot, even when it is null, so that positions in the copy match
      // those in the original. The new list has never been indexed, hence no Unindex is needed.
      p->m_fields.push_back(cf);
    }
    *out = keep.Detach();
    return S_OK;
  }
  STDMETHOD(Assign)(IClone* src) override {
    CComQIPtr<IFields> f(src);
    if (!f) return S_FALSE;
    LONG n = 0;
    f->get_FieldCount(&n);
    // The fields are gathered in a separate vector before m_fields is replaced, so a list can be
    // assigned to itself. Unlike Clone, this keeps the pointers that get_Field returns and does
    // not copy the fields.
    std::vector<CComPtr<IField>> v;
    for (LONG i = 0; i < n; ++i) {
      CComPtr<IField> x;
      f->get_Field(i, &x);
      v.push_back(x);
    }
    m_fields = v;
    Unindex();
    return S_OK;
  }
  STDMETHOD(IsEqual)(IClone* other, VARIANT_BOOL* eq) override {
    if (!eq) return E_POINTER;
    *eq = VARIANT_FALSE;
    CComQIPtr<IFields> f(other);
    if (!f) return S_OK;
    LONG n = 0;
    f->get_FieldCount(&n);
    // Order counts as well as content: fields are compared position by position. An empty slot or
    // a field without IClone on either side makes the lists unequal.
    if (size_t(n) != m_fields.size()) return S_OK;
    for (LONG i = 0; i < n; ++i) {
      CComPtr<IField> x;
      f->get_Field(i, &x);
      CComQIPtr<IClone> a(m_fields[size_t(i)]), b(x);
      VARIANT_BOOL e = VARIANT_FALSE;
      if (!a || !b || FAILED(a->IsEqual(b, &e)) || !IsTrue(e)) return S_OK;
    }
    *eq = VARIANT_TRUE;
    return S_OK;
  }
  STDMETHOD(IsIdentical)(IClone* other, VARIANT_BOOL* eq) override {
    if (!eq) return E_POINTER;
    *eq = VB(other == static_cast<IClone*>(this));
    return S_OK;
  }

  // May hold null entries. Code that changes it must call Unindex or, like AddField, bring the
  // index along.
  std::vector<CComPtr<IField>> m_fields;
  std::unordered_map<std::string, LONG> m_byName;  // folded name -> first field of that name
  // The size of m_fields when the index was built; the maximum means that there is no valid index.
  size_t m_indexedCount = std::numeric_limits<size_t>::max();
  unsigned long m_indexedRenames = 0;
  // False also when the index was looked at and found unusable, so it has meaning only together
  // with the two stamps above.
  bool m_indexOk = false;
};

// ---------------------------------------------------------------------------
// Query and spatial filters share one implementation; the spatial parts are
// answered only by the spatial filter class.
template <class Self, const CLSID* Clsid>
class ATL_NO_VTABLE FilterImpl : public CComObjectRootEx<CComSingleThreadModel>,
                                 public CComCoClass<Self, Clsid>,
                                 public ISpatialFilter,
                                 public IClone,
                                 public ISupportErrorInfo {
 public:
  STDMETHOD(InterfaceSupportsErrorInfo)(REFIID) override { return S_OK; }
  STDMETHOD(get_SubFields)(BSTR* v) override { return OutText(v, m_subFields); }
  STDMETHOD(put_SubFields)(BSTR v) override {
    std::string s = Trim(Utf8(v));
    // An empty list of fields is stored as "*", the form that AddField recognises as "nothing
    // chosen yet".
    m_subFields = s.empty() ? "*" : s;
    return S_OK;
  }
  STDMETHOD(AddField)(BSTR v) override {
    std::string f = Trim(Utf8(v));
    if (f.empty()) return S_OK;
    // The first field added replaces "*" instead of joining it. Starting from "*", adding "A"
    // gives "A", adding "B" gives "A, B", and adding "b" changes nothing because names are
    // compared without regard to case.
    if (m_subFields == "*") {
      m_subFields = f;
      return S_OK;
    }
    std::vector<std::string> list;
    bool distinct = false;
    ParseSubFields(m_subFields, &list, &distinct);
    for (auto& x : list)
      if (IEquals(x, f)) return S_OK;
    m_subFields += ", " + f;
    return S_OK;
  }
  STDMETHOD(get_WhereClause)(BSTR* v) override { return OutText(v, m_where); }
  STDMETHOD(put_WhereClause)(BSTR v) override {
    m_where = Utf8(v);
    return S_OK;
  }
  STDMETHOD(get_OutputSpatialReference)(BSTR field, ISpatialReference** v) override {
    if (!v) return E_POINTER;
    *v = nullptr;
    // Keys are stored in lower case, so the field name matches in any case. A field with no entry
    // gives null and S_OK.
    auto it = m_outSr.find(Lower(Utf8(field)));
    if (it != m_outSr.end()) return it->second.CopyTo(v);
    return S_OK;
  }
  STDMETHOD(putref_OutputSpatialReference)(BSTR field, ISpatialReference* sr) override {
    std::string key = Lower(Utf8(field));
    // Passing null removes the entry, so the map never holds a null reference.
    if (sr)
      m_outSr[key] = sr;
    else
      m_outSr.erase(key);
    return S_OK;
  }
  STDMETHOD(get_Geometry)(IGeometry** v) override { return OutCopy(v, m_geometry); }
  STDMETHOD(putref_Geometry)(IGeometry* g) override {
    m_geometry = g;
    return S_OK;
  }
  STDMETHOD(get_GeometryField)(BSTR* v) override { return OutText(v, m_geometryField); }
  STDMETHOD(put_GeometryField)(BSTR v) override {
    m_geometryField = Utf8(v);
    return S_OK;
  }
  STDMETHOD(get_SpatialRel)(veskSpatialRelEnum* v) override { return OutValue(v, m_rel); }
  STDMETHOD(put_SpatialRel)(veskSpatialRelEnum v) override {
    // The bounds rely on the enumeration order from undefined to contains. A value outside them is
    // refused and the previous relation stays.
    if (v < veskSpatialRelUndefined || v > veskSpatialRelContains)
      return Fail(E_INVALIDARG, "SpatialFilter: unknown spatial relation " + std::to_string(int(v)),
                  IID_ISpatialFilter);
    m_rel = v;
    return S_OK;
  }
  STDMETHOD(get_SearchOrder)(veskSearchOrder* v) override { return OutValue(v, m_order); }
  STDMETHOD(put_SearchOrder)(veskSearchOrder v) override {
    m_order = v;
    return S_OK;
  }

  STDMETHOD(Clone)(IClone** out) override {
    if (!out) return E_POINTER;
    CComObject<Self>* p;
    HRESULT hr = NewObject(&p);
    if (FAILED(hr)) return hr;
    // Copies texts and settings but shares the geometry and the spatial references: replacing one
    // in the copy leaves the original alone, while editing the object itself shows in both.
    p->CopyFrom(*this);
    *out = static_cast<IClone*>(p);
    return S_OK;
  }
  STDMETHOD(Assign)(IClone* src) override {
    CComQIPtr<IQueryFilter> q(src);
    if (!q) return S_FALSE;
    CComBSTR s, w;
    q->get_SubFields(&s);
    q->get_WhereClause(&w);
    m_subFields = Utf8(s.m_str);
    // Restores the rule that the list of fields is never empty, in case the source answers with no
    // text.
    if (m_subFields.empty()) m_subFields = "*";
    m_where = Utf8(w.m_str);
    CComQIPtr<ISpatialFilter> sf(src);
    // Only a source that answers to ISpatialFilter brings spatial settings. With a plain query
    // filter as source, the geometry, relation and geometry field already held here stay as they
    // are.
    if (sf) {
      m_geometry.Release();
      sf->get_Geometry(&m_geometry);
      sf->get_SpatialRel(&m_rel);
      CComBSTR gf;
      sf->get_GeometryField(&gf);
      m_geometryField = Utf8(gf.m_str);
    }
    return S_OK;
  }
  STDMETHOD(IsEqual)(IClone* other, VARIANT_BOOL* eq) override {
    if (!eq) return E_POINTER;
    CComQIPtr<IQueryFilter> q(other);
    *eq = VARIANT_FALSE;
    if (!q) return S_OK;
    CComBSTR s, w;
    q->get_SubFields(&s);
    q->get_WhereClause(&w);
    *eq = VB(Utf8(s.m_str) == m_subFields && Utf8(w.m_str) == m_where);
    return S_OK;
  }
  STDMETHOD(IsIdentical)(IClone* other, VARIANT_BOOL* eq) override {
    if (!eq) return E_POINTER;
    *eq = VB(other == static_cast<IClone*>(this));
    return S_OK;
  }

  // A member added to this class has to be added here too, or clones will lose it.
  void CopyFrom(const FilterImpl& o) {
    m_subFields = o.m_subFields;
    m_where = o.m_where;
    m_outSr = o.m_outSr;
    m_geometry = o.m_geometry;
    m_geometryField = o.m_geometryField;
    m_rel = o.m_rel;
    m_order = o.m_order;
  }

  std::string m_subFields = "*";
  std::string m_where;
  std::map<std::string, CComPtr<ISpatialReference>> m_outSr;
  CComPtr<IGeometry> m_geometry;
  std::string m_geometryField;
  veskSpatialRelEnum m_rel = veskSpatialRelIntersects;
  veskSearchOrder m_order = veskSearchOrderSpatial;
};

// Inherits the spatial methods but does not list ISpatialFilter in its map, so a query for that
// interface fails and callers can tell the two kinds of filter apart; Assign depends on this.
// IQueryFilter is reached through the ISpatialFilter base.
class ATL_NO_VTABLE CoQueryFilter : public FilterImpl<CoQueryFilter, &CLSID_QueryFilter> {
 public:
  DECLARE_REGISTRY_RESOURCEID(IDR_QUERYFILTER)
  BEGIN_COM_MAP(CoQueryFilter)
  COM_INTERFACE_ENTRY_IID(IID_IQueryFilter, ISpatialFilter)
  COM_INTERFACE_ENTRY(IClone)
  COM_INTERFACE_ENTRY(ISupportErrorInfo)
  END_COM_MAP()
};

// The same implementation with ISpatialFilter exposed as well, which is what makes the geometry
// and the spatial relation reachable from outside.
class ATL_NO_VTABLE CoSpatialFilter : public FilterImpl<CoSpatialFilter, &CLSID_SpatialFilter> {
 public:
  DECLARE_REGISTRY_RESOURCEID(IDR_SPATIALFILTER)
  BEGIN_COM_MAP(CoSpatialFilter)
  COM_INTERFACE_ENTRY(ISpatialFilter)
  COM_INTERFACE_ENTRY_IID(IID_IQueryFilter, ISpatialFilter)
  COM_INTERFACE_ENTRY(IClone)
  COM_INTERFACE_ENTRY(ISupportErrorInfo)
  END_COM_MAP()
};

}  // namespace

// ---------------------------------------------------------------------------
// Reading field and geometry definitions through their interfaces, so that
// any implementation serves.
HRESULT GeomSpecFrom(IGeometryDef* d, GeomSpec* g) {
  if (!d || !g) return E_POINTER;
  // Everything is collected in a local spec and stored at the end, so *g may belong to the object
  // being read. Results of the getters are not checked: one that fails leaves the default of
  // GeomSpec in place.
  GeomSpec r;
  d->get_GeometryType(&r.type);
  d->get_AvgNumPoints(&r.avgPoints);
  d->get_GridCount(&r.gridCount);
  for (LONG i = 0; i < 3; ++i) d->get_GridSize(i, &r.grid[i]);
  VARIANT_BOOL b = VARIANT_FALSE;
  d->get_HasM(&b);
  r.hasM = IsTrue(b);
  // Reset so that a failing get_HasZ does not inherit the answer of get_HasM.
  b = VARIANT_FALSE;
  d->get_HasZ(&b);
  r.hasZ = IsTrue(b);
  d->get_SpatialReference(&r.sr);
  *g = r;
  return S_OK;
}

// Works on a local spec like GeomSpecFrom, so *s stays untouched on failure. Only an unreadable
// name makes it fail; for the other properties a failing getter leaves a default.
HRESULT FieldSpecFrom(IField* f, FieldSpec* s) {
  if (!f || !s) return E_POINTER;
  FieldSpec r;
  CComBSTR name, alias;
  HRESULT hr = f->get_Name(&name);
  if (FAILED(hr)) return hr;
  r.name = Utf8(name.m_str);
  f->get_AliasName(&alias);
  r.alias = Utf8(alias.m_str);
  // The getter of a field without an alias returns its name. Storing that as an alias would freeze
  // it, and a later rename would leave the old name behind as the alias.
  if (r.alias == r.name) r.alias.clear();
  f->get_Type(&r.type);
  f->get_Length(&r.length);
  f->get_Precision(&r.precision);
  f->get_Scale(&r.scale);
  // Before each getter b is set to the value that should hold if the call fails: nullable and
  // editable are taken as true, required and domainFixed as false.
  VARIANT_BOOL b = VARIANT_TRUE;
  f->get_IsNullable(&b);
  r.nullable = IsTrue(b);
  b = VARIANT_TRUE;
  f->get_Editable(&b);
  r.editable = IsTrue(b);
  b = VARIANT_FALSE;
  f->get_Required(&b);
  r.required = IsTrue(b);
  b = VARIANT_FALSE;
  f->get_DomainFixed(&b);
  r.domainFixed = IsTrue(b);
  f->get_DefaultValue(&r.defaultValue);
  f->get_Domain(&r.domain);
  f->get_GeometryDef(&r.geometryDef);
  CComQIPtr<IFieldEdit2> f2(f);
  // Raster definitions are offered only by IFieldEdit2, so for a field without that interface
  // rasterDef keeps its default.
  if (f2) f2->get_RasterDef(&r.rasterDef);
  // The former name has no getter on the field, so it can be carried over only from a CoField, by
  // reading its spec directly.
  if (const CoField* own = dynamic_cast<const CoField*>(f)) r.renamedFrom = own->m_f.renamedFrom;
  *s = r;
  return S_OK;
}

std::string DbaseTextEncoding(IField* f) {
  const CoField* own = dynamic_cast<const CoField*>(f);
  if (!own) return {};
  // An assumed encoding takes precedence over the recorded one. The result is empty for null, for
  // a field of another implementation, and when neither is set.
  return own->m_f.dbfAssumed.empty() ? own->m_f.dbfEncoding : own->m_f.dbfAssumed;
}

void MarkRenamed(IField* f, const std::string& from) {
  // Only notes the former name; the current name does not change, so the rename counter is left
  // alone. For any other implementation the call does nothing.
  if (CoField* own = dynamic_cast<CoField*>(f)) own->m_f.renamedFrom = from;
}

// The caller receives the reference made at creation and has to release it. The spec is copied as
// it is, without the range checks of the setters.
HRESULT GeometryDefObject(const GeomSpec& g, IGeometryDef** def) {
  if (!def) return E_POINTER;
  CComObject<CoGeometryDef>* p;
  HRESULT hr = NewObject(&p);
  if (FAILED(hr)) return hr;
  p->m_g = g;
  *def = static_cast<IGeometryDefEdit*>(p);
  return S_OK;
}

HRESULT FieldsObject(const ClassSchema& s, IFields** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  CComObject<CoFields>* fields;
  HRESULT hr = NewObject(&fields);
  if (FAILED(hr)) return hr;
  // Same ownership scheme as in CoFields::Clone: if creating a field fails halfway, keep frees the
  // list together with the fields already added.
  CComPtr<IFieldsEdit> keep(static_cast<IFieldsEdit*>(fields));
  fields->Release();
  for (size_t i = 0; i < s.fields.size(); ++i) {
    CComObject<CoField>* f;
    hr = NewObject(&f);
    if (FAILED(hr)) return hr;
    f->m_f = s.fields[i];
    // The shape field gets a new geometry definition built from the geometry of the class, which
    // replaces whatever its own spec carried. A negative shapeIndex matches no field.
    if (int(i) == s.shapeIndex) {
      CComPtr<IGeometryDef> d;
      GeometryDefObject(s.geom, &d);
      f->m_f.geometryDef = d;
    }
    fields->m_fields.emplace_back(static_cast<IFieldEdit2*>(f));
    // The list took its own reference when the field was added; this gives up the one from
    // creation, leaving the list as sole owner.
    f->Release();
  }
  *out = keep.Detach();
  return S_OK;
}

// Pairs each class ID with the class that implements it. A further class of this kind needs its
// own line here to get into the map.
void AddFieldEntries(std::vector<_ATL_OBJMAP_ENTRY>& map) {
  OX_GDB_ENTRY(CLSID_Fields, CoFields);
  OX_GDB_ENTRY(CLSID_Field, CoField);
  OX_GDB_ENTRY(CLSID_GeometryDef, CoGeometryDef);
  OX_GDB_ENTRY(CLSID_RasterDef, CoRasterDef);
  OX_GDB_ENTRY(CLSID_QueryFilter, CoQueryFilter);
  OX_GDB_ENTRY(CLSID_SpatialFilter, CoSpatialFilter);
}

}  // namespace gdb
