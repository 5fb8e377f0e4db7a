// Table-driven dispatch and connection points, on objects built in the test.
#include <atlcom.h>
#include <comdef.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

// Checks late-bound calls and event connections against a small calculator object built in the
// test. A call goes from the helper Call through Invoke and the dispatch table to a CCalc method,
// and results or errors come back as a VARIANT or EXCEPINFO. In the other direction put_Name fires
// an event that reaches the connected Sink objects through their own Invoke. Reference counts in
// Sink and the global object count show whether the references taken on the way are given back.
// The last test covers the comdef smart pointers on the same object.
OX_DEFINE_IID(ICalc, "5b0e36c4-3f0d-4d47-9a51-0d3b7a1c6e21");
struct ICalc : public IDispatch {
  STDMETHOD(Add)(LONG a, LONG b, LONG* pSum) PURE;
  STDMETHOD(get_Name)(BSTR* pName) PURE;
  STDMETHOD(put_Name)(BSTR name) PURE;
  STDMETHOD(Describe)(double factor, VARIANT extra, BSTR* pText) PURE;
  STDMETHOD(Fail)() PURE;
  STDMETHOD(get_Ready)(VARIANT_BOOL* pReady) PURE;
  STDMETHOD(Keep)(IUnknown* pUnk) PURE;
};
// Ties DISPIDs and names to members of ICalc, so that Invoke and GetIDsOfNames work without type
// information. Name uses DISPID 2 for reading and writing, and the flags of the call decide
// between them. A VARIANT_BOOL is a plain short in C++, so Ready has the bool entry to come back
// as VT_BOOL.
BEGIN_OX_DISPATCH_TABLE(ICalc)
OX_DISP_METHOD(1, L"Add", &ICalc::Add)
OX_DISP_PROPGET(2, L"Name", &ICalc::get_Name)
OX_DISP_PROPPUT(2, L"Name", &ICalc::put_Name)
OX_DISP_METHOD(3, L"Describe", &ICalc::Describe)
OX_DISP_METHOD(4, L"Fail", &ICalc::Fail)
OX_DISP_PROPGET_BOOL(5, L"Ready", &ICalc::get_Ready)
OX_DISP_METHOD(6, L"Keep", &ICalc::Keep)
END_OX_DISPATCH_TABLE()

// The outgoing dispatch interface: OnChanged(text) is DISPID 1.
OX_DEFINE_IID(DCalcEvents, "9d3c2a7e-81f4-4b6a-a0c9-2f5e6d7c8b90");
// Adds no methods: a listener hears events through IDispatch::Invoke alone, so a pointer to this
// interface can be used as an IDispatch pointer.
struct DCalcEvents : public IDispatch {};
OX_DEFINE_CLSID(Calc, "e1a7c5b3-0f2d-4e68-9b1a-3c5d7e9f1a2b");

namespace {
// Counts the living CCalc objects. It must be back at 0 once a test has released its pointers; a
// higher count means a reference leaked.
int g_calcObjects = 0;

// The connection point together with its firing code. T must be the class that derives from it,
// since the static_cast to T supplies Lock and Unlock.
template <class T>
class CProxyCalcEvents : public IConnectionPointImpl<T, &__uuidof(DCalcEvents)> {
 public:
  // Calls the listeners one after another on the calling thread. What they return is ignored, so
  // one failing listener neither stops the rest nor fails the caller.
  HRESULT Fire_OnChanged(BSTR text) {
    T* pT = static_cast<T*>(this);
    for (int i = 0; i < this->m_vec.GetSize(); ++i) {
      pT->Lock();
      // The counted pointer keeps the listener alive after Unlock. The call itself runs outside
      // the lock, so a listener can connect or disconnect while it is being told.
      CComPtr<IUnknown> sp = this->m_vec.GetAt(i);
      pT->Unlock();
      // Slots freed by Unadvise are null and are skipped. The cast holds because Advise stores the
      // pointer it got by querying the listener for DCalcEvents.
      if (IDispatch* d = reinterpret_cast<IDispatch*>(sp.p)) {
        // The variant holds its own copy of the text and frees it after the call; a listener that
        // wants to keep the text has to copy it.
        CComVariant arg(text);
        DISPPARAMS params = {&arg, nullptr, 1, 0};
        d->Invoke(1, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr);
      }
    }
    return S_OK;
  }
};

// The object under test. Its map lists the container but not IConnectionPoint, because the point
// has an identity of its own and is reached through FindConnectionPoint.
class ATL_NO_VTABLE CCalc : public CComObjectRootEx<CComSingleThreadModel>,
                            public CComCoClass<CCalc, &CLSID_Calc>,
                            public IDispatchImpl<ICalc>,
                            public IConnectionPointContainerImpl<CCalc>,
                            public CProxyCalcEvents<CCalc> {
 public:
  CCalc() { ++g_calcObjects; }
  ~CCalc() { --g_calcObjects; }
  BEGIN_COM_MAP(CCalc)
  COM_INTERFACE_ENTRY(ICalc)
  COM_INTERFACE_ENTRY(IDispatch)
  COM_INTERFACE_ENTRY(IConnectionPointContainer)
  END_COM_MAP()
  BEGIN_CONNECTION_POINT_MAP(CCalc)
  CONNECTION_POINT_ENTRY(__uuidof(DCalcEvents))
  END_CONNECTION_POINT_MAP()

  STDMETHOD(Add)(LONG a, LONG b, LONG* pSum) override {
    if (pSum == nullptr) return E_POINTER;
    *pSum = a + b;
    return S_OK;
  }
  // The caller gets a copy of the name and has to free it.
  STDMETHOD(get_Name)(BSTR* pName) override { return m_name.CopyTo(pName); }
  STDMETHOD(put_Name)(BSTR name) override {
    // Stored before the event goes out, so a listener that asks for Name during the event reads
    // the new value.
    m_name = name;
    Fire_OnChanged(name);
    return S_OK;
  }
  STDMETHOD(Describe)(double factor, VARIANT extra, BSTR* pText) override {
    // ChangeType works in place, so it is done on a copy and the caller's variant stays as it was.
    CComVariant e(extra);
    if (FAILED(e.ChangeType(VT_BSTR))) return E_INVALIDARG;
    // The factor is multiplied by ten and cut to an integer: 1.5 with extra 7 gives "15:7".
    std::wstring t = std::to_wstring(int(factor * 10)) + L":" + e.bstrVal;
    *pText = SysAllocString(t.c_str());
    return S_OK;
  }
  // Error stores the text as the thread's error information and returns the given code; Invoke
  // later turns the two into an EXCEPINFO.
  STDMETHOD(Fail)() override { return Error(L"calc failed", __uuidof(ICalc), E_INVALIDARG); }
  STDMETHOD(get_Ready)(VARIANT_BOOL* pReady) override {
    *pReady = VARIANT_TRUE;
    return S_OK;
  }
  STDMETHOD(Keep)(IUnknown* pUnk) override {
    // The assignment takes a reference to the new object and releases the one held before, so
    // passing null just lets go.
    m_kept = pUnk;
    return S_OK;
  }

  CComBSTR m_name;
  CComPtr<IUnknown> m_kept;
};

// A sink that answers the event interface (or not) and records what it hears.
class Sink : public IDispatch {
 public:
  explicit Sink(bool answers) : m_answers(answers) {}
  STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override {
    // With m_answers false the event interface is denied, which makes Advise fail for this sink.
    if (riid == IID_IUnknown || riid == IID_IDispatch || (m_answers && riid == __uuidof(DCalcEvents))) {
      *ppv = static_cast<IDispatch*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHOD_(ULONG, AddRef)() override { return ULONG(++refs); }
  // Counts without deleting, because sinks live on the stack of the test. The count starts at 1
  // for the test itself, so a count of 1 means nobody else holds the sink.
  STDMETHOD_(ULONG, Release)() override { return ULONG(--refs); }
  STDMETHOD(GetTypeInfoCount)(UINT* p) override {
    *p = 0;
    return S_OK;
  }
  STDMETHOD(GetTypeInfo)(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  STDMETHOD(GetIDsOfNames)(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  STDMETHOD(Invoke)(DISPID id, REFIID, LCID, WORD, DISPPARAMS* p, VARIANT*, EXCEPINFO*, UINT*) override {
    if (id == 1 && p->cArgs == 1 && p->rgvarg[0].vt == VT_BSTR) heard.push_back(p->rgvarg[0].bstrVal);
    return S_OK;
  }
  int refs = 1;
  bool m_answers;
  std::vector<std::wstring> heard;
};

CComPtr<ICalc> NewCalc() {
  // CreateInstance returns the object with a count of 0. The CComPtr takes the first reference, so
  // a plain Release here would be one too many.
  CComObject<CCalc>* p = nullptr;
  EXPECT_EQ(CComObject<CCalc>::CreateInstance(&p), S_OK);
  return CComPtr<ICalc>(p);
}

// Calls Invoke with the arguments given in reading order and reverses them as DISPPARAMS requires.
// The copies in rev are bare VARIANTS that free nothing, so argsInOrder has to live until Invoke
// returns.
HRESULT Call(IDispatch* d, DISPID id, WORD flags, std::vector<CComVariant> argsInOrder, VARIANT* result,
             UINT* argErr = nullptr, EXCEPINFO* ei = nullptr) {
  std::vector<VARIANT> rev(argsInOrder.rbegin(), argsInOrder.rend());  // shallow: the originals own
  DISPPARAMS p = {rev.data(), nullptr, UINT(rev.size()), 0};
  DISPID named = DISPID_PROPERTYPUT;
  // Automation requires the new value of a property put to be a named argument with
  // DISPID_PROPERTYPUT; without it the call does not count as a proper put.
  if (flags == DISPATCH_PROPERTYPUT) {
    p.rgdispidNamedArgs = &named;
    p.cNamedArgs = 1;
  }
  return d->Invoke(id, IID_NULL, 0x0409, flags, &p, result, ei, argErr);
}

TEST(Dispatch, NamesResolveWithoutRegardToCase) {
  CComPtr<ICalc> calc = NewCalc();
  DISPID id = 0;
  LPOLESTR name = const_cast<LPOLESTR>(L"dEsCrIbE");
  ASSERT_EQ(calc->GetIDsOfNames(IID_NULL, &name, 1, 0, &id), S_OK);
  EXPECT_EQ(id, 3);
  LPOLESTR unknown = const_cast<LPOLESTR>(L"Multiply");
  EXPECT_EQ(calc->GetIDsOfNames(IID_NULL, &unknown, 1, 0, &id), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(id, DISPID_UNKNOWN);
  LPOLESTR two[] = {const_cast<LPOLESTR>(L"Add"), const_cast<LPOLESTR>(L"a")};
  DISPID ids[2];
  // The names after the first stand for parameters. The table holds no parameter names, so the
  // second stays unknown while the first still gets its DISPID.
  EXPECT_EQ(calc->GetIDsOfNames(IID_NULL, two, 2, 0, ids), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(ids[0], 1);
  EXPECT_EQ(ids[1], DISPID_UNKNOWN);
  UINT n = 9;
  EXPECT_EQ(calc->GetTypeInfoCount(&n), S_OK);
  EXPECT_EQ(n, 0u);
}

TEST(Dispatch, InvokeByDispidConvertsArguments) {
  CComPtr<ICalc> calc = NewCalc();
  CComVariant r;
  // Arguments travel in reverse order; texts convert to numbers.
  ASSERT_EQ(Call(calc, 1, DISPATCH_METHOD, {CComVariant(L"40"), CComVariant(2)}, &r), S_OK);
  // The trailing pSum is not passed as an argument; its value becomes the result, 40 + 2 = 42.
  EXPECT_EQ(r.vt, VT_I4);
  EXPECT_EQ(r.lVal, 42);
  // Script callers that cannot tell a method from a property pass both flags, so the pair must
  // find the method.
  ASSERT_EQ(Call(calc, 3, DISPATCH_METHOD | DISPATCH_PROPERTYGET, {CComVariant(1.5), CComVariant(7)}, &r), S_OK);
  EXPECT_EQ(r.vt, VT_BSTR);
  EXPECT_STREQ(r.bstrVal, L"15:7");
  ASSERT_EQ(Call(calc, 2, DISPATCH_PROPERTYPUT, {CComVariant(L"abacus")}, nullptr), S_OK);
  ASSERT_EQ(Call(calc, 2, DISPATCH_PROPERTYGET, {}, &r), S_OK);
  EXPECT_STREQ(r.bstrVal, L"abacus");
  ASSERT_EQ(Call(calc, 5, DISPATCH_PROPERTYGET, {}, &r), S_OK);
  EXPECT_EQ(r.vt, VT_BOOL);
  EXPECT_EQ(r.boolVal, VARIANT_TRUE);
  // An object argument is queried for its interface; the caller's reference stays.
  Sink s(true);
  ASSERT_EQ(Call(calc, 6, DISPATCH_METHOD, {CComVariant(static_cast<IDispatch*>(&s))}, nullptr), S_OK);
  // The count starts at 1 for the test and m_kept adds the second; the references of the temporary
  // variants are gone when the statement above ends.
  EXPECT_EQ(s.refs, 2);  // one for the object, one for the variant (released with it)
  // An empty variant arrives as a null interface pointer, which makes Keep release the sink.
  ASSERT_EQ(Call(calc, 6, DISPATCH_METHOD, {CComVariant()}, nullptr), S_OK);
  EXPECT_EQ(s.refs, 1);
}

TEST(Dispatch, BadCallsAreRefused) {
  CComPtr<ICalc> calc = NewCalc();
  CComVariant r;
  struct Case {
    const char* what;
    DISPID id;
    WORD flags;
    std::vector<CComVariant> args;
    HRESULT hr;
  };
  // Four arguments are too many even with pSum counted in. DISPID 1 exists but has no put entry,
  // so the put reports a missing member. 1e12 is a number, but it does not fit the 32 bits of a
  // LONG, hence overflow rather than a type mismatch.
  const std::vector<Case> cases = {
      {"too few", 1, DISPATCH_METHOD, {CComVariant(1)}, DISP_E_BADPARAMCOUNT},
      {"too many",
       1,
       DISPATCH_METHOD,
       {CComVariant(1), CComVariant(2), CComVariant(3), CComVariant(4)},
       DISP_E_BADPARAMCOUNT},
      {"no such member", 99, DISPATCH_METHOD, {}, DISP_E_MEMBERNOTFOUND},
      {"method called as a put", 1, DISPATCH_PROPERTYPUT, {CComVariant(1)}, DISP_E_MEMBERNOTFOUND},
      {"text that is no number", 1, DISPATCH_METHOD, {CComVariant(1), CComVariant(L"many")}, DISP_E_TYPEMISMATCH},
      {"too large", 1, DISPATCH_METHOD, {CComVariant(1e12), CComVariant(1)}, DISP_E_OVERFLOW},
  };
  for (const Case& c : cases) {
    UINT argErr = 77;
    EXPECT_EQ(Call(calc, c.id, c.flags, c.args, &r, &argErr), c.hr) << c.what;
  }
  // The index of the bad argument is its place in rgvarg (reverse order).
  UINT argErr = 77;
  EXPECT_EQ(Call(calc, 1, DISPATCH_METHOD, {CComVariant(L"x"), CComVariant(1)}, &r, &argErr), DISP_E_TYPEMISMATCH);
  // Reversed, rgvarg[0] is the 1 and rgvarg[1] is the "x", so the bad argument has index 1.
  EXPECT_EQ(argErr, 1u);
  CComVariant named(1);
  DISPID someName = 5;
  // One argument that is also named, with a DISPID other than DISPID_PROPERTYPUT, which is
  // refused.
  DISPPARAMS p = {&named, &someName, 1, 1};
  EXPECT_EQ(calc->Invoke(4, IID_NULL, 0, DISPATCH_METHOD, &p, nullptr, nullptr, nullptr), DISP_E_NONAMEDARGS);
  // The interface id is reserved and must be IID_NULL; this is reported ahead of the named
  // argument that p still carries.
  EXPECT_EQ(calc->Invoke(1, IID_ICalc, 0, DISPATCH_METHOD, &p, nullptr, nullptr, nullptr), DISP_E_UNKNOWNINTERFACE);
}

TEST(Dispatch, FailureArrivesAsException) {
  CComPtr<ICalc> calc = NewCalc();
  // Zeroed so that string fields the call leaves alone are null, which SysFreeString accepts.
  EXCEPINFO ei{};
  CComVariant r;
  ASSERT_EQ(Call(calc, 4, DISPATCH_METHOD, {}, &r, nullptr, &ei), DISP_E_EXCEPTION);
  EXPECT_EQ(ei.scode, E_INVALIDARG);
  EXPECT_STREQ(ei.bstrDescription, L"calc failed");
  SysFreeString(ei.bstrSource);
  SysFreeString(ei.bstrDescription);
  SysFreeString(ei.bstrHelpFile);
  EXPECT_EQ(Call(calc, 4, DISPATCH_METHOD, {}, &r), E_INVALIDARG);  // no EXCEPINFO: the result itself
}

TEST(ConnectionPoints, AdviseFireUnadviseAndEnumerate) {
  // Declared outside the block so that the sinks outlive the calculator, which still holds b when
  // it is destroyed.
  Sink a(true), b(true), deaf(false);
  {
    CComPtr<ICalc> calc = NewCalc();
    CComQIPtr<IConnectionPointContainer> cpc(calc);
    ASSERT_TRUE(cpc);
    CComPtr<IConnectionPoint> cp;
    EXPECT_EQ(cpc->FindConnectionPoint(IID_IStream, &cp), CONNECT_E_NOCONNECTION);
    EXPECT_EQ(cp, nullptr);
    ASSERT_EQ(cpc->FindConnectionPoint(__uuidof(DCalcEvents), &cp), S_OK);
    IID iid;
    cp->GetConnectionInterface(&iid);
    EXPECT_EQ(iid, __uuidof(DCalcEvents));

    // The point is an object of its own.
    CComPtr<IUnknown> cpUnk, calcUnk;
    cp->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&cpUnk));
    calc->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&calcUnk));
    EXPECT_NE(cpUnk, calcUnk);
    CComPtr<ICalc> notThere;
    EXPECT_EQ(cp->QueryInterface(__uuidof(ICalc), reinterpret_cast<void**>(&notThere)), E_NOINTERFACE);
    CComPtr<IConnectionPointContainer> back;
    ASSERT_EQ(cp->GetConnectionPointContainer(&back), S_OK);
    EXPECT_TRUE(back.IsEqualObject(calc));

    // c3 starts at 7 to show that a refused Advise sets the cookie to 0.
    DWORD c1 = 0, c2 = 0, c3 = 7;
    EXPECT_EQ(cp->Advise(&deaf, &c3), CONNECT_E_CANNOTCONNECT);
    EXPECT_EQ(c3, 0u);
    EXPECT_EQ(cp->Advise(nullptr, &c3), E_POINTER);
    ASSERT_EQ(cp->Advise(&a, &c1), S_OK);
    ASSERT_EQ(cp->Advise(&b, &c2), S_OK);
    EXPECT_NE(c1, c2);
    EXPECT_EQ(a.refs, 2);

    calc->put_Name(CComBSTR(L"first"));
    EXPECT_EQ(a.heard, std::vector<std::wstring>{L"first"});
    EXPECT_EQ(b.heard, std::vector<std::wstring>{L"first"});

    CComPtr<IEnumConnections> en;
    ASSERT_EQ(cp->EnumConnections(&en), S_OK);
    CONNECTDATA cd[3];
    ULONG got = 0;
    // Asking for three when two are connected fills two entries and returns S_FALSE, so got and
    // not the result code tells how many are valid.
    EXPECT_EQ(en->Next(3, cd, &got), S_FALSE);
    ASSERT_EQ(got, 2u);
    EXPECT_EQ(cd[0].dwCookie, c1);
    EXPECT_EQ(cd[1].dwCookie, c2);
    // The enumerator hands out a reference with every entry. They and the enumerator have to go
    // before the counts below can be right.
    for (ULONG i = 0; i < got; ++i) cd[i].pUnk->Release();
    en.Release();

    ASSERT_EQ(cp->Unadvise(c1), S_OK);
    EXPECT_EQ(cp->Unadvise(c1), CONNECT_E_NOCONNECTION);
    EXPECT_EQ(cp->Unadvise(12345), CONNECT_E_NOCONNECTION);
    EXPECT_EQ(a.refs, 1);
    calc->put_Name(CComBSTR(L"second"));
    EXPECT_EQ(a.heard.size(), 1u);
    EXPECT_EQ(b.heard.back(), L"second");

    CComPtr<IEnumConnectionPoints> points;
    ASSERT_EQ(cpc->EnumConnectionPoints(&points), S_OK);
    CComPtr<IConnectionPoint> first;
    ASSERT_EQ(points->Next(1, &first, nullptr), S_OK);
    EXPECT_EQ(first, cp);
    CComPtr<IEnumConnectionPoints> clone;
    // The clone starts at the position of the original, already past the single point, so its Next
    // finds nothing.
    ASSERT_EQ(points->Clone(&clone), S_OK);
    IConnectionPoint* none = nullptr;
    EXPECT_EQ(clone->Next(1, &none, nullptr), S_FALSE);
    EXPECT_EQ(points->Reset(), S_OK);
    EXPECT_EQ(points->Skip(2), S_FALSE);
  }
  // Releasing the object releases the sinks still advised.
  EXPECT_EQ(g_calcObjects, 0);
  EXPECT_EQ(b.refs, 1);
}

TEST(ConnectionPoints, AtlAdviseAndUnadvise) {
  Sink s(true);
  CComPtr<ICalc> calc = NewCalc();
  DWORD cookie = 0;
  ASSERT_EQ(AtlAdvise(calc, &s, __uuidof(DCalcEvents), &cookie), S_OK);
  calc->put_Name(CComBSTR(L"heard"));
  EXPECT_EQ(s.heard, std::vector<std::wstring>{L"heard"});
  // This fails before any connection is made and leaves cookie alone, so it still names the first
  // connection for the AtlUnadvise below.
  EXPECT_EQ(AtlAdvise(calc, &s, IID_IStream, &cookie), CONNECT_E_NOCONNECTION);
  EXPECT_EQ(AtlUnadvise(calc, __uuidof(DCalcEvents), cookie), S_OK);
  EXPECT_EQ(AtlUnadvise(calc, __uuidof(DCalcEvents), cookie), CONNECT_E_NOCONNECTION);
  EXPECT_EQ(s.refs, 1);
  Sink notAContainer(true);
  EXPECT_EQ(AtlAdvise(&notAContainer, &s, __uuidof(DCalcEvents), &cookie), E_NOINTERFACE);
}

TEST(ComdefPointers, QueryOnAssignmentAndRaiseOnNull) {
  _COM_SMARTPTR_TYPEDEF(ICalc, __uuidof(ICalc));
  CComPtr<ICalc> calc = NewCalc();
  IDispatchPtr disp(calc.p);  // queried
  ASSERT_TRUE(disp);
  ICalcPtr again;
  again = disp;  // queried back
  EXPECT_TRUE(again == calc.p);
  IConnectionPointContainerPtr cpc = again;
  EXPECT_TRUE(cpc);
  IStreamPtr none = again;  // not supported: null, no exception
  EXPECT_FALSE(none);
  EXPECT_EQ(__uuidof(again), __uuidof(ICalc));
  try {
    // The arrow on a null smart pointer throws before Commit is reached.
    none->Commit(0);
    FAIL() << "no exception";
  } catch (const _com_error& e) {
    EXPECT_EQ(e.Error(), E_POINTER);
    EXPECT_STREQ(e.ErrorMessage(), L"Invalid pointer");
  }
  LONG sum = 0;
  again->Add(2, 3, &sum);
  EXPECT_EQ(sum, 5);
  _variant_t v(static_cast<IDispatch*>(disp));
  ICalcPtr fromVariant(v);
  EXPECT_TRUE(fromVariant);
}
}  // namespace
