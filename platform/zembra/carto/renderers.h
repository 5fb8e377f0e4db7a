// Feature renderers, object identifier sets and legends.
#pragma once

#include <map>
#include <set>

#include "cartoimpl.h"

// Decides which symbol each feature is drawn with and describes those choices as legend groups.
// RendererBase implements the COM side once and takes the concrete class as T, whose plain,
// non-virtual hooks supply what differs: preparing a draw, picking a symbol, naming fields,
// listing legend rows and storing settings. One renderer answers with a single symbol, the other
// looks the symbol up by a text built from the feature's fields. Symbols, legend classes and
// exclusion sets are held by reference, so they stay shared with whoever passed them in. Reference
// counts follow ATL's single-thread model and are not interlocked.
class ATL_NO_VTABLE CoFeatureIDSet : public CComObjectRootEx<CComSingleThreadModel>,
                                     public CComCoClass<CoFeatureIDSet, &CLSID_FeatureIDSet>,
                                     public IFeatureIDSet {
 public:
  DECLARE_REGISTRY_RESOURCEID(IDR_FEATUREIDSET)
  BEGIN_COM_MAP(CoFeatureIDSet)
  COM_INTERFACE_ENTRY(IFeatureIDSet)
  END_COM_MAP()

  STDMETHOD(Find)(LONG ID, VARIANT_BOOL* Found) override;
  STDMETHOD(Add)(LONG ID) override;
  STDMETHOD(Remove)(LONG ID) override;
  STDMETHOD(get_Count)(LONG* Count) override;
  STDMETHOD(Next)(LONG* ID) override;
  STDMETHOD(Reset)() override;

 private:
  // A std::set keeps each ID once and in ascending order, so adding an ID twice cannot raise the
  // count.
  std::set<LONG> m_ids;
  // The enumeration state is held in plain values, not in a set iterator, so erasing an element of
  // m_ids cannot leave it dangling.
  bool m_started = false;
  LONG m_last = 0;
};

// The symbol, label and description that a legend class and a simple
// renderer both keep, behind their interfaces' identical accessors.
template <class Itf>
class SymbolLabelImpl : public Itf {
 public:
  // The override keywords bind this template to interfaces that declare these six accessors with
  // exactly these signatures; any other Itf fails to compile.
  STDMETHOD(get_Symbol)(ISymbol** Symbol) override { return vcarto::CopyOut(m_symbol.p, Symbol); }
  // Assigning to the CComPtr adds a reference to the new symbol and releases the old one. The
  // object is not cloned, so later changes the caller makes to it show here too, and null clears
  // it.
  STDMETHOD(putref_Symbol)(ISymbol* Symbol) override {
    m_symbol = Symbol;
    return S_OK;
  }
  STDMETHOD(get_Label)(BSTR* Label) override { return vcarto::CopyOut(m_label, Label); }
  STDMETHOD(put_Label)(BSTR Label) override {
    m_label = vcarto::FromBSTR(Label);
    return S_OK;
  }
  STDMETHOD(get_Description)(BSTR* Description) override { return vcarto::CopyOut(m_description, Description); }
  STDMETHOD(put_Description)(BSTR Description) override {
    m_description = vcarto::FromBSTR(Description);
    return S_OK;
  }

 protected:
  CComPtr<ISymbol> m_symbol;
  std::wstring m_label, m_description;
};

class ATL_NO_VTABLE CoLegendClass : public CComObjectRootEx<CComSingleThreadModel>,
                                    public CComCoClass<CoLegendClass, &CLSID_LegendClass>,
                                    public SymbolLabelImpl<ILegendClass> {
 public:
  DECLARE_REGISTRY_RESOURCEID(IDR_LEGENDCLASS)
  BEGIN_COM_MAP(CoLegendClass)
  COM_INTERFACE_ENTRY(ILegendClass)
  END_COM_MAP()
};

class ATL_NO_VTABLE CoLegendGroup : public CComObjectRootEx<CComSingleThreadModel>,
                                    public CComCoClass<CoLegendGroup, &CLSID_LegendGroup>,
                                    public ILegendGroup {
 public:
  DECLARE_REGISTRY_RESOURCEID(IDR_LEGENDGROUP)
  BEGIN_COM_MAP(CoLegendGroup)
  COM_INTERFACE_ENTRY(ILegendGroup)
  END_COM_MAP()

  STDMETHOD(get_Visible)(VARIANT_BOOL* Visible) override { return vcarto::ValueOut(m_visible, Visible); }
  STDMETHOD(put_Visible)(VARIANT_BOOL Visible) override {
    // Any nonzero input is stored as VARIANT_TRUE, which is -1. A caller passing 1 therefore reads
    // back -1, and comparisons with VARIANT_TRUE hold.
    m_visible = Visible ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  STDMETHOD(get_Editable)(VARIANT_BOOL* Editable) override { return vcarto::ValueOut(m_editable, Editable); }
  STDMETHOD(put_Editable)(VARIANT_BOOL Editable) override {
    m_editable = Editable ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  STDMETHOD(get_Heading)(BSTR* Heading) override { return vcarto::CopyOut(m_heading, Heading); }
  STDMETHOD(put_Heading)(BSTR Heading) override {
    m_heading = vcarto::FromBSTR(Heading);
    return S_OK;
  }
  STDMETHOD(get_ClassCount)(LONG* Count) override { return vcarto::ValueOut(LONG(m_classes.size()), Count); }
  STDMETHOD(get_Class)(LONG index, ILegendClass** Class) override;
  STDMETHOD(AddClass)(ILegendClass* Class) override;
  STDMETHOD(InsertClass)(LONG index, ILegendClass* Class) override;
  STDMETHOD(RemoveClass)(LONG index) override;
  STDMETHOD(ClearClasses)() override;

 private:
  // A new group starts out visible and editable, until a caller says otherwise.
  VARIANT_BOOL m_visible = VARIANT_TRUE;
  VARIANT_BOOL m_editable = VARIANT_TRUE;
  std::wstring m_heading;
  // Each element owns a reference, so a class stays alive while it is in the group even after its
  // creator lets go of it.
  std::vector<CComPtr<ILegendClass>> m_classes;
};

// The drawing loop every renderer shares: features of the cursor, one after
// the other, drawn with the symbol the renderer picks for each; the exclusion
// set and the cancel tracker are honoured after every feature.
template <class T>
class RendererBase : public IFeatureRenderer, public ILegendInfo, public IPersistStream {
 public:
  // IPersistStream: a version, then the class's own settings (symbols as their JSON text).
  STDMETHOD(GetClassID)(CLSID* pClassID) override {
    // The class ID comes from T's CComCoClass base, so for CoSimpleRenderer it is
    // CLSID_SimpleRenderer. Whoever reads a saved stream needs it to create the right object
    // before calling Load.
    if (pClassID == nullptr) return E_POINTER;
    *pClassID = T::GetObjectCLSID();
    return S_OK;
  }
  // S_OK means "changed since the last save" in IPersistStream. No change flag is kept, so the
  // renderer reports itself as changed on every call.
  STDMETHOD(IsDirty)() override { return S_OK; }
  STDMETHOD(Load)(IStream* pStm) override;
  STDMETHOD(Save)(IStream* pStm, BOOL fClearDirty) override;
  STDMETHOD(GetSizeMax)(ULARGE_INTEGER* pcbSize) override;

  STDMETHOD(CanRender)(IFeatureClass* featClass, IDisplay* Display, VARIANT_BOOL* CanRender) override;
  STDMETHOD(PrepareFilter)(IFeatureClass* fc, IQueryFilter* QueryFilter) override;
  STDMETHOD(Draw)
  (IFeatureCursor* Cursor, veskDrawPhase DrawPhase, IDisplay* Display, ITrackCancel* trackCancel) override;
  STDMETHOD(get_SymbolByFeature)(IFeature* Feature, ISymbol** Symbol) override;
  // Only the geography phase is answered with VARIANT_TRUE; for any other phase the answer is
  // VARIANT_FALSE, still with S_OK.
  STDMETHOD(get_RenderPhase)(veskDrawPhase DrawPhase, VARIANT_BOOL* RenderPhase) override {
    return vcarto::ValueOut(VARIANT_BOOL(DrawPhase == veskDPGeography ? VARIANT_TRUE : VARIANT_FALSE), RenderPhase);
  }
  // Keeps a reference to the caller's set, not a snapshot of its IDs, so IDs added to that set
  // afterwards count as well. Passing null removes the exclusion.
  STDMETHOD(putref_ExclusionSet)(IFeatureIDSet* IDs) override {
    m_exclusion = IDs;
    return S_OK;
  }
  // ILegendInfo
  STDMETHOD(get_LegendGroupCount)(LONG* Count) override;
  STDMETHOD(get_LegendGroup)(LONG index, ILegendGroup** Group) override;
  STDMETHOD(get_LegendItem)(ILegendItem** Item) override {
    // There is no single legend item to offer: the call succeeds with a null pointer, so callers
    // must test the pointer and not just the HRESULT. The legend is reached through the groups
    // instead.
    if (Item == nullptr) return E_POINTER;
    *Item = nullptr;
    return S_OK;
  }
  STDMETHOD(get_SymbolsAreGraduated)(VARIANT_BOOL* Graduated) override {
    return vcarto::ValueOut(VARIANT_BOOL(VARIANT_FALSE), Graduated);
  }
  // The getter's answer is fixed at VARIANT_FALSE, so a setter has nothing to store and refuses
  // even that same value.
  STDMETHOD(put_SymbolsAreGraduated)(VARIANT_BOOL) override { return E_NOTIMPL; }

 protected:
  // One legend group: heading and (symbol, label, description) classes.
  struct LegendRow {
    // Shares the renderer's symbol by reference, so building a row copies the texts but not the
    // symbol.
    CComPtr<ISymbol> symbol;
    std::wstring label, description;
  };
  struct Legend {
    std::wstring heading;
    std::vector<LegendRow> rows;
  };
  CComPtr<IFeatureIDSet> m_exclusion;
  // The group last handed out for each heading: a group is made afresh from
  // the renderer's classes, but keeps the visibility its caller gave it.
  std::map<std::wstring, CComPtr<ILegendGroup>> m_legendGroups;
};

class ATL_NO_VTABLE CoSimpleRenderer : public CComObjectRootEx<CComSingleThreadModel>,
                                       public CComCoClass<CoSimpleRenderer, &CLSID_SimpleRenderer>,
                                       public RendererBase<CoSimpleRenderer>,
                                       public SymbolLabelImpl<ISimpleRenderer> {
 public:
  // IFeatureRenderer comes first in the map, and ATL uses the first entry to answer for IUnknown.
  // IPersist is reached by way of IPersistStream, which derives from it.
  DECLARE_REGISTRY_RESOURCEID(IDR_SIMPLERENDERER)
  BEGIN_COM_MAP(CoSimpleRenderer)
  COM_INTERFACE_ENTRY(IFeatureRenderer)
  COM_INTERFACE_ENTRY(ISimpleRenderer)
  COM_INTERFACE_ENTRY(ILegendInfo)
  COM_INTERFACE_ENTRY(IPersistStream)
  COM_INTERFACE_ENTRY2(IPersist, IPersistStream)
  END_COM_MAP()

  // Renderer hooks.
  struct DrawState {};
  // This renderer works nothing out ahead of a draw, so its state is empty; the hook exists so
  // that the base can treat both renderers alike.
  HRESULT Begin(IFeatureCursor*, DrawState*) { return S_OK; }
  // The feature is ignored and all of them get the same symbol. The result is null as long as no
  // symbol has been set.
  CComPtr<ISymbol> SymbolFor(IFeature*, DrawState*) { return m_symbol; }
  // No field is needed, so no feature class is turned down.
  bool Fits(IFeatureClass*) { return true; }
  // Leaves the list as it was passed in, so the caller has to start with an empty one.
  void FieldsUsed(std::vector<std::wstring>*) {}
  std::vector<Legend> Legends();
  HRESULT SaveBody(IStream* s);
  // A stream is read front to back, so this has to take the settings in the order SaveBody wrote
  // them; change the two together.
  HRESULT LoadBody(IStream* s);
};

class ATL_NO_VTABLE CoUniqueValueRenderer : public CComObjectRootEx<CComSingleThreadModel>,
                                            public CComCoClass<CoUniqueValueRenderer, &CLSID_UniqueValueRenderer>,
                                            public RendererBase<CoUniqueValueRenderer>,
                                            public IUniqueValueRenderer {
 public:
  DECLARE_REGISTRY_RESOURCEID(IDR_UNIQUEVALUERENDERER)
  BEGIN_COM_MAP(CoUniqueValueRenderer)
  COM_INTERFACE_ENTRY(IFeatureRenderer)
  COM_INTERFACE_ENTRY(IUniqueValueRenderer)
  COM_INTERFACE_ENTRY(ILegendInfo)
  COM_INTERFACE_ENTRY(IPersistStream)
  COM_INTERFACE_ENTRY2(IPersist, IPersistStream)
  END_COM_MAP()

  STDMETHOD(get_FieldCount)(LONG* Count) override { return vcarto::ValueOut(LONG(m_fields.size()), Count); }
  STDMETHOD(put_FieldCount)(LONG Count) override;
  STDMETHOD(get_Field)(LONG index, BSTR* Field) override;
  STDMETHOD(put_Field)(LONG index, BSTR Field) override;
  STDMETHOD(get_FieldDelimiter)(BSTR* Delimiter) override { return vcarto::CopyOut(m_delimiter, Delimiter); }
  STDMETHOD(put_FieldDelimiter)(BSTR Delimiter) override {
    // Only the joining text changes. Keys already in m_entries are not rewritten, so a value added
    // as "A, B" stays under that text after the delimiter becomes ";".
    m_delimiter = vcarto::FromBSTR(Delimiter);
    return S_OK;
  }
  STDMETHOD(get_DefaultSymbol)(ISymbol** Symbol) override { return vcarto::CopyOut(m_defaultSymbol.p, Symbol); }
  STDMETHOD(putref_DefaultSymbol)(ISymbol* Symbol) override {
    m_defaultSymbol = Symbol;
    return S_OK;
  }
  STDMETHOD(get_DefaultLabel)(BSTR* Label) override { return vcarto::CopyOut(m_defaultLabel, Label); }
  STDMETHOD(put_DefaultLabel)(BSTR Label) override {
    m_defaultLabel = vcarto::FromBSTR(Label);
    return S_OK;
  }
  STDMETHOD(get_UseDefaultSymbol)(VARIANT_BOOL* Use) override { return vcarto::ValueOut(m_useDefault, Use); }
  STDMETHOD(put_UseDefaultSymbol)(VARIANT_BOOL Use) override {
    // Switches the flag alone; the default symbol and its label are kept, so they can be turned
    // off and on again without being set anew.
    m_useDefault = Use ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  STDMETHOD(get_ValueCount)(LONG* Count) override { return vcarto::ValueOut(LONG(m_values.size()), Count); }
  STDMETHOD(get_Value)(LONG index, BSTR* Value) override;
  STDMETHOD(AddValue)(BSTR Value, BSTR Heading, ISymbol* Symbol) override;
  STDMETHOD(RemoveValue)(BSTR Value) override;
  STDMETHOD(RemoveAllValues)() override;
  STDMETHOD(get_Symbol)(BSTR Value, ISymbol** Symbol) override;
  STDMETHOD(put_Symbol)(BSTR Value, ISymbol* Symbol) override;
  STDMETHOD(get_Label)(BSTR Value, BSTR* Label) override;
  STDMETHOD(put_Label)(BSTR Value, BSTR Label) override;
  STDMETHOD(get_Heading)(BSTR Value, BSTR* Heading) override;
  STDMETHOD(put_Heading)(BSTR Value, BSTR Heading) override;
  STDMETHOD(get_Description)(BSTR Value, BSTR* Description) override;
  STDMETHOD(put_Description)(BSTR Value, BSTR Description) override;

  // ATL calls this once the object is fully built, when virtual calls work, which the constructor
  // of an ATL_NO_VTABLE class cannot rely on. A failing HRESULT makes the creation fail.
  HRESULT FinalConstruct();

  // Travels by pointer from Begin to SymbolFor, which keeps field positions that hold for one
  // cursor out of the renderer itself.
  struct DrawState {
    std::vector<LONG> indexes;  // of the renderer's fields in the cursor's fields
    bool resolved = false;
  };
  HRESULT Begin(IFeatureCursor* cursor, DrawState* state);
  CComPtr<ISymbol> SymbolFor(IFeature* f, DrawState* state);
  bool Fits(IFeatureClass* fc);
  // Replaces the whole list with the renderer's fields and does not append to it.
  void FieldsUsed(std::vector<std::wstring>* names) { *names = m_fields; }
  std::vector<Legend> Legends();
  // The value text of a feature: its fields' texts joined by the delimiter.
  std::wstring ValueOf(IFeature* f, const std::vector<LONG>& indexes);
  HRESULT SaveBody(IStream* s);
  HRESULT LoadBody(IStream* s);

 private:
  // What is kept for one value; the value text itself is the key in m_entries and is not repeated
  // here.
  struct Entry {
    std::wstring heading, label, description;
    CComPtr<ISymbol> symbol;
  };
  Entry* Find(BSTR value);
  std::vector<std::wstring> m_fields;
  // With this default, two fields whose texts are A and B give the value text "A, B", and that is
  // the form in which a value must be added to match.
  std::wstring m_delimiter = L", ";
  CComPtr<ISymbol> m_defaultSymbol;
  std::wstring m_defaultLabel = L"<all other values>";
  VARIANT_BOOL m_useDefault = VARIANT_FALSE;
  // Gives the values positions for access by index, which the map, sorted by text, does not. It
  // must list the same values as m_entries, so add and remove in both.
  std::vector<std::wstring> m_values;
  // A std::map leaves its elements in place when others are inserted, so a pointer to an Entry
  // lasts until that entry is erased or the map is cleared.
  std::map<std::wstring, Entry> m_entries;
};
