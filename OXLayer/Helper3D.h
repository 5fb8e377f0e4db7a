// What the layers' globe path shares (process-wide), and object cloning.
#pragma once

#include <atlbase.h>

#include <map>
#include <string>

#include "OXLayerPtrs.h"

class Helper3D {
 public:
  typedef std::map<std::wstring, std::wstring> UIDMap;

  // The one instance, made on first use; the library deletes it when it unloads.
  static Helper3D& Instance();
  static void Shutdown();

  IGlobeDisplayPtr GetGlobeDisplay();
  void SetGlobeDisplay(IGlobeDisplayPtr ipGD);
  void AddUID(CComBSTR uid);
  // Whether uid was added; a lookup leaves an empty entry behind.
  bool LookupUID(CComBSTR uid);
  void MB(CComBSTR text);

  UIDMap m_UIDs;
  IGlobeDisplayPtr m_ipGD;
  bool m_AppSingletonFailed;

  static Helper3D* s_Instance;

 private:
  Helper3D();
  ~Helper3D();
  Helper3D(const Helper3D&) = delete;
  Helper3D& operator=(const Helper3D&) = delete;
};

// An independent copy of an object that clones itself; null for null or for
// an object without IClone.
IClonePtr GetClonedPtrFnc(IUnknown* pIn);
