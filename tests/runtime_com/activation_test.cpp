// Creating classes of the test server by class identifier and ProgID,
// aggregation, unloading, the errors of activation, and calls into another
// thread's apartment.
#include <atlbase.h>
#include <gtest/gtest.h>
#include <objidl.h>
#include <oxrt/apartment.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "oxtest.h"
#include "scratch.h"
#include "testserver.h"

namespace {

// Each case registers and loads the test server and leaves it unloaded.
class Activation : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(S_OK, ox::test::RegisterServer("oxrt_testserver")); }
  void TearDown() override {
    EXPECT_TRUE(ox::test::UnloadTestServer(1)) << "an object or factory of the test server is still held";
  }
};

TEST_F(Activation, CreatesByClassIdAndProgId) {
  CComPtr<ITestWidget> byClsid;
  ASSERT_EQ(S_OK, CoCreateInstance(CLSID_TestWidget, nullptr, CLSCTX_INPROC_SERVER, IID_ITestWidget,
                                   reinterpret_cast<void**>(&byClsid)));
  ASSERT_EQ(S_OK, byClsid->put_Value(7));

  CLSID clsid;
  ASSERT_EQ(S_OK, CLSIDFromProgID(L"OxrtTest.Widget.1", &clsid));
  EXPECT_EQ(CLSID_TestWidget, clsid);
  ASSERT_EQ(S_OK, CLSIDFromProgID(L"oxrttest.widget", &clsid));  // the version-independent one, any case
  EXPECT_EQ(CLSID_TestWidget, clsid);

  CComPtr<ITestWidget> byProgId;
  ASSERT_EQ(S_OK, CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_ITestWidget, reinterpret_cast<void**>(&byProgId)));
  LONG v = -1;
  ASSERT_EQ(S_OK, byProgId->get_Value(&v));
  EXPECT_EQ(0, v);  // a separate object
  EXPECT_NE(static_cast<ITestWidget*>(byClsid), static_cast<ITestWidget*>(byProgId));

  LPOLESTR progId = nullptr;
  ASSERT_EQ(S_OK, ProgIDFromCLSID(CLSID_TestSource, &progId));
  EXPECT_STREQ(L"OxrtTest.Source.1", progId);
  CoTaskMemFree(progId);
}

TEST_F(Activation, ClassFactoryIsCachedByTheServer) {
  CComPtr<IClassFactory> a, b;
  ASSERT_EQ(S_OK, CoGetClassObject(CLSID_TestWidget, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                                   reinterpret_cast<void**>(&a)));
  ASSERT_EQ(S_OK, CoGetClassObject(CLSID_TestWidget, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                                   reinterpret_cast<void**>(&b)));
  EXPECT_EQ(static_cast<IClassFactory*>(a), static_cast<IClassFactory*>(b));
  CComPtr<IUnknown> unk;
  EXPECT_EQ(S_OK, a->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&unk)));
}

// An outer object that aggregates the widget and forwards ITestWidget to it.
class Outer : public IUnknown {
 public:
  STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown) {
      *ppv = static_cast<IUnknown*>(this);
      AddRef();
      return S_OK;
    }
    if (riid == IID_ITestWidget && inner) return inner->QueryInterface(riid, ppv);
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHOD_(ULONG, AddRef)() override { return ++refs; }
  STDMETHOD_(ULONG, Release)() override { return --refs; }  // lives on the stack
  std::atomic<ULONG> refs{1};
  IUnknown* inner = nullptr;
};

TEST_F(Activation, AggregatedWidgetSharesTheOuterIdentity) {
  Outer outer;
  ASSERT_EQ(S_OK, CoCreateInstance(CLSID_TestWidget, &outer, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                   reinterpret_cast<void**>(&outer.inner)));
  ITestWidget* widget = nullptr;
  ASSERT_EQ(S_OK, outer.QueryInterface(IID_ITestWidget, reinterpret_cast<void**>(&widget)));
  EXPECT_EQ(2u, outer.refs.load());  // the widget's interface counts on the outer object

  IUnknown* identity = nullptr;
  ASSERT_EQ(S_OK, widget->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)));
  EXPECT_EQ(static_cast<IUnknown*>(&outer), identity);
  identity->Release();
  widget->Release();
  EXPECT_EQ(1u, outer.refs.load());
  EXPECT_EQ(0u, outer.inner->Release());
}

TEST_F(Activation, AggregationErrors) {
  Outer outer;
  void* p = reinterpret_cast<void*>(1);
  // An aggregate must ask for IUnknown.
  EXPECT_EQ(CLASS_E_NOAGGREGATION,
            CoCreateInstance(CLSID_TestWidget, &outer, CLSCTX_INPROC_SERVER, IID_ITestWidget, &p));
  EXPECT_EQ(nullptr, p);
  // The source does not allow aggregation.
  EXPECT_EQ(CLASS_E_NOAGGREGATION, CoCreateInstance(CLSID_TestSource, &outer, CLSCTX_INPROC_SERVER, IID_IUnknown, &p));
  EXPECT_EQ(1u, outer.refs.load());
}

TEST_F(Activation, ServerUnloadsOnlyWhenEveryObjectIsGone) {
  HMODULE module = GetModuleHandleW(L"oxrt_testserver.so");
  ASSERT_NE(nullptr, module);
  auto canUnload = reinterpret_cast<HRESULT (*)()>(GetProcAddress(module, "DllCanUnloadNow"));
  ASSERT_NE(nullptr, canUnload);
  ASSERT_EQ(S_OK, canUnload());

  CComPtr<ITestWidget> widget;
  ASSERT_EQ(S_OK, CoCreateInstance(CLSID_TestWidget, nullptr, CLSCTX_INPROC_SERVER, IID_ITestWidget,
                                   reinterpret_cast<void**>(&widget)));
  CComPtr<IClassFactory> factory;
  ASSERT_EQ(S_OK, CoGetClassObject(CLSID_TestSource, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                                   reinterpret_cast<void**>(&factory)));
  EXPECT_EQ(S_FALSE, canUnload());
  widget.Release();
  EXPECT_EQ(S_FALSE, canUnload());  // a factory held from outside keeps the server
  factory->LockServer(TRUE);
  factory.Release();
  EXPECT_EQ(S_FALSE, canUnload());
  ASSERT_EQ(S_OK, CoGetClassObject(CLSID_TestSource, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                                   reinterpret_cast<void**>(&factory)));
  factory->LockServer(FALSE);
  factory.Release();
  EXPECT_EQ(S_OK, canUnload());
}

// Listens to the source's events.
class Sink : public ITestEvents {
 public:
  STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_ITestEvents) {
      *ppv = static_cast<ITestEvents*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHOD_(ULONG, AddRef)() override { return ++refs; }
  STDMETHOD_(ULONG, Release)() override { return --refs; }  // lives on the stack
  STDMETHOD(OnChanged)(LONG value) override {
    heard.push_back(value);
    return S_OK;
  }
  std::atomic<ULONG> refs{1};
  std::vector<LONG> heard;
};

TEST_F(Activation, SourceTellsItsListeners) {
  CLSID clsid;
  ASSERT_EQ(S_OK, CLSIDFromProgID(L"OxrtTest.Source.1", &clsid));
  CComPtr<ITestSource> source;
  ASSERT_EQ(S_OK,
            CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_ITestSource, reinterpret_cast<void**>(&source)));
  CComQIPtr<IConnectionPointContainer> container(source);
  ASSERT_TRUE(container);
  CComPtr<IConnectionPoint> point;
  ASSERT_EQ(S_OK, container->FindConnectionPoint(IID_ITestEvents, &point));
  CComPtr<IConnectionPoint> none;
  EXPECT_EQ(CONNECT_E_NOCONNECTION, container->FindConnectionPoint(IID_ITestWidget, &none));

  Sink a, b;
  DWORD cookieA = 0, cookieB = 0;
  ASSERT_EQ(S_OK, point->Advise(&a, &cookieA));
  ASSERT_EQ(S_OK, point->Advise(&b, &cookieB));
  EXPECT_NE(cookieA, cookieB);
  EXPECT_EQ(S_OK, source->Change(5));
  EXPECT_EQ(S_OK, point->Unadvise(cookieA));
  EXPECT_EQ(CONNECT_E_NOCONNECTION, point->Unadvise(cookieA));
  EXPECT_EQ(S_OK, source->Change(6));
  EXPECT_EQ(std::vector<LONG>{5}, a.heard);
  EXPECT_EQ((std::vector<LONG>{5, 6}), b.heard);
  EXPECT_EQ(1u, a.refs.load());

  CComPtr<ITestWidget> notASink;
  ASSERT_EQ(S_OK, CoCreateInstance(CLSID_TestWidget, nullptr, CLSCTX_INPROC_SERVER, IID_ITestWidget,
                                   reinterpret_cast<void**>(&notASink)));
  DWORD cookie = 1;
  EXPECT_EQ(CONNECT_E_CANNOTCONNECT, point->Advise(notASink, &cookie));
  EXPECT_EQ(0u, cookie);

  // The source lets go of its listeners when it goes.
  EXPECT_EQ(2u, b.refs.load());
  point.Release();
  container.Release();
  source.Release();
  EXPECT_EQ(1u, b.refs.load());
}

struct ActivationError {
  const char* what;
  const wchar_t* progId;
  HRESULT expected;
};

TEST_F(Activation, ProgIdErrors) {
  const ActivationError cases[] = {
      {"unknown ProgID", L"OxrtTest.Nothing.1", CO_E_CLASSSTRING},
      {"empty ProgID", L"", CO_E_CLASSSTRING},
      {"path instead of a name", L"OxrtTest.Widget.1\\CLSID", CO_E_CLASSSTRING},
  };
  for (const auto& c : cases) {
    CLSID clsid = CLSID_TestWidget;
    EXPECT_EQ(c.expected, CLSIDFromProgID(c.progId, &clsid)) << c.what;
    EXPECT_EQ(CLSID_NULL, clsid) << c.what;
  }
  EXPECT_EQ(E_INVALIDARG, CLSIDFromProgID(nullptr, nullptr));
  LPOLESTR progId = nullptr;
  EXPECT_EQ(REGDB_E_CLASSNOTREG, ProgIDFromCLSID(LIBID_OxrtTest, &progId));
  EXPECT_EQ(nullptr, progId);
}

TEST_F(Activation, UnknownClassAndBadArguments) {
  void* p = reinterpret_cast<void*>(1);
  EXPECT_EQ(REGDB_E_CLASSNOTREG, CoCreateInstance(LIBID_OxrtTest, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &p));
  EXPECT_EQ(nullptr, p);
  EXPECT_EQ(E_POINTER, CoCreateInstance(CLSID_TestWidget, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, nullptr));
  // Only in-process servers exist here.
  EXPECT_EQ(REGDB_E_CLASSNOTREG, CoCreateInstance(CLSID_TestWidget, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown, &p));
  CComPtr<IUnknown> unk;
  EXPECT_EQ(E_NOINTERFACE, CoCreateInstance(CLSID_TestWidget, nullptr, CLSCTX_INPROC_SERVER, IID_IStream,
                                            reinterpret_cast<void**>(&unk)));
}

HRESULT CreateWidget() {
  CComPtr<ITestWidget> w;
  return CoCreateInstance(CLSID_TestWidget, nullptr, CLSCTX_INPROC_SERVER, IID_ITestWidget,
                          reinterpret_cast<void**>(&w));
}

// How long activation may go on using a class that another process has
// changed (the runtime's bound, with a margin).
constexpr std::chrono::milliseconds kLookBound{100}, kLookMargin{20};

// Activation remembers where a class lives only while the registry stays as
// it was: a change by another process is seen within a moment, one by this
// process at once.
TEST_F(Activation, ClassLookupFollowsTheRegistry) {
  auto create = CreateWidget;
  const std::string server = ox::test::BinDir() + "/oxrt_testserver.so";
  ASSERT_EQ(S_OK, create());
  ASSERT_EQ(S_OK, create());

  // Another process (the child shares this process's registry file).
  ox::test::ProgramResult run = ox::test::RunProgram({ox::test::BinDir() + "/oxreg", "-u", server});
  ASSERT_EQ(0, run.status) << run.err;
  std::this_thread::sleep_for(kLookBound + kLookMargin);
  EXPECT_EQ(REGDB_E_CLASSNOTREG, create());
  run = ox::test::RunProgram({ox::test::BinDir() + "/oxreg", server});
  ASSERT_EQ(0, run.status) << run.err;
  EXPECT_EQ(S_OK, create());

  // This process.
  wchar_t clsid[40];
  ASSERT_GT(StringFromGUID2(CLSID_TestWidget, clsid, 40), 0);
  const std::wstring key = std::wstring(L"CLSID\\") + clsid + L"\\InprocServer32";
  ASSERT_EQ(ERROR_SUCCESS, RegDeleteKeyW(HKEY_CLASSES_ROOT, key.c_str()));
  EXPECT_EQ(REGDB_E_CLASSNOTREG, create());
  auto reg =
      reinterpret_cast<HRESULT (*)()>(GetProcAddress(GetModuleHandleW(L"oxrt_testserver.so"), "DllRegisterServer"));
  ASSERT_NE(nullptr, reg);
  ASSERT_EQ(S_OK, reg());
  EXPECT_EQ(S_OK, create());
}

// A class found does not look at the registry file on every activation:
// within the bound after a look, a file another process replaced is not yet
// seen; after it, it is; and a class not found looks at once.
TEST_F(Activation, FoundClassesLookAtTheRegistryFileOnlyNowAndThen) {
  const std::string path = OxRegistryPath(), kept = path + ".kept";
  // A copy of the file to put back later (a link would change the file's own stamp).
  {
    std::ifstream in(path, std::ios::binary);
    std::ofstream(kept, std::ios::binary) << in.rdbuf();
  }
  // Another process's change, as it makes one: a new file renamed over the old.
  auto replaceWith = [&](const std::string& from) {
    const std::string tmp = path + ".other";
    std::ifstream in(from, std::ios::binary);
    std::ofstream(tmp, std::ios::binary) << in.rdbuf();
    return std::rename(tmp.c_str(), path.c_str()) == 0;
  };
  const std::string empty = path + ".empty";
  std::ofstream(empty) << "OXRT-REGISTRY 1\n";

  const auto before = std::chrono::steady_clock::now();
  HKEY key = nullptr;  // a registry call that looks at the file
  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_CLASSES_ROOT, L"CLSID", 0, KEY_READ, &key));
  RegCloseKey(key);
  ASSERT_EQ(S_OK, CreateWidget());  // found as the file is now
  ASSERT_TRUE(replaceWith(empty));
  const HRESULT soon = CreateWidget();
  if (std::chrono::steady_clock::now() - before < kLookBound) {
    EXPECT_EQ(S_OK, soon) << "the file was looked at again";
  }
  std::this_thread::sleep_for(kLookBound + kLookMargin);
  EXPECT_EQ(REGDB_E_CLASSNOTREG, CreateWidget());

  ASSERT_TRUE(replaceWith(kept));
  EXPECT_EQ(S_OK, CreateWidget());  // a miss looks at once
  std::remove(kept.c_str());
  std::remove(empty.c_str());
}

TEST_F(Activation, EachThreadInitialisesComFirst) {
  // The main thread was initialised by the test environment.
  EXPECT_EQ(S_FALSE, CoInitialize(nullptr));
  EXPECT_EQ(RPC_E_CHANGED_MODE, CoInitializeEx(nullptr, COINIT_MULTITHREADED));
  CoUninitialize();
  EXPECT_EQ(E_INVALIDARG, CoInitializeEx(reinterpret_cast<void*>(1), COINIT_APARTMENTTHREADED));

  HRESULT uninitialised = S_OK, initialised = E_FAIL;
  std::thread([&] {
    void* p = nullptr;
    uninitialised = CoCreateInstance(CLSID_TestWidget, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &p);
    if (p) static_cast<IUnknown*>(p)->Release();
    if (SUCCEEDED(CoInitialize(nullptr))) {
      initialised = CoCreateInstance(CLSID_TestWidget, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &p);
      if (p) static_cast<IUnknown*>(p)->Release();
      CoUninitialize();
    }
  }).join();
  EXPECT_EQ(CO_E_NOTINITIALIZED, uninitialised);
  EXPECT_EQ(S_OK, initialised);

  // While some thread is in the multithreaded apartment, every thread may create objects.
  std::atomic<int> stage{0};
  HRESULT implicit = E_FAIL;
  std::thread mta([&] {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    stage = 1;
    while (stage != 2) std::this_thread::yield();
    CoUninitialize();
  });
  while (stage != 1) std::this_thread::yield();
  std::thread([&] {
    void* p = nullptr;
    implicit = CoCreateInstance(CLSID_TestWidget, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &p);
    if (p) static_cast<IUnknown*>(p)->Release();
  }).join();
  stage = 2;
  mta.join();
  EXPECT_EQ(S_OK, implicit);
}

// A library first opened as a data file attaches once when loaded for real,
// and loading its own file from DllMain returns the same module.
TEST(Loading, DataFileFirstThenAttachOnce) {
  ASSERT_EQ(nullptr, GetModuleHandleW(L"oxrt_testserver.so")) << "an earlier case left the test server loaded";
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    int failures = 0;
    HMODULE data = LoadLibraryExW(L"oxrt_testserver.so", nullptr, LOAD_LIBRARY_AS_DATAFILE);
    auto count = data ? reinterpret_cast<int (*)()>(GetProcAddress(data, "OxTestAttachCount")) : nullptr;
    if (!count || count() != 0) ++failures;
    wchar_t text[64];
    if (LoadStringW(data, 101, text, 64) == 0) ++failures;  // resources without DllMain
    HMODULE code = LoadLibraryW(L"oxrt_testserver.so");
    if (code != data || !count || count() != 1) ++failures;
    HMODULE again = LoadLibraryW(L"oxrt_testserver.so");
    if (again != code || count() != 1) ++failures;
    FreeLibrary(again);
    FreeLibrary(code);
    FreeLibrary(data);
    if (GetModuleHandleW(L"oxrt_testserver.so") != nullptr) ++failures;
    _exit(failures);
  }
  int status = 0;
  ASSERT_EQ(pid, waitpid(pid, &status, 0));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(0, WEXITSTATUS(status)) << "failed checks";
}

}  // namespace

namespace {

struct Visit {
  std::thread::id thread;
  std::atomic<int>* inside;
  int most = 0;
};

HRESULT __stdcall Enter(ComCallData* data) {
  auto* visit = static_cast<Visit*>(data->pUserDefined);
  visit->thread = std::this_thread::get_id();
  visit->most = ++*visit->inside;
  --*visit->inside;
  return S_FALSE;
}

// The apartment's owner and the calls of other threads never run at once: a
// call waits until the owner serves calls, and one made after the owner left
// is refused.
TEST(Apartments, CallsFromOtherThreadsWaitForTheOwnerToServeThem) {
  CComPtr<IContextCallback> own;
  ASSERT_EQ(S_OK, CoGetObjectContext(IID_IContextCallback, reinterpret_cast<void**>(&own)));
  std::atomic<int> inside{0};
  Visit direct{{}, &inside};
  ComCallData data{0, 0, &direct};
  EXPECT_EQ(S_FALSE, own->ContextCallback(Enter, &data, IID_ICallbackWithNoReentrancyToApplicationSTA, 5, nullptr));
  EXPECT_EQ(std::this_thread::get_id(), direct.thread);
  EXPECT_EQ(0, oxrt::ServeIncomingCalls());  // nobody waits

  constexpr int kCallers = 3, kCalls = 50;
  std::atomic<int> done{0};
  std::vector<HRESULT> results(kCallers * kCalls, E_FAIL);
  std::vector<Visit> visits(kCallers * kCalls, Visit{{}, &inside});
  std::vector<std::thread> callers;
  for (int c = 0; c < kCallers; ++c)
    callers.emplace_back([&, c] {
      CoInitializeEx(nullptr, c == 0 ? COINIT_APARTMENTTHREADED : COINIT_MULTITHREADED);
      for (int i = 0; i < kCalls; ++i) {
        ComCallData call{0, 0, &visits[size_t(c * kCalls + i)]};
        results[size_t(c * kCalls + i)] =
            own->ContextCallback(Enter, &call, IID_ICallbackWithNoReentrancyToApplicationSTA, 5, nullptr);
      }
      CoUninitialize();
      ++done;
    });
  int served = 0;
  while (done < kCallers) {
    // The owner's own work: no call may run meanwhile.
    ++inside;
    std::this_thread::sleep_for(std::chrono::microseconds(50));
    EXPECT_EQ(1, inside.load());
    --inside;
    served += oxrt::ServeIncomingCalls();
  }
  for (auto& t : callers) t.join();
  EXPECT_EQ(kCallers * kCalls, served);
  for (size_t i = 0; i < visits.size(); ++i) {
    EXPECT_EQ(S_FALSE, results[i]);
    EXPECT_EQ(1, visits[i].most) << i;  // alone inside
    EXPECT_NE(std::this_thread::get_id(), visits[i].thread);
  }

  // An apartment whose thread left refuses calls; the multithreaded one runs them at once.
  CComPtr<IContextCallback> left, free;
  std::thread([&] {
    CoInitialize(nullptr);
    CoGetObjectContext(IID_IContextCallback, reinterpret_cast<void**>(&left));
    CoUninitialize();
  }).join();
  std::thread([&] {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    CoGetObjectContext(IID_IContextCallback, reinterpret_cast<void**>(&free));
    CoUninitialize();
  }).join();
  ASSERT_TRUE(left && free);
  Visit refused{{}, &inside}, atOnce{{}, &inside};
  ComCallData refusedData{0, 0, &refused}, atOnceData{0, 0, &atOnce};
  EXPECT_EQ(RPC_E_DISCONNECTED,
            left->ContextCallback(Enter, &refusedData, IID_ICallbackWithNoReentrancyToApplicationSTA, 5, nullptr));
  EXPECT_EQ(S_FALSE,
            free->ContextCallback(Enter, &atOnceData, IID_ICallbackWithNoReentrancyToApplicationSTA, 5, nullptr));
  EXPECT_EQ(std::this_thread::get_id(), atOnce.thread);
  std::thread([] {
    void* p = nullptr;
    EXPECT_EQ(CO_E_NOTINITIALIZED, CoGetObjectContext(IID_IContextCallback, &p));
  }).join();

  // A thread that ends without leaving its apartment closes it too (in a
  // child, whose initialisation count stays off).
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    IContextCallback* ended = nullptr;
    std::thread([&] {
      CoInitialize(nullptr);
      CoGetObjectContext(IID_IContextCallback, reinterpret_cast<void**>(&ended));
    }).join();
    Visit visit{{}, &inside};
    ComCallData call{0, 0, &visit};
    const HRESULT hr =
        ended ? ended->ContextCallback(Enter, &call, IID_ICallbackWithNoReentrancyToApplicationSTA, 5, nullptr) : S_OK;
    _exit(hr == RPC_E_DISCONNECTED ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
