// The operations a geodesic graphic element hands to its inner platform
// element unchanged: one row each, expanded by OX_GEO_ELEMENT_FORWARD inside
// the element class. A row's line is its handler's line in error reports.
// Row: name, inner interface member, parameters, checks, arguments passed on.
// In(p): a null input is E_INVALIDARG; Out(p): a null output is E_POINTER.
// clang-format off
OX_GEO_ELEMENT_FORWARD(get_FixedAspectRatio, m_ccpiBoundsProperties, (VARIANT_BOOL* pbvarFlag), Out(pbvarFlag), (pbvarFlag))
OX_GEO_ELEMENT_FORWARD(put_FixedAspectRatio, m_ccpiBoundsProperties, (VARIANT_BOOL bvarFlag), None(), (bvarFlag))
OX_GEO_ELEMENT_FORWARD(get_FixedSize, m_ccpiBoundsProperties, (VARIANT_BOOL* pbvarFlag), Out(pbvarFlag), (pbvarFlag))
OX_GEO_ELEMENT_FORWARD(QueryBounds, m_ccpiElement, (IDisplay* piDisplay, IEnvelope* piBounds), (In(piDisplay), In(piBounds)), (piDisplay, piBounds))
OX_GEO_ELEMENT_FORWARD(QueryOutline, m_ccpiElement, (IDisplay* piDisplay, IPolygon* piOutline), (In(piDisplay), In(piOutline)), (piDisplay, piOutline))
OX_GEO_ELEMENT_FORWARD(get_SelectionTracker, m_ccpiElement, (ISelectionTracker** ppiTracker), Out(ppiTracker), (ppiTracker))
OX_GEO_ELEMENT_FORWARD(HitTest, m_ccpiElement, (double dX, double dY, double dTolerance, VARIANT_BOOL* pbvarHit), Out(pbvarHit), (dX, dY, dTolerance, pbvarHit))
OX_GEO_ELEMENT_FORWARD(Draw, m_ccpiElement, (IDisplay* piDisplay, ITrackCancel* piTrackCancel), In(piDisplay), (piDisplay, piTrackCancel))
OX_GEO_ELEMENT_FORWARD(Activate, m_ccpiElement, (IDisplay* piDisplay), In(piDisplay), (piDisplay))
OX_GEO_ELEMENT_FORWARD(Deactivate, m_ccpiElement, (), None(), ())
OX_GEO_ELEMENT_FORWARD(get_Locked, m_ccpiElement, (VARIANT_BOOL* pbvarLocked), Out(pbvarLocked), (pbvarLocked))
OX_GEO_ELEMENT_FORWARD(put_Locked, m_ccpiElement, (VARIANT_BOOL bvarLocked), None(), (bvarLocked))
OX_GEO_ELEMENT_FORWARD(get_Name, m_ccpiElementProperties, (BSTR* pbstrName), Out(pbstrName), (pbstrName))
OX_GEO_ELEMENT_FORWARD(put_Name, m_ccpiElementProperties, (BSTR bstrName), None(), (bstrName))
OX_GEO_ELEMENT_FORWARD(get_Type, m_ccpiElementProperties, (BSTR* pbstrName), Out(pbstrName), (pbstrName))
OX_GEO_ELEMENT_FORWARD(put_Type, m_ccpiElementProperties, (BSTR bstrName), None(), (bstrName))
OX_GEO_ELEMENT_FORWARD(get_AutoTransform, m_ccpiElementProperties, (VARIANT_BOOL* pbvarAutoTransform), Out(pbvarAutoTransform), (pbvarAutoTransform))
OX_GEO_ELEMENT_FORWARD(put_AutoTransform, m_ccpiElementProperties, (VARIANT_BOOL bvarAutoTransform), None(), (bvarAutoTransform))
OX_GEO_ELEMENT_FORWARD(get_CustomProperty, m_ccpiElementProperties, (VARIANT* pvarCustomProperty), Out(pvarCustomProperty), (pvarCustomProperty))
OX_GEO_ELEMENT_FORWARD(put_CustomProperty, m_ccpiElementProperties, (VARIANT varCustomProperty), None(), (varCustomProperty))
OX_GEO_ELEMENT_FORWARD(CanRotate, m_ccpiElementProperties2, (VARIANT_BOOL* pbvarCanRotate), Out(pbvarCanRotate), (pbvarCanRotate))
OX_GEO_ELEMENT_FORWARD(get_ReferenceScale, m_ccpiElementProperties2, (double* pdReferenceScale), Out(pdReferenceScale), (pdReferenceScale))
OX_GEO_ELEMENT_FORWARD(put_ReferenceScale, m_ccpiElementProperties2, (double dReferenceScale), None(), (dReferenceScale))
OX_GEO_ELEMENT_FORWARD(Applies, m_ccpiPropertySupport, (IUnknown* piUnk, VARIANT_BOOL* pbvarApplies), (In(piUnk), Out(pbvarApplies)), (piUnk, pbvarApplies))
OX_GEO_ELEMENT_FORWARD(CanApply, m_ccpiPropertySupport, (IUnknown* piUnk, VARIANT_BOOL* pbvarCanApply), (In(piUnk), Out(pbvarCanApply)), (piUnk, pbvarCanApply))
OX_GEO_ELEMENT_FORWARD(get_Current, m_ccpiPropertySupport, (IUnknown* piUnk, IUnknown** ppiCurrentObject), (In(piUnk), Out(ppiCurrentObject)), (piUnk, ppiCurrentObject))
OX_GEO_ELEMENT_FORWARD(Apply, m_ccpiPropertySupport, (IUnknown* piNewObject, IUnknown** ppiOldObject), (In(piNewObject), Out(ppiOldObject)), (piNewObject, ppiOldObject))
// clang-format on
