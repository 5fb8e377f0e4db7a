// Stand-alone tables: a table shown in a map without geometry.
#pragma once

#include "cartoimpl.h"
#include "tableview.h"

// Presents a table without geometry to a map through four interfaces that work on the same few
// members. The table is the source, the definition expression narrows what is shown, and the
// selection holds the chosen rows. Set the table first: until then get_Valid answers VARIANT_FALSE
// and searches fail. The definition is passed along at each call, so a changed expression takes
// effect on the next one.
class ATL_NO_VTABLE CoStandaloneTable : public CComObjectRootEx<CComSingleThreadModel>,
                                        public CComCoClass<CoStandaloneTable, &CLSID_StandaloneTable>,
                                        public IStandaloneTable,
                                        public ITableDefinition,
                                        public ITableSelection,
                                        public IDisplayTable {
 public:
  DECLARE_REGISTRY_RESOURCEID(IDR_STANDALONETABLE)
  BEGIN_COM_MAP(CoStandaloneTable)
  COM_INTERFACE_ENTRY(IStandaloneTable)
  COM_INTERFACE_ENTRY(ITableDefinition)
  COM_INTERFACE_ENTRY(ITableSelection)
  COM_INTERFACE_ENTRY(IDisplayTable)
  END_COM_MAP()

  // IStandaloneTable
  STDMETHOD(get_Name)(BSTR* Name) override { return vcarto::CopyOut(m_name, Name); }
  STDMETHOD(put_Name)(BSTR Name) override {
    m_name = vcarto::FromBSTR(Name);
    return S_OK;
  }
  STDMETHOD(get_Table)(ITable** Table) override { return vcarto::CopyOut(m_table.p, Table); }
  STDMETHOD(putref_Table)(ITable* Table) override;
  // Valid means only that a table is set; neither the definition nor the table's data is checked.
  STDMETHOD(get_Valid)(VARIANT_BOOL* Valid) override {
    return vcarto::ValueOut(VARIANT_BOOL(m_table ? VARIANT_TRUE : VARIANT_FALSE), Valid);
  }
  // ITableDefinition
  STDMETHOD(get_DefinitionExpression)(BSTR* Expression) override { return vcarto::CopyOut(m_definition, Expression); }
  STDMETHOD(put_DefinitionExpression)(BSTR Expression) override {
    // Stores the text without parsing it and leaves m_selection as it is.
    m_definition = vcarto::FromBSTR(Expression);
    return S_OK;
  }
  STDMETHOD(get_DefinitionSelectionSet)(ISelectionSet** SelectionSet) override {
    return vcarto::DefinitionSelection(m_table, m_definition, SelectionSet);
  }
  // ITableSelection
  STDMETHOD(get_SelectionSet)(ISelectionSet** SelectionSet) override {
    return vcarto::CopyOut(m_selection.p, SelectionSet);
  }
  STDMETHOD(putref_SelectionSet)(ISelectionSet* SelectionSet) override {
    // Takes the set as given, without comparing it to m_table, so the caller must pass one made on
    // this table. Null clears the selection.
    m_selection = SelectionSet;
    return S_OK;
  }
  STDMETHOD(AddRow)(IRow* Row) override;
  STDMETHOD(SelectRows)(IQueryFilter* Filter, veskSelectionResultEnum Method, VARIANT_BOOL justOne) override;
  STDMETHOD(Clear)() override {
    // Drops the reference instead of emptying the set, so a caller still holding that set keeps
    // its rows.
    m_selection.Release();
    return S_OK;
  }
  // Nothing here is derived from the selection, so there is nothing to refresh and the call just
  // succeeds.
  STDMETHOD(SelectionChanged)() override { return S_OK; }
  // IDisplayTable: the table within the definition expression.
  STDMETHOD(get_DisplayTable)(ITable** Table) override { return vcarto::CopyOut(m_table.p, Table); }
  // The definition comes in here and in SelectDisplayTable; get_DisplayTable hands out m_table
  // itself.
  STDMETHOD(SearchDisplayTable)(IQueryFilter* pQueryFilter, VARIANT_BOOL recycling, ICursor** Cursor) override;
  STDMETHOD(SelectDisplayTable)
  (IQueryFilter* pQueryFilter, veskSelectionType selType, veskSelectionOption selOption, IWorkspace* pSelWorkspace,
   ISelectionSet** SelectionSet) override;
  STDMETHOD(get_DisplaySelectionSet)(ISelectionSet** SelectionSet) override {
    // Takes both selection and definition, so the kept selection need not be rebuilt when the
    // expression changes.
    return vcarto::DisplaySelection(m_table, m_selection, m_definition, SelectionSet);
  }

 private:
  HRESULT NoTable();

  std::wstring m_name, m_definition;
  CComPtr<ITable> m_table;
  // Null stands for no selection made, which is the state at the start and after Clear.
  CComPtr<ISelectionSet> m_selection;
};
