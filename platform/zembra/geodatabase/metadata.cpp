// Metadata documents as property sets whose names are element paths, and
// property sets saved as text (class extension properties).
#include "classes.h"
#include "objects.h"

#include <cpl_conv.h>
#include <cpl_minixml.h>
#include <cpl_string.h>

#include <functional>

namespace gdb {

namespace {

// Holds an XML tree in a COM object and offers it both as a property set and as a document.
// ParsePath cuts a name into steps, each an element name with a zero-based index among siblings of
// that name, and Find follows them below the root with Child, making missing elements on request.
// Leaves works the other way and lists the tree as paths with their text. PropsToXml and
// PropsFromXml use a separate flat format that also records value types, which the tree does not
// keep.
struct Step {
  std::string name;
  int index = 0;
};

// Blank segments are skipped, so leading, trailing and doubled slashes do no harm, but a path
// without any step fails. On failure steps may hold the segments read so far.
bool ParsePath(const std::string& path, std::vector<Step>* steps) {
  steps->clear();
  size_t start = 0;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    std::string seg = Trim(path.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
    if (!seg.empty()) {
      Step s;
      size_t br = seg.find('[');
      if (br != std::string::npos) {
        std::string inner = seg.substr(br + 1);
        if (inner.empty() || inner.back() != ']') return false;
        inner.pop_back();
        // Both [(1)] and [1] are accepted. For b[(1)] the closing bracket has been removed above,
        // the parentheses go here and 1 is parsed, giving name b and index 1.
        if (inner.size() >= 2 && inner.front() == '(' && inner.back() == ')') inner = inner.substr(1, inner.size() - 2);
        char* end = nullptr;
        long v = std::strtol(inner.c_str(), &end, 10);
        if (!end || *end || v < 0) return false;
        s.index = int(v);
        seg = Trim(seg.substr(0, br));
      }
      // Characters outside this set reject the whole path, so attributes cannot be addressed with
      // an at sign.
      for (char c : seg)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.' || c == ':'))
          return false;
      if (seg.empty()) return false;
      s.name = seg;
      steps->push_back(s);
    }
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return !steps->empty();
}

// Names are compared with case, and other node types do not count towards the index. With create
// set, the result is never null.
CPLXMLNode* Child(CPLXMLNode* parent, const Step& s, bool create) {
  int seen = 0;
  CPLXMLNode* last = nullptr;
  for (CPLXMLNode* c = parent->psChild; c; c = c->psNext) {
    if (c->eType == CXT_Element && s.name == c->pszValue) {
      if (seen == s.index) return c;
      ++seen;
      last = c;
    }
  }
  (void)last;
  if (!create) return nullptr;
  CPLXMLNode* made = nullptr;
  // Fills the gap up to the wanted index. With one matching element and index 3, seen starts at 1,
  // three elements are appended and the last is returned.
  for (; seen <= s.index; ++seen) made = CPLCreateXMLNode(parent, CXT_Element, s.name.c_str());
  return made;
}

// Joins the text nodes directly under n. Text inside child elements is not included.
std::string TextOf(CPLXMLNode* n) {
  std::string t;
  for (CPLXMLNode* c = n->psChild; c; c = c->psNext)
    if (c->eType == CXT_Text && c->pszValue) t += c->pszValue;
  return t;
}

// Replaces the text but keeps attributes and child elements. Empty text leaves the element without
// a text node.
void SetText(CPLXMLNode* n, const std::string& text) {
  CPLXMLNode* prev = nullptr;
  for (CPLXMLNode* c = n->psChild; c;) {
    CPLXMLNode* next = c->psNext;
    if (c->eType == CXT_Text) {
      if (prev)
        prev->psNext = next;
      else
        n->psChild = next;
      // The node is cut off from its siblings before its owner frees it, since freeing a CPL node
      // also frees those that follow it. next was saved for the same reason.
      c->psNext = nullptr;
      XmlPtr removed(c);
    } else {
      prev = c;
    }
    c = next;
  }
  if (!text.empty()) CPLCreateXMLNode(n, CXT_Text, text.c_str());
}

// Both property interfaces work on the same m_root, so a change through one shows at once in the
// other. The single-thread model means that the reference count is not interlocked, so an object
// must stay in one apartment.
class ATL_NO_VTABLE CoXmlPropertySet : public CComObjectRootEx<CComSingleThreadModel>,
                                       public CComCoClass<CoXmlPropertySet, &CLSID_XmlPropertySet>,
                                       public IPropertySet,
                                       public IXmlPropertySet,
                                       public IClone,
                                       public ISupportErrorInfo {
 public:
  DECLARE_REGISTRY_RESOURCEID(IDR_XMLPROPERTYSET)
  BEGIN_COM_MAP(CoXmlPropertySet)
  COM_INTERFACE_ENTRY(IPropertySet)
  COM_INTERFACE_ENTRY(IXmlPropertySet)
  COM_INTERFACE_ENTRY(IClone)
  COM_INTERFACE_ENTRY(ISupportErrorInfo)
  END_COM_MAP()

  HRESULT FinalConstruct() {
    // Gives a new object a root from the start; the methods use m_root without a null check.
    m_root.reset(CPLCreateXMLNode(nullptr, CXT_Element, "metadata"));
    return S_OK;
  }
  STDMETHOD(InterfaceSupportsErrorInfo)(REFIID) override { return S_OK; }

  // Blank text succeeds and leaves the present tree as it is. A failure also keeps the old tree,
  // because m_root is replaced only after parsing has succeeded.
  HRESULT Load(const std::string& xml) {
    if (Trim(xml).empty()) return S_OK;
    XmlPtr tree;
    {
      QuietGdal quiet;
      tree.reset(CPLParseXMLString(xml.c_str()));
    }
    if (!tree) return Fail(E_INVALIDARG, "Metadata: the document is not well-formed XML", IID_IXmlPropertySet);
    CPLXMLNode* elem = tree.get();
    while (elem && elem->eType != CXT_Element) elem = elem->psNext;
    if (!elem) return Fail(E_INVALIDARG, "Metadata: the document has no root element", IID_IXmlPropertySet);
    m_root.reset(CPLCloneXMLTree(elem));
    return S_OK;
  }

  std::string Xml() { return TakeText(CPLSerializeXMLTree(m_root.get())); }

  // Leaf elements by path, with indexes where names repeat.
  void Leaves(CPLXMLNode* n, const std::string& prefix, std::vector<std::pair<std::string, std::string>>* out) {
    std::map<std::string, int> counts;
    for (CPLXMLNode* c = n->psChild; c; c = c->psNext) {
      if (c->eType != CXT_Element) continue;
      // Elements with children are counted too, so the indexes agree with those Child uses. Two b
      // elements under a give a/b and a/b[(1)]; the first gets no index, which ParsePath reads as
      // 0.
      int i = counts[c->pszValue]++;
      std::string path =
          prefix + (prefix.empty() ? "" : "/") + c->pszValue + (i ? "[(" + std::to_string(i) + ")]" : "");
      bool hasElem = false;
      for (CPLXMLNode* g = c->psChild; g; g = g->psNext)
        if (g->eType == CXT_Element) hasElem = true;
      // Only elements without child elements are listed. Text that stands beside child elements
      // does not appear, nor do attributes.
      if (hasElem)
        Leaves(c, path, out);
      else
        out->push_back({path, TextOf(c)});
    }
  }

  // IXmlPropertySet
  STDMETHOD(CountX)(BSTR name, LONG* count) override {
    if (!count) return E_POINTER;
    *count = 0;
    std::vector<Step> steps;
    if (!ParsePath(Utf8(name), &steps))
      return Fail(E_INVALIDARG, "Metadata: '" + Utf8(name) + "' is not an element path", IID_IXmlPropertySet);
    // An index on the last step is ignored: a/b[(5)] counts all b elements under the first a. A
    // missing parent gives a count of 0 with S_OK.
    Step last = steps.back();
    steps.pop_back();
    CPLXMLNode* n = m_root.get();
    for (auto& s : steps)
      if (!(n = Child(n, s, false))) return S_OK;
    for (CPLXMLNode* c = n->psChild; c; c = c->psNext)
      if (c->eType == CXT_Element && last.name == c->pszValue) ++*count;
    return S_OK;
  }
  STDMETHOD(GetPropertyX)(BSTR name, BSTR* text) override {
    if (!text) return E_POINTER;
    *text = nullptr;
    CPLXMLNode* n = Find(Utf8(name), false);
    if (!n) return Fail(E_INVALIDARG, "Metadata: no element '" + Utf8(name) + "'", IID_IXmlPropertySet);
    *text = AllocBstr(TextOf(n));
    return S_OK;
  }
  // Creates missing elements along the path, so Find returns null here only when the name cannot
  // be parsed.
  STDMETHOD(SetPropertyX)(BSTR name, BSTR text) override {
    CPLXMLNode* n = Find(Utf8(name), true);
    if (!n) return Fail(E_INVALIDARG, "Metadata: '" + Utf8(name) + "' is not an element path", IID_IXmlPropertySet);
    SetText(n, Utf8(text));
    return S_OK;
  }
  // A missing element gives S_FALSE and changes nothing. After a removal, later siblings of the
  // same name move down by one index.
  STDMETHOD(DeletePropertyX)(BSTR name) override {
    std::vector<Step> steps;
    if (!ParsePath(Utf8(name), &steps))
      return Fail(E_INVALIDARG, "Metadata: '" + Utf8(name) + "' is not an element path", IID_IXmlPropertySet);
    CPLXMLNode* parent = m_root.get();
    for (size_t i = 0; i + 1 < steps.size(); ++i)
      if (!(parent = Child(parent, steps[i], false))) return S_FALSE;
    CPLXMLNode* target = Child(parent, steps.back(), false);
    if (!target) return S_FALSE;
    // This only unlinks the node; the XmlPtr below then frees it with its subtree.
    CPLRemoveXMLChild(parent, target);
    XmlPtr removed(target);
    return S_OK;
  }
  STDMETHOD(GetXml)(BSTR name, BSTR* xml) override {
    if (!xml) return E_POINTER;
    std::string n = Utf8(name);
    if (Trim(n).empty()) {
      *xml = AllocBstr(Xml());
      return S_OK;
    }
    CPLXMLNode* node = Find(n, false);
    if (!node) return Fail(E_INVALIDARG, "Metadata: no element '" + n + "'", IID_IXmlPropertySet);
    // CPLSerializeXMLTree also writes the siblings that follow a node. The link is cut for the
    // call and must be restored afterwards, or the rest of the document would be lost.
    CPLXMLNode* next = node->psNext;
    node->psNext = nullptr;
    std::string text = TakeText(CPLSerializeXMLTree(node));
    node->psNext = next;
    *xml = AllocBstr(text);
    return S_OK;
  }
  STDMETHOD(SetXml)(BSTR xml) override { return Load(Utf8(xml)); }

  // IPropertySet
  STDMETHOD(get_Count)(LONG* count) override {
    if (!count) return E_POINTER;
    std::vector<std::pair<std::string, std::string>> leaves;
    Leaves(m_root.get(), "", &leaves);
    *count = LONG(leaves.size());
    return S_OK;
  }
  STDMETHOD(GetProperty)(BSTR name, VARIANT* value) override {
    if (!value) return E_POINTER;
    VariantInit(value);
    CPLXMLNode* n = Find(Utf8(name), false);
    if (!n) return Fail(E_INVALIDARG, "Metadata: no element '" + Utf8(name) + "'", IID_IPropertySet);
    value->vt = VT_BSTR;
    value->bstrVal = AllocBstr(TextOf(n));
    return S_OK;
  }
  STDMETHOD(GetProperties)(VARIANT names, VARIANT* values) override {
    if (!values) return E_POINTER;
    std::vector<std::string> list;
    NamesOf(names, &list);
    SAFEARRAY* sa = SafeArrayCreateVector(VT_VARIANT, 0, ULONG(list.size()));
    for (LONG i = 0; i < LONG(list.size()); ++i) {
      CComVariant v;
      // A name that is malformed or not found leaves an empty variant in its place, so values stay
      // aligned with the names asked for.
      if (CPLXMLNode* n = Find(list[size_t(i)], false)) v = Wide(TextOf(n)).c_str();
      // The array stores its own copy, so v may be cleared at the end of each turn.
      SafeArrayPutElement(sa, &i, &v);
    }
    VariantInit(values);
    values->vt = VT_ARRAY | VT_VARIANT;
    values->parray = sa;
    return S_OK;
  }
  STDMETHOD(GetAllProperties)(VARIANT* names, VARIANT* values) override {
    if (!names || !values) return E_POINTER;
    std::vector<std::pair<std::string, std::string>> leaves;
    Leaves(m_root.get(), "", &leaves);
    SAFEARRAY* n = SafeArrayCreateVector(VT_VARIANT, 0, ULONG(leaves.size()));
    SAFEARRAY* v = SafeArrayCreateVector(VT_VARIANT, 0, ULONG(leaves.size()));
    for (LONG i = 0; i < LONG(leaves.size()); ++i) {
      CComVariant a(Wide(leaves[size_t(i)].first).c_str()), b(Wide(leaves[size_t(i)].second).c_str());
      SafeArrayPutElement(n, &i, &a);
      SafeArrayPutElement(v, &i, &b);
    }
    VariantInit(names);
    VariantInit(values);
    names->vt = values->vt = VT_ARRAY | VT_VARIANT;
    names->parray = n;
    values->parray = v;
    return S_OK;
  }
  // Null and empty values become empty text, which still creates the element. Other values must
  // convert to a string, and their type is not kept.
  STDMETHOD(SetProperty)(BSTR name, VARIANT value) override {
    CComVariant text;
    if (value.vt != VT_NULL && value.vt != VT_EMPTY && FAILED(VariantChangeType(&text, &value, 0, VT_BSTR)))
      return Fail(E_INVALIDARG, "Metadata: the value of '" + Utf8(name) + "' cannot be written as text",
                  IID_IPropertySet);
    CComBSTR t(text.vt == VT_BSTR ? text.bstrVal : L"");
    return SetPropertyX(name, t);
  }
  // The list of names sets the number of turns. An error stops the loop, but the properties
  // already set remain set.
  STDMETHOD(SetProperties)(VARIANT names, VARIANT values) override {
    std::vector<std::string> list;
    NamesOf(names, &list);
    if (!(values.vt & VT_ARRAY) || !values.parray)
      return Fail(E_INVALIDARG, "Metadata: values must be an array", IID_IPropertySet);
    for (LONG i = 0; i < LONG(list.size()); ++i) {
      CComVariant v;
      if (FAILED(SafeArrayGetElement(values.parray, &i, &v))) return E_INVALIDARG;
      CComBSTR n(Wide(list[size_t(i)]).c_str());
      HRESULT hr = SetProperty(n, v);
      if (FAILED(hr)) return hr;
    }
    return S_OK;
  }
  STDMETHOD(RemoveProperty)(BSTR name) override { return DeletePropertyX(name); }
  // Compares serialized text, so a different element order makes two sets unequal. A set of
  // another class is first turned into a tree by XmlOfPropertySet.
  STDMETHOD(IsEqual)(IPropertySet* other, VARIANT_BOOL* eq) override {
    if (!eq) return E_POINTER;
    std::string x;
    *eq = VB(other && SUCCEEDED(XmlOfPropertySet(other, &x)) && x == Xml());
    return S_OK;
  }

  // IClone
  STDMETHOD(Clone)(IClone** out) override {
    if (!out) return E_POINTER;
    CComObject<CoXmlPropertySet>* p;
    HRESULT hr = NewObject(&p);
    if (FAILED(hr)) return hr;
    // A deep copy replaces the root made by FinalConstruct, so later edits to either object do not
    // reach the other.
    p->m_root.reset(CPLCloneXMLTree(m_root.get()));
    *out = p;
    return S_OK;
  }
  // Copies by way of text. S_FALSE means that the source is no property set or cannot be read, and
  // this object is unchanged.
  STDMETHOD(Assign)(IClone* src) override {
    CComQIPtr<IPropertySet> ps(src);
    std::string x;
    if (!ps || FAILED(XmlOfPropertySet(ps, &x))) return S_FALSE;
    return Load(x);
  }
  STDMETHOD(IsEqual)(IClone* other, VARIANT_BOOL* eq) override {
    CComQIPtr<IPropertySet> ps(other);
    return IsEqual(ps.p, eq);
  }
  STDMETHOD(IsIdentical)(IClone* other, VARIANT_BOOL* eq) override {
    if (!eq) return E_POINTER;
    *eq = VB(other == static_cast<IClone*>(this));
    return S_OK;
  }

  // Owns the tree. Node pointers from Find are borrowed from it and become invalid when Load
  // replaces the root.
  XmlPtr m_root;

 private:
  // The path starts below the root and does not name it. Null means a malformed path or, without
  // create, a missing element.
  CPLXMLNode* Find(const std::string& path, bool create) {
    std::vector<Step> steps;
    if (!ParsePath(path, &steps)) return nullptr;
    CPLXMLNode* n = m_root.get();
    for (auto& s : steps)
      if (!(n = Child(n, s, create))) return nullptr;
    return n;
  }
  // Accepts one string or an array and appends to out. Any other variant adds nothing.
  static void NamesOf(const VARIANT& names, std::vector<std::string>* out) {
    if (names.vt == VT_BSTR) {
      out->push_back(Utf8(names.bstrVal));
      return;
    }
    if (!(names.vt & VT_ARRAY) || !names.parray) return;
    LONG lo = 0, hi = -1;
    SafeArrayGetLBound(names.parray, 1, &lo);
    SafeArrayGetUBound(names.parray, 1, &hi);
    VARTYPE vt = VT_EMPTY;
    SafeArrayGetVartype(names.parray, &vt);
    for (LONG i = lo; i <= hi; ++i) {
      if (vt == VT_BSTR) {
        BSTR b = nullptr;
        SafeArrayGetElement(names.parray, &i, &b);
        out->push_back(Utf8(b));
        // SafeArrayGetElement hands out a copy of the string, which must be freed here.
        SysFreeString(b);
      } else {
        CComVariant v;
        SafeArrayGetElement(names.parray, &i, &v);
        CComVariant t;
        // An entry that cannot become text is kept as an empty name, so later names do not move to
        // other positions.
        out->push_back(SUCCEEDED(VariantChangeType(&t, &v, 0, VT_BSTR)) ? Utf8(t.bstrVal) : std::string());
      }
    }
  }
};

// Names and values of any property set.
HRESULT AllProps(IPropertySet* ps, std::vector<std::pair<std::string, CComVariant>>* out) {
  CComVariant names, values;
  HRESULT hr = ps->GetAllProperties(&names, &values);
  if (FAILED(hr)) return hr;
  // Anything but two arrays is taken as a set without properties, not as an error.
  if (!(names.vt & VT_ARRAY) || !(values.vt & VT_ARRAY)) return S_OK;
  LONG lo = 0, hi = -1;
  SafeArrayGetLBound(names.parray, 1, &lo);
  SafeArrayGetUBound(names.parray, 1, &hi);
  VARTYPE nvt = VT_EMPTY, vvt = VT_EMPTY;
  SafeArrayGetVartype(names.parray, &nvt);
  SafeArrayGetVartype(values.parray, &vvt);
  // The bounds of the names array are used to index both arrays.
  for (LONG i = lo; i <= hi; ++i) {
    std::string name;
    if (nvt == VT_BSTR) {
      BSTR b = nullptr;
      SafeArrayGetElement(names.parray, &i, &b);
      name = Utf8(b);
      SysFreeString(b);
    } else {
      CComVariant v, t;
      SafeArrayGetElement(names.parray, &i, &v);
      if (SUCCEEDED(VariantChangeType(&t, &v, 0, VT_BSTR))) name = Utf8(t.bstrVal);
    }
    CComVariant value;
    if (vvt == VT_VARIANT) {
      SafeArrayGetElement(values.parray, &i, &value);
    } else if (vvt == VT_BSTR) {
      BSTR b = nullptr;
      SafeArrayGetElement(values.parray, &i, &b);
      // The variant makes its own copy, so b can be freed on the next line.
      value = b;
      SysFreeString(b);
    }
    out->push_back({name, value});
  }
  return S_OK;
}

}  // namespace

// Returns S_FALSE together with a usable object when the text cannot be loaded, so callers who
// care must compare with S_OK.
HRESULT NewXmlPropertySet(const std::string& xml, IPropertySet** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  CComObject<CoXmlPropertySet>* p;
  HRESULT hr = NewObject(&p);
  if (FAILED(hr)) return hr;
  // keep takes its own reference before Release drops the one from NewObject. In the other order
  // the object would be destroyed. p remains usable as long as keep holds it.
  CComPtr<IPropertySet> keep(static_cast<IPropertySet*>(p));
  p->Release();
  hr = p->Load(xml);
  if (FAILED(hr)) {
    // A damaged document reads as an empty one; the failure is reported.
    *out = keep.Detach();
    return S_FALSE;
  }
  *out = keep.Detach();
  return S_OK;
}

// A set with the XML interface supplies its document directly. Any other set is copied into a
// temporary tree, with its property names read as element paths.
HRESULT XmlOfPropertySet(IPropertySet* ps, std::string* xml) {
  if (!ps) return E_POINTER;
  CComQIPtr<IXmlPropertySet> x(ps);
  if (x) {
    CComBSTR b;
    HRESULT hr = x->GetXml(nullptr, &b);
    if (FAILED(hr)) return hr;
    *xml = Utf8(b.m_str);
    return S_OK;
  }
  CComObject<CoXmlPropertySet>* p;
  HRESULT hr = NewObject(&p);
  if (FAILED(hr)) return hr;
  CComPtr<IPropertySet> keep(static_cast<IPropertySet*>(p));
  p->Release();
  std::vector<std::pair<std::string, CComVariant>> props;
  hr = AllProps(ps, &props);
  if (FAILED(hr)) return hr;
  for (auto& kv : props) {
    CComBSTR n(Wide(kv.first).c_str());
    // The result is ignored, so a name that is not an element path or a value that has no text
    // form is left out.
    p->SetProperty(n, kv.second);
  }
  *xml = p->Xml();
  return S_OK;
}

// Writes one P element for each property. The name goes into an attribute, so it need not be a
// valid element path. A null ps gives empty text with S_OK.
HRESULT PropsToXml(IPropertySet* ps, std::string* xml) {
  xml->clear();
  if (!ps) return S_OK;
  std::vector<std::pair<std::string, CComVariant>> props;
  HRESULT hr = AllProps(ps, &props);
  if (FAILED(hr)) return hr;
  XmlPtr owned(CPLCreateXMLNode(nullptr, CXT_Element, "Properties"));
  CPLXMLNode* root = owned.get();
  for (auto& kv : props) {
    CComVariant t;
    // Values without a string form, such as null, are skipped.
    if (FAILED(VariantChangeType(&t, &kv.second, 0, VT_BSTR))) continue;
    CPLXMLNode* n = CPLCreateXMLElementAndValue(root, "P", Utf8(t.bstrVal).c_str());
    CPLAddXMLAttributeAndValue(n, "name", kv.first.c_str());
    // Stores the original type beside the text so that PropsFromXml can restore it: a VT_I4 of 5
    // becomes text 5 with vt 3.
    CPLAddXMLAttributeAndValue(n, "vt", std::to_string(int(kv.second.vt)).c_str());
  }
  *xml = TakeText(CPLSerializeXMLTree(root));
  return S_OK;
}

// Empty or malformed text gives an empty property set with S_OK. The name of the root element is
// not checked.
HRESULT PropsFromXml(const std::string& xml, IPropertySet** out) {
  *out = nullptr;
  CComPtr<IPropertySet> ps;
  HRESULT hr = ps.CoCreateInstance(CLSID_PropertySet);
  if (FAILED(hr)) return hr;
  if (XmlPtr root{xml.empty() ? nullptr : CPLParseXMLString(xml.c_str())}) {
    for (CPLXMLNode* n = root->psChild; n; n = n->psNext) {
      if (n->eType != CXT_Element || !EQUAL(n->pszValue, "P")) continue;
      CComVariant text(Wide(CPLGetXMLValue(n, "", "")).c_str());
      // Without a vt attribute the type is 8, VT_BSTR, and the value stays text.
      VARTYPE vt = VARTYPE(atoi(CPLGetXMLValue(n, "vt", "8")));
      CComVariant v;
      // Text 5 with vt 3 becomes a VT_I4 again. If the conversion fails, the text itself is kept
      // and the property is not lost.
      if (vt == VT_BSTR || FAILED(VariantChangeType(&v, &text, 0, vt))) v = text;
      CComBSTR name(Wide(CPLGetXMLValue(n, "name", "")).c_str());
      ps->SetProperty(name, v);
    }
  }
  *out = ps.Detach();
  return S_OK;
}

// The class sits in an unnamed namespace, so its map entry has to be made in this source file.
void AddMetadataEntries(std::vector<_ATL_OBJMAP_ENTRY>& map) { OX_GDB_ENTRY(CLSID_XmlPropertySet, CoXmlPropertySet); }

}  // namespace gdb
