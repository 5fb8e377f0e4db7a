// TableHelper: hands every call of nine table, field, selection and display
// table interfaces to an inner table held in m_ipTable, which the deriving
// class assigns; the deriving class supplies IUnknown. Methods two of the
// interfaces share go to one inner interface for both.
#pragma once

#include "Forwarding.h"

class TableHelper : public ITable,
                    public ITableDefinition,
                    public ITableFields,
                    public ITableSelection,
                    public IFeatureSelection,
                    public IFeatureLayerDefinition,
                    public ILayerFields,
                    public IAttributeTable,
                    public IDisplayTable {
 public:
#define OX_TABLE_HELPER_FORWARD(Target, Name, Params, Args) OX_FORWARD_TO(m_ipTable, Target, Name, Params, Args)
  OX_TABLE_HELPER_HEAD(OX_TABLE_HELPER_FORWARD)
  virtual ~TableHelper() { m_ipTable = nullptr; }
  OX_TABLE_HELPER_BODY(OX_TABLE_HELPER_FORWARD)

 protected:
  TableHelper() {}
  IUnknownPtr m_ipTable;
};
