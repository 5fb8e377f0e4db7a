// veskSystem: arrays, property sets, UIDs, string lists, cancel tracking,
// progressors and object streams, created by class identifier.
#include <gtest/gtest.h>

#include <atlbase.h>
#include <atlcom.h>
#include <atlsafe.h>

#include <zembra/common.h>
#include <zembra/system.h>

#include <string>
#include <thread>
#include <vector>

#include "oxtest.h"

namespace {

// Registers the server once for the whole suite, so that the class identifiers used by the tests
// can be created, and supplies the stream and object helpers they share. The helpers keep no
// state, so each test builds its own objects.
class SystemTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(S_OK, ox::test::RegisterServer("veskSystem")); }

  // Uses EXPECT because the ASSERT macros return without a value and do not compile in a function
  // that returns one. After a failure the caller gets a null pointer.
  template <class Q>
  static CComPtr<Q> Make(REFCLSID clsid) {
    CComPtr<Q> p;
    EXPECT_EQ(S_OK, p.CoCreateInstance(clsid));
    return p;
  }

  // TRUE hands the memory block to the stream, which frees it with its last reference.
  static CComPtr<IStream> MemoryStream() {
    CComPtr<IStream> s;
    EXPECT_EQ(S_OK, CreateStreamOnHGlobal(nullptr, TRUE, &s));
    return s;
  }

  // Saving and writing leave the position at the end, so a test calls this before it reads the
  // same stream back. A failed ASSERT here leaves this helper, not the test that called it.
  static void Rewind(IStream* s) {
    LARGE_INTEGER zero{};
    ASSERT_EQ(S_OK, s->Seek(zero, STREAM_SEEK_SET, nullptr));
  }

  // STATFLAG_NONAME leaves the name out of the result; otherwise Stat could allocate one that
  // would have to be freed here.
  static ULONGLONG Size(IStream* s) {
    STATSTG st{};
    EXPECT_EQ(S_OK, s->Stat(&st, STATFLAG_NONAME));
    return st.cbSize.QuadPart;
  }
};

// The length comes from the BSTR itself, so embedded nulls are kept. A null BSTR reads as empty
// text; a test that must tell the two apart has to look at the pointer.
std::wstring Text(BSTR b) { return b ? std::wstring(b, SysStringLen(b)) : std::wstring(); }

// A variant holding a copy of an array.
template <class T>
CComVariant ArrayVariant(CComSafeArray<T>& a, VARTYPE vt) {
  // The variant owns the copied array and frees it, while the caller's array keeps its own.
  // Nothing ties vt to T, so the caller must pass the matching type, such as VT_BSTR for an array
  // of BSTR.
  CComVariant v;
  v.vt = VARTYPE(VT_ARRAY | vt);
  SafeArrayCopy(a.m_psa, &v.parray);
  return v;
}

// ---------------------------------------------------------------------------

TEST_F(SystemTest, ArrayKeepsOrderThroughInsertRemoveReplaceAndMove) {
  CComPtr<IArray2> array = Make<IArray2>(CLSID_Array);
  std::vector<CComPtr<IUnknown>> items;
  for (int i = 0; i < 4; ++i) {
    CComPtr<IUnknown> u = Make<IUnknown>(CLSID_Array);  // any object serves as an item
    items.push_back(u);
  }
  // By item number the array goes 0 2, then 0 1 2, then 0 1 2 null, then 0 1 2 3. The target index
  // of Move counts in the array as it stands after the item is taken out, so moving 0 to 3 puts it
  // last.
  ASSERT_EQ(S_OK, array->Add(items[0]));
  ASSERT_EQ(S_OK, array->Add(items[2]));
  ASSERT_EQ(S_OK, array->Insert(1, items[1]));
  ASSERT_EQ(S_OK, array->Insert(3, nullptr));  // at the end; nulls are kept
  ASSERT_EQ(S_OK, array->Replace(3, items[3]));
  ASSERT_EQ(S_OK, array->Move(0, 3));  // 1 2 3 0
  ASSERT_EQ(S_OK, array->Remove(1));   // 1 3 0
  LONG n = 0;
  ASSERT_EQ(S_OK, array->get_Count(&n));
  ASSERT_EQ(3, n);
  const int expected[] = {1, 3, 0};
  for (LONG i = 0; i < n; ++i) {
    CComPtr<IUnknown> u;
    ASSERT_EQ(S_OK, array->get_Element(i, &u));
    // Comparing raw pointers is enough here: both sides are IUnknown, and COM gives one object a
    // single IUnknown pointer.
    EXPECT_EQ(items[size_t(expected[i])].p, u.p) << "element " << i;
  }
  ASSERT_EQ(S_OK, array->RemoveAll());
  ASSERT_EQ(S_OK, array->get_Count(&n));
  EXPECT_EQ(0, n);
}

TEST_F(SystemTest, ArrayRefusesIndexesOutsideItsRange) {
  CComPtr<IArray2> array = Make<IArray2>(CLSID_Array);
  CComPtr<IUnknown> item = Make<IUnknown>(CLSID_Array);
  // The same object is added twice on purpose: duplicates count as separate elements, so the count
  // is 2 and the valid indexes are 0 and 1.
  array->Add(item);
  array->Add(item);
  struct Case {
    const char* what;
    HRESULT (*call)(IArray2*, IUnknown*);
  };
  // With two elements, index 2 is the first one refused by get_Element, Remove, Replace and Move.
  // Insert takes 2 as "append", so its first refused index is 3. The lambdas capture nothing,
  // which lets them convert to the plain function pointers of Case.
  const Case cases[] = {
      {"element -1",
       [](IArray2* a, IUnknown*) {
         CComPtr<IUnknown> u;
         return a->get_Element(-1, &u);
       }},
      {"element count",
       [](IArray2* a, IUnknown*) {
         CComPtr<IUnknown> u;
         return a->get_Element(2, &u);
       }},
      {"insert past end", [](IArray2* a, IUnknown* i) { return a->Insert(3, i); }},
      {"insert -1", [](IArray2* a, IUnknown* i) { return a->Insert(-1, i); }},
      {"remove count", [](IArray2* a, IUnknown*) { return a->Remove(2); }},
      {"replace count", [](IArray2* a, IUnknown* i) { return a->Replace(2, i); }},
      {"move to count", [](IArray2* a, IUnknown*) { return a->Move(0, 2); }},
  };
  // The cases share one array, so a refused call that still changed it would show up in the count
  // below.
  for (const Case& c : cases) EXPECT_EQ(E_INVALIDARG, c.call(array, item)) << c.what;
  LONG n = 0;
  array->get_Count(&n);
  EXPECT_EQ(2, n) << "a refused call changes nothing";
  EXPECT_EQ(E_POINTER, array->get_Element(0, nullptr));
}

// ---------------------------------------------------------------------------

TEST_F(SystemTest, PropertySetNamesIgnoreCaseAndKeepFirstSpelling) {
  CComPtr<IPropertySet2> ps = Make<IPropertySet2>(CLSID_PropertySet);
  ASSERT_EQ(S_OK, ps->SetProperty(CComBSTR(L"Database"), CComVariant(L"/data/a.gdb")));
  ASSERT_EQ(S_OK, ps->SetProperty(CComBSTR(L"DATABASE"), CComVariant(L"/data/b.gdb")));
  ASSERT_EQ(S_OK, ps->SetProperty(CComBSTR(L"count"), CComVariant(LONG(7))));
  LONG n = 0;
  ps->get_Count(&n);
  // Three calls but two names: the second call found "Database" despite its capitals and replaced
  // the value. The name keeps its first spelling and its place at index 0.
  EXPECT_EQ(2, n);
  CComBSTR name;
  ASSERT_EQ(S_OK, ps->GetPropertyName(0, &name));
  EXPECT_EQ(L"Database", Text(name));
  CComVariant v;
  ASSERT_EQ(S_OK, ps->GetProperty(CComBSTR(L"database"), &v));
  ASSERT_EQ(VT_BSTR, v.vt);
  EXPECT_EQ(L"/data/b.gdb", Text(v.bstrVal));

  CComVariant missing;
  // A missing property is reported with S_FALSE, which is a success code. Callers that test with
  // SUCCEEDED alone cannot tell it from a found one and must look at the code or at the empty
  // variant.
  EXPECT_EQ(S_FALSE, ps->GetProperty(CComBSTR(L"user"), &missing));
  EXPECT_EQ(VT_EMPTY, missing.vt);
  EXPECT_EQ(S_FALSE, ps->RemoveProperty(CComBSTR(L"user")));
  EXPECT_EQ(E_INVALIDARG, ps->SetProperty(CComBSTR(L""), CComVariant(1)));
  EXPECT_EQ(S_OK, ps->RemoveProperty(CComBSTR(L"COUNT")));
  ps->get_Count(&n);
  EXPECT_EQ(1, n);
}

TEST_F(SystemTest, PropertySetReadsAndWritesListsOfProperties) {
  CComPtr<IPropertySet> ps = Make<IPropertySet>(CLSID_PropertySet);
  CComSafeArray<BSTR> names(3);
  names.SetAt(0, CComBSTR(L"out_path"));
  names.SetAt(1, CComBSTR(L"out_name"));
  names.SetAt(2, CComBSTR(L"geometry_type"));
  CComSafeArray<VARIANT> values(3);
  values.SetAt(0, CComVariant(L"/tmp"));
  values.SetAt(1, CComVariant(L"links"));
  values.SetAt(2, CComVariant(L"POLYLINE"));
  CComVariant vn = ArrayVariant(names, VT_BSTR), vv = ArrayVariant(values, VT_VARIANT);
  ASSERT_EQ(S_OK, ps->SetProperties(vn, vv));

  CComVariant allNames, allValues;
  ASSERT_EQ(S_OK, ps->GetAllProperties(&allNames, &allValues));
  ASSERT_EQ(VT_ARRAY | VT_BSTR, allNames.vt);
  ASSERT_EQ(VT_ARRAY | VT_VARIANT, allValues.vt);
  CComSafeArray<BSTR> gotNames;
  // Attach takes over the array without copying it. The variant is then marked empty, or both it
  // and gotNames would destroy the same array. The values fetched below are handled the same way.
  gotNames.Attach(allNames.parray);
  allNames.vt = VT_EMPTY;
  ASSERT_EQ(3u, gotNames.GetCount());
  EXPECT_EQ(L"geometry_type", Text(gotNames.GetAt(2)));

  CComSafeArray<BSTR> ask(2);
  ask.SetAt(0, CComBSTR(L"OUT_NAME"));
  ask.SetAt(1, CComBSTR(L"nothing"));
  CComVariant askV = ArrayVariant(ask, VT_BSTR), got;
  // One unknown name does not fail the call: its slot comes back VT_EMPTY, so the values stay in
  // step with the names asked for. "OUT_NAME" finds out_name, as case is ignored here too.
  ASSERT_EQ(S_OK, ps->GetProperties(askV, &got));
  CComSafeArray<VARIANT> gotValues;
  gotValues.Attach(got.parray);
  got.vt = VT_EMPTY;
  EXPECT_EQ(L"links", Text(gotValues.GetAt(0).bstrVal));
  EXPECT_EQ(VT_EMPTY, gotValues.GetAt(1).vt);

  // Lists of different lengths set nothing.
  CComSafeArray<VARIANT> shortValues(1);
  shortValues.SetAt(0, CComVariant(1));
  CComVariant sv = ArrayVariant(shortValues, VT_VARIANT);
  // Three names against one value.
  EXPECT_EQ(E_INVALIDARG, ps->SetProperties(vn, sv));
}

TEST_F(SystemTest, PropertySetSurvivesItsStreamAndCopiesIndependently) {
  CComPtr<IPropertySet> ps = Make<IPropertySet>(CLSID_PropertySet);
  // The three values cover text, a double and a boolean. The text holds a character beyond the
  // 16-bit range, and 250000.5 has an exact binary form, so the comparisons by equality below are
  // sound.
  ps->SetProperty(CComBSTR(L"name"), CComVariant(L"r\u00e9seau \U0001F30D"));
  ps->SetProperty(CComBSTR(L"scale"), CComVariant(250000.5));
  ps->SetProperty(CComBSTR(L"flag"), CComVariant(true));

  CComPtr<IStream> stream = MemoryStream();
  CComQIPtr<IPersistStream> persist(ps);
  // TRUE asks Save to clear the dirty flag, which is why IsDirty answers S_FALSE, meaning
  // unchanged since the last save.
  ASSERT_EQ(S_OK, persist->Save(stream, TRUE));
  EXPECT_EQ(S_FALSE, persist->IsDirty());
  Rewind(stream);
  CComPtr<IPropertySet> loaded = Make<IPropertySet>(CLSID_PropertySet);
  ASSERT_EQ(S_OK, CComQIPtr<IPersistStream>(loaded)->Load(stream));
  VARIANT_BOOL equal = VARIANT_FALSE;
  ASSERT_EQ(S_OK, loaded->IsEqual(ps, &equal));
  EXPECT_EQ(VARIANT_TRUE, equal);

  CComPtr<IClone> copy;
  ASSERT_EQ(S_OK, CComQIPtr<IClone>(ps)->Clone(&copy));
  CComQIPtr<IPropertySet> copySet(copy);
  copySet->SetProperty(CComBSTR(L"scale"), CComVariant(1.0));
  CComVariant original;
  ps->GetProperty(CComBSTR(L"scale"), &original);
  EXPECT_EQ(250000.5, original.dblVal);
  // The loaded set still equals the original, so a difference from the changed copy also shows
  // that IsEqual compares values and not just names.
  ASSERT_EQ(S_OK, loaded->IsEqual(copySet, &equal));
  EXPECT_EQ(VARIANT_FALSE, equal);

  // A stream that ends early loads nothing and keeps what the set held.
  CComPtr<IStream> truncated = MemoryStream();
  // In little-endian order this is version 1 and a count of 5, after which the stream ends before
  // the first property. The set must still hold its three properties afterwards.
  const unsigned char header[] = {1, 0, 0, 0, 5, 0, 0, 0};
  truncated->Write(header, sizeof header, nullptr);
  Rewind(truncated);
  EXPECT_TRUE(FAILED(CComQIPtr<IPersistStream>(loaded)->Load(truncated)));
  LONG n = 0;
  loaded->get_Count(&n);
  EXPECT_EQ(3, n);
}

// A count read from a property set's record that runs past the stream's end
// is refused before anything is made for it, and the error says which record
// and which count; the set keeps what it held.
TEST_F(SystemTest, PropertySetCountsPastTheStreamAreRefusedNamingTheRecord) {
  CComPtr<IPropertySet> ps = Make<IPropertySet>(CLSID_PropertySet);
  ps->SetProperty(CComBSTR(L"k"), CComVariant(L"v"));
  CComPtr<IStream> stream = MemoryStream();
  ASSERT_EQ(S_OK, CComQIPtr<IPersistStream>(ps)->Save(stream, TRUE));
  STATSTG st{};
  stream->Stat(&st, STATFLAG_NONAME);
  std::vector<unsigned char> whole(size_t(st.cbSize.QuadPart));
  Rewind(stream);
  stream->Read(whole.data(), ULONG(whole.size()), nullptr);
  // version, count, name length and "k", value type, text byte count and "v\0"
  ASSERT_EQ(24u, whole.size());
  // Overwrites four bytes at the given offset, lowest byte first, in a copy; the intact record
  // stays as the base for the next case.
  auto patched = [&](size_t at, uint32_t value) {
    std::vector<unsigned char> out = whole;
    for (int k = 0; k < 4; ++k) out[at + size_t(k)] = uint8_t(value >> (8 * k));
    return out;
  };
  // The counts sit at offsets 4, 8 and 16. The bytes left are measured after the count itself is
  // read: 24 - 8 = 16, 24 - 12 = 12 and 24 - 20 = 4, as the messages say.
  const struct {
    std::vector<unsigned char> bytes;
    std::wstring error;
  } cases[] = {
      {patched(4, 0x7FFFFFFFu),
       L"property set: the count of properties (2147483647) runs past the end of the stream, which holds 16 more "
       L"bytes"},
      {patched(8, 1u << 28),
       L"property set: the name length of property 1 of 1 (268435456) runs past the end of the stream, which "
       L"holds 12 more bytes"},
      {patched(16, 1u << 28),
       L"property set, the value of property 1 of 1: text: its byte count (268435456) runs past the end of the "
       L"stream, which holds 4 more bytes"},
  };
  // One set goes through the three damaged loads, so a change made by an earlier failure would
  // still show in a later count.
  CComPtr<IPropertySet> loaded = Make<IPropertySet>(CLSID_PropertySet);
  loaded->SetProperty(CComBSTR(L"kept"), CComVariant(1));
  for (const auto& c : cases) {
    CComPtr<IStream> damaged = MemoryStream();
    damaged->Write(c.bytes.data(), ULONG(c.bytes.size()), nullptr);
    Rewind(damaged);
    EXPECT_EQ(E_FAIL, CComQIPtr<IPersistStream>(loaded)->Load(damaged));
    // Taking the error also clears it, so each case has to raise its own and cannot pass on the
    // message of the case before.
    const ox::test::ErrorRecord error = ox::test::TakeError();
    EXPECT_TRUE(error.present);
    EXPECT_EQ(c.error, error.description);
    LONG n = 0;
    loaded->get_Count(&n);
    EXPECT_EQ(1, n);
  }
}

// ---------------------------------------------------------------------------

TEST_F(SystemTest, UIDTakesBracedTextOrProgIDAndRefusesOtherText) {
  CComPtr<IUID> uid = Make<IUID>(CLSID_UID);
  // Braced GUID text is 38 characters plus the null, so 40 is enough.
  OLECHAR expected[40];
  StringFromGUID2(CLSID_PropertySet, expected, 40);

  struct Case {
    const wchar_t* text;
    HRESULT result;
  };
  const Case cases[] = {
      {expected, S_OK},                     // braced identifier
      {L"veskSystem.PropertySet", S_OK},    // version-independent ProgID
      {L"veskSystem.PropertySet.1", S_OK},  // versioned ProgID
  };
  for (const Case& c : cases) {
    ASSERT_EQ(c.result, uid->put_Value(CComVariant(c.text))) << std::wstring(c.text).c_str();
    CComVariant v;
    ASSERT_EQ(S_OK, uid->get_Value(&v));
    EXPECT_EQ(std::wstring(expected), Text(v.bstrVal));
  }
  // None of these is a braced identifier or a registered ProgID. The value read back must still be
  // the one set by the last case above.
  const wchar_t* bad[] = {L"", L"{not-a-guid}", L"No.Such.ProgID"};
  for (const wchar_t* text : bad) {
    EXPECT_TRUE(FAILED(uid->put_Value(CComVariant(text)))) << std::wstring(text).size();
    CComVariant v;
    uid->get_Value(&v);
    EXPECT_EQ(std::wstring(expected), Text(v.bstrVal)) << "a refused text keeps the value";
  }
  // A number is refused by its type, before there is a text to look up.
  EXPECT_EQ(E_INVALIDARG, uid->put_Value(CComVariant(LONG(3))));
}

TEST_F(SystemTest, UIDComparesIdentifierAndSubtype) {
  CComPtr<IUID> a = Make<IUID>(CLSID_UID), b = Make<IUID>(CLSID_UID);
  a->put_Value(CComVariant(L"veskSystem.Array"));
  b->put_Value(CComVariant(L"veskSystem.Array"));
  VARIANT_BOOL equal = VARIANT_FALSE;
  ASSERT_EQ(S_OK, a->Compare(b, &equal));
  EXPECT_EQ(VARIANT_TRUE, equal);
  // The identifiers still match here; the subtype alone makes the two differ.
  b->put_SubType(2);
  a->Compare(b, &equal);
  EXPECT_EQ(VARIANT_FALSE, equal);
  a->Compare(nullptr, &equal);
  EXPECT_EQ(VARIANT_FALSE, equal);
  ASSERT_EQ(S_OK, a->Generate());
  CComVariant v;
  a->get_Value(&v);
  GUID g;
  // The generated value must parse as a braced identifier, and it must have replaced the Array
  // identifier set at the start.
  EXPECT_EQ(S_OK, CLSIDFromString(v.bstrVal, &g));
  EXPECT_NE(CLSID_Array, g);
}

// ---------------------------------------------------------------------------

TEST_F(SystemTest, StringListEnumeratesWhatItHolds) {
  // Both classes offer the same two interfaces and have to behave alike, so one body runs for
  // each.
  for (const CLSID* clsid : {&CLSID_EnumBSTR, &CLSID_BStringArray}) {
    CComPtr<IBStringArray> list = Make<IBStringArray>(*clsid);
    list->Add(CComBSTR(L"input_table"));
    list->Add(CComBSTR(L"output_fc"));
    // The enumerator is another interface of the list object itself, so changes to the list and
    // the reading position meet in one object.
    CComQIPtr<IEnumBSTR> e(list);
    ASSERT_TRUE(e);
    CComBSTR first;
    ASSERT_EQ(S_OK, e->Next(&first));
    EXPECT_EQ(L"input_table", Text(first));
    // The cursor stands at index 1. The insertion pushes output_fc from 1 to 2, so the cursor has
    // to move along to 2; left at 1, Next would return input_table a second time.
    list->Insert(0, CComBSTR(L"zero"));  // before the cursor: not seen again
    CComBSTR second, end;
    ASSERT_EQ(S_OK, e->Next(&second));
    EXPECT_EQ(L"output_fc", Text(second));
    EXPECT_EQ(S_FALSE, e->Next(&end));
    // Checks the pointer, since Text would turn a null and an empty string into the same value.
    EXPECT_EQ(nullptr, end.m_str);
    e->Reset();
    CComBSTR again;
    e->Next(&again);
    EXPECT_EQ(L"zero", Text(again));
    // The list holds three strings by now, so 3 is the first index out of range.
    EXPECT_EQ(E_INVALIDARG, list->put_Element(3, CComBSTR(L"x")));
  }
}

// ---------------------------------------------------------------------------

TEST_F(SystemTest, CancelTrackerStopsWhenCancelledFromAnotherThread) {
  CComPtr<ITrackCancel> tracker = Make<ITrackCancel>(CLSID_CancelTracker);
  VARIANT_BOOL go = VARIANT_FALSE;
  ASSERT_EQ(S_OK, tracker->Continue(&go));
  EXPECT_EQ(VARIANT_TRUE, go);
  ITrackCancel* raw = tracker;
  // The raw pointer adds no reference; join keeps it valid, because tracker outlives the thread.
  // Join also guarantees that the cancellation has happened before Continue is asked again.
  std::thread([raw] { raw->Cancel(); }).join();
  tracker->Continue(&go);
  EXPECT_EQ(VARIANT_FALSE, go);
  tracker->Reset();
  tracker->Continue(&go);
  EXPECT_EQ(VARIANT_TRUE, go);

  CComPtr<IStepProgressor> progressor = Make<IStepProgressor>(CLSID_StepProgressor);
  ASSERT_EQ(S_OK, tracker->putref_Progressor(progressor));
  CComPtr<IProgressor> back;
  tracker->get_Progressor(&back);
  // IsEqualObject compares the IUnknown of both sides, as pointers to two different interfaces of
  // one object need not be equal.
  EXPECT_TRUE(back.IsEqualObject(progressor));
  EXPECT_EQ(E_INVALIDARG, tracker->put_CheckTime(-1));
}

TEST_F(SystemTest, StepProgressorStaysInsideItsRange) {
  CComPtr<IStepProgressor> p = Make<IStepProgressor>(CLSID_StepProgressor);
  p->put_MinRange(0);
  p->put_MaxRange(10);
  p->put_StepValue(4);
  struct Case {
    const char* what;
    void (*act)(IStepProgressor*);
    LONG position;
  };
  // The cases build on each other, so their order matters. Steps of 4 go 0, 4, 8 and then 12, held
  // at 10; the offset gives 10 - 50 = -40, held at 0; 99 is held at 10; lowering the maximum to 6
  // pulls the position down with it.
  const Case cases[] = {
      {"step", [](IStepProgressor* s) { s->Step(); }, 4},
      {"step", [](IStepProgressor* s) { s->Step(); }, 8},
      {"step past the end", [](IStepProgressor* s) { s->Step(); }, 10},
      {"offset below",
       [](IStepProgressor* s) {
         LONG old;
         s->OffsetPosition(-50, &old);
       },
       0},
      {"position above", [](IStepProgressor* s) { s->put_Position(99); }, 10},
      {"range shrinks", [](IStepProgressor* s) { s->put_MaxRange(6); }, 6},
  };
  for (const Case& c : cases) {
    c.act(p);
    // -1 lies outside the range, so a call that fills in nothing cannot match an expected
    // position.
    LONG pos = -1;
    p->get_Position(&pos);
    EXPECT_EQ(c.position, pos) << c.what;
  }
  p->put_Message(CComBSTR(L"Reading rows"));
  CComBSTR msg;
  p->get_Message(&msg);
  EXPECT_EQ(L"Reading rows", Text(msg));
}

// ---------------------------------------------------------------------------

TEST_F(SystemTest, ObjectStreamWritesEachObjectOnceAndRestoresSharing) {
  CComPtr<IStream> memory = MemoryStream();
  CComPtr<IObjectStream> out = Make<IObjectStream>(CLSID_ObjectStream);
  ASSERT_EQ(S_OK, out->putref_Stream(memory));
  CComPtr<IUID> shared = Make<IUID>(CLSID_UID);
  shared->put_Value(CComVariant(L"veskSystem.Array"));
  CComPtr<IUID> other = Make<IUID>(CLSID_UID);
  other->put_Value(CComVariant(L"veskSystem.UID"));

  ASSERT_EQ(S_OK, out->SaveObject(shared));
  const ULONGLONG afterFirst = Size(memory);
  ASSERT_EQ(S_OK, out->SaveObject(other));
  ASSERT_EQ(S_OK, out->SaveObject(shared));  // a reference only
  ASSERT_EQ(S_OK, out->SaveObject(nullptr));
  const ULONG marker = 0xC0FFEE;
  ASSERT_EQ(S_OK, out->Write(&marker, 4, nullptr));  // plain bytes between objects
  // What follows the first object is one more object of about the same size, a reference, a null
  // and 4 bytes. A second full copy of the shared object would push that past twice the first
  // one's size.
  EXPECT_LT(Size(memory) - afterFirst, 2 * afterFirst) << "the second write of an object is short";

  // An object that cannot save itself writes nothing.
  const ULONGLONG before = Size(memory);
  CComPtr<IUnknown> tracker = Make<IUnknown>(CLSID_CancelTracker);
  // The unchanged size shows that the refusal comes before even a tag is written, so the stream
  // stays readable after it.
  EXPECT_EQ(E_NOINTERFACE, out->SaveObject(tracker));
  EXPECT_EQ(before, Size(memory));

  Rewind(memory);
  // A new object stream starts without knowledge of the objects written, so the sharing has to be
  // rebuilt from the stream's content. The loads must follow the order of the saves: shared,
  // other, shared, null, then the plain bytes.
  CComPtr<IObjectStream> in = Make<IObjectStream>(CLSID_ObjectStream);
  in->putref_Stream(memory);
  CComPtr<IUnknown> a, b, c, d;
  ASSERT_EQ(S_OK, in->LoadObject(&IID_IUID, nullptr, &a));
  ASSERT_EQ(S_OK, in->LoadObject(&IID_IUID, nullptr, &b));
  ASSERT_EQ(S_OK, in->LoadObject(&IID_IUID, nullptr, &c));
  ASSERT_EQ(S_OK, in->LoadObject(&IID_IUnknown, nullptr, &d));
  ULONG readBack = 0;
  ASSERT_EQ(S_OK, in->Read(&readBack, 4, nullptr));
  EXPECT_EQ(marker, readBack);
  EXPECT_TRUE(a.IsEqualObject(c)) << "one object written twice comes back as one";
  EXPECT_FALSE(a.IsEqualObject(b));
  // A saved null loads with S_OK and a null pointer, unlike the failure at the end of the stream.
  EXPECT_EQ(nullptr, d.p);
  VARIANT_BOOL equal = VARIANT_FALSE;
  CComQIPtr<IUID>(a)->Compare(shared, &equal);
  EXPECT_EQ(VARIANT_TRUE, equal);

  // Past the end there is nothing to load.
  CComPtr<IUnknown> none;
  EXPECT_TRUE(FAILED(in->LoadObject(&IID_IUnknown, nullptr, &none)));
}

TEST_F(SystemTest, ObjectStreamWithoutStreamRefusesWork) {
  CComPtr<IObjectStream> s = Make<IObjectStream>(CLSID_ObjectStream);
  CComPtr<IUnknown> u;
  // Even a null, which a connected stream accepts, is refused while no stream is set.
  EXPECT_EQ(E_UNEXPECTED, s->SaveObject(nullptr));
  EXPECT_EQ(E_UNEXPECTED, s->LoadObject(nullptr, nullptr, &u));
  // Both faults are present here: the missing result pointer is reported ahead of the missing
  // stream.
  EXPECT_EQ(E_POINTER, s->LoadObject(nullptr, nullptr, nullptr));
}

// ---------------------------------------------------------------------------
// Streams whose objects hold objects, nested far deeper than any saved data.

std::string StreamBytes(IStream* s) {
  // Reads from the start wherever the position was, and leaves it behind the last byte read. The
  // result is cut to the count that Read reports.
  STATSTG st{};
  s->Stat(&st, STATFLAG_NONAME);
  LARGE_INTEGER zero{};
  s->Seek(zero, STREAM_SEEK_SET, nullptr);
  std::string out(size_t(st.cbSize.QuadPart), '\0');
  ULONG read = 0;
  s->Read(out.data(), ULONG(out.size()), &read);
  out.resize(read);
  return out;
}

// The bytes are copied into the new stream, which comes back rewound and ready to load from.
CComPtr<IStream> StreamOf(const std::string& bytes) {
  CComPtr<IStream> s;
  CreateStreamOnHGlobal(nullptr, TRUE, &s);
  s->Write(bytes.data(), ULONG(bytes.size()), nullptr);
  LARGE_INTEGER zero{};
  s->Seek(zero, STREAM_SEEK_SET, nullptr);
  return s;
}

// Property sets holding property sets, as OleSaveToStream writes them.
std::string NestedPropertySets(int depth) {
  // Builds the given number of levels from the inside out, with real objects. It is called for one
  // and two levels; deeper streams are put together from their bytes, so no deep chain of objects
  // has to exist or be released.
  auto saved = [](int levels) {
    CComPtr<IPropertySet> inner;
    inner.CoCreateInstance(CLSID_PropertySet);
    inner->SetProperty(CComBSTR(L"leaf"), CComVariant(1L));
    for (int i = 1; i < levels; ++i) {
      CComPtr<IPropertySet> outer;
      outer.CoCreateInstance(CLSID_PropertySet);
      // The cast selects the variant's IUnknown form. The property set then holds its own
      // reference to the child, so inner can be pointed at the outer set.
      outer->SetProperty(CComBSTR(L"child"), CComVariant(static_cast<IUnknown*>(inner)));
      inner = outer;
    }
    CComPtr<IStream> s;
    CreateStreamOnHGlobal(nullptr, TRUE, &s);
    // Writes the class identifier ahead of the object's data, which is what OleLoadFromStream
    // needs to create the object.
    OleSaveToStream(CComQIPtr<IPersistStream>(inner), s);
    return StreamBytes(s);
  };
  // two = prefix + one + suffix, so n levels are prefix^(n-1) + one + suffix^(n-1).
  const std::string one = saved(1), two = saved(2);
  const size_t at = two.find(one);
  // The empty result makes the caller's ASSERT_FALSE stop the test if the inner record is not
  // found whole within the outer one.
  if (at == std::string::npos) return {};
  const std::string prefix = two.substr(0, at), suffix = two.substr(at + one.size());
  std::string out;
  // Depth 3 gives prefix, prefix, one, suffix, suffix; depth 1 skips both loops and gives one
  // alone.
  for (int i = 1; i < depth; ++i) out += prefix;
  out += one;
  for (int i = 1; i < depth; ++i) out += suffix;
  return out;
}

TEST_F(SystemTest, NestingOfLoadedObjectsIsBounded) {
  struct Case {
    const char* what;
    int depth;
    HRESULT expected;
  };
  // The first two cases pin the limit from both sides: the greatest allowed depth still loads, and
  // one more level fails.
  const Case cases[] = {
      {"as deep as saved data goes", OX_MAX_LOAD_DEPTH, S_OK},
      {"one level too deep", OX_MAX_LOAD_DEPTH + 1, E_FAIL},
      {"a hostile stream", 30000, E_FAIL},
  };
  for (const auto& c : cases) {
    const std::string bytes = NestedPropertySets(c.depth);
    ASSERT_FALSE(bytes.empty());
    // Through OleLoadFromStream and the variants of the property sets.
    CComPtr<IUnknown> loaded;
    EXPECT_EQ(c.expected, OleLoadFromStream(StreamOf(bytes), IID_IUnknown, reinterpret_cast<void**>(&loaded)))
        << c.what;
    EXPECT_EQ(c.expected == S_OK, loaded != nullptr) << c.what;
    // Through an object stream: its own object tag, then the same objects.
    CComPtr<IStream> memory = MemoryStream();
    CComPtr<IObjectStream> out = Make<IObjectStream>(CLSID_ObjectStream);
    out->putref_Stream(memory);
    CComPtr<IPropertySet> empty = Make<IPropertySet>(CLSID_PropertySet);
    ASSERT_EQ(S_OK, out->SaveObject(empty));
    // The first byte written for a new object is the object stream's tag. Put before the nested
    // bytes, it makes them read as one saved object, so the same depths can be tried through
    // LoadObject.
    const std::string tag = StreamBytes(memory).substr(0, 1);
    CComPtr<IObjectStream> in = Make<IObjectStream>(CLSID_ObjectStream);
    in->putref_Stream(StreamOf(tag + bytes));
    CComPtr<IUnknown> object;
    EXPECT_EQ(c.expected, in->LoadObject(&IID_IUnknown, nullptr, &object)) << c.what;
  }
  // The bound is per load: a failed deep load leaves no level taken.
  CComPtr<IUnknown> again;
  EXPECT_EQ(S_OK, OleLoadFromStream(StreamOf(NestedPropertySets(OX_MAX_LOAD_DEPTH)), IID_IUnknown,
                                    reinterpret_cast<void**>(&again)));
}

}  // namespace
