// Best map: the RPF layers show one catalog scale at a time, the one that
// suits the map scale and has a frame in view. A layer derives from BestMap
// beside OXDatasets; each layer object keeps its own scales and state.
#pragma once

#include <atlbase.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "OXLayerPtrs.h"

class OXDatasets;

class BestMap {
 public:
  BestMap();

  // The catalog's scales, ascending and without repeats: from the companion
  // table that OXDatasets::Initialize read, else from the catalog itself.
  // Run after datasets.Initialize(pTable). Raises _com_error.
  void BuildScales(OXDatasets& datasets, ITable* pTable);
  // Appends the "SCALE" values of pTable, sorted; a table without the field adds nothing.
  void SizeUpScales(OXDatasets& datasets, ITable* pTable, std::vector<int32_t>& vScales);

  // The display's map scale and visible extent; a display without a
  // transformation raises E_POINTER.
  HRESULT GetCurrentScaleAndDisplay(IDisplay* pDisplay, double* d, IEnvelope** ppEnv);
  // Both present and equal in all four coordinates.
  static bool CompareEnvelope(IEnvelope* p1, IEnvelope* p2);

  // "SCALE = n" for the scale at theNewInsertPoint, or at the one before it
  // when theNewInsertPoint is se (callers pass the end, m_Scales.size()).
  CComBSTR CheatDefEx(size_t se, size_t theNewInsertPoint) const;
  static CComBSTR ScaleClause(int32_t nScale);

  // Where a search for dMapScale starts: the first scale above the key (the
  // map scale less one, or 1 for a map scale of exactly 1); the end when none.
  size_t InsertPoint(double dMapScale, double* pdKey = nullptr) const;
  // The first scale above dKey, or the end.
  size_t UpperBound(double dKey) const;
  // The search order from start: down to the smallest scale, then from start
  // up to the largest. hasFrame is asked in that order until it answers true;
  // the position that did, or the end.
  size_t Walk(size_t start, const std::function<bool(int32_t nScale)>& hasFrame) const;
  // The walk over pClass: pFilter (its geometry the extent) gets each scale's
  // clause as where clause; the clause of the first scale with a feature, or
  // an empty text. Raises E_POINTER for a missing class or filter.
  CComBSTR Search(size_t start, IFeatureClass* pClass, ISpatialFilter* pFilter);

  // One best-map draw: the map scale and extent of pDisplay, the search over
  // pClass unless bSkipSameExtent and the extent is the kept one, then the
  // kept state. pFilter null: a new spatial filter. *pbSearched tells whether
  // the search ran. Answers the chosen clause, or an empty text.
  CComBSTR Choose(IDisplay* pDisplay, IFeatureClass* pClass, ISpatialFilter* pFilter, bool bSkipSameExtent,
                  bool* pbSearched = nullptr);
  // The clause a globe display starts with (the scale above 97724160, or the
  // largest); empty without a globe display or scales.
  CComBSTR GlobeStartClause(bool bHasLayer);

  // Drops the kept extent, so the next draw searches again.
  void ForgetExtent() { m_ipCurrentExtent = nullptr; }

  std::vector<int32_t> m_Scales;
  double m_dCurrentScale;
  size_t m_iterTheInsertPoint;
  IEnvelopePtr m_ipCurrentExtent;
};
