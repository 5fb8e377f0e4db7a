// SAFEARRAY bounds, element copies, redimension and copy.
#include <atlbase.h>
#include <gtest/gtest.h>

namespace {
// Counts references so element ownership is visible.
class Counted : public IUnknown {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (riid != IID_IUnknown) return E_NOINTERFACE;
    *ppv = this;
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ULONG(++refs); }
  // Never deletes, since the tests keep the object on the stack and only read the count.
  STDMETHODIMP_(ULONG) Release() override { return ULONG(--refs); }
  // Starts at one for the test's own hold, so refs minus one is the number of other holders.
  int refs = 1;
};

TEST(SafeArray, BoundsOfEachDimension) {
  SAFEARRAYBOUND b[2] = {{3, -1}, {4, 10}};  // first dimension -1..1, second 10..13
  SAFEARRAY* psa = SafeArrayCreate(VT_I4, 2, b);
  ASSERT_NE(psa, nullptr);
  LONG lo, hi;
  ASSERT_EQ(SafeArrayGetLBound(psa, 1, &lo), S_OK);
  ASSERT_EQ(SafeArrayGetUBound(psa, 1, &hi), S_OK);
  EXPECT_EQ(lo, -1);
  EXPECT_EQ(hi, 1);
  ASSERT_EQ(SafeArrayGetLBound(psa, 2, &lo), S_OK);
  ASSERT_EQ(SafeArrayGetUBound(psa, 2, &hi), S_OK);
  EXPECT_EQ(lo, 10);
  EXPECT_EQ(hi, 13);
  // Dimensions are numbered from 1, so with two of them both 0 and 3 are out of range.
  EXPECT_EQ(SafeArrayGetLBound(psa, 3, &lo), DISP_E_BADINDEX);
  EXPECT_EQ(SafeArrayGetLBound(psa, 0, &lo), DISP_E_BADINDEX);
  EXPECT_EQ(SafeArrayGetDim(psa), 2u);
  EXPECT_EQ(SafeArrayGetElemsize(psa), 4u);
  VARTYPE vt;
  ASSERT_EQ(SafeArrayGetVartype(psa, &vt), S_OK);
  EXPECT_EQ(vt, VT_I4);

  // The first index varies fastest in memory.
  for (LONG j = 10; j <= 13; ++j)
    for (LONG i = -1; i <= 1; ++i) {
      LONG idx[2] = {i, j};
      // The value is the element's expected position in memory: for i = 1 and j = 11 it is 1 * 3 +
      // 2 = 5, so data[5] must hold 5.
      LONG v = (j - 10) * 3 + (i + 1);
      ASSERT_EQ(SafeArrayPutElement(psa, idx, &v), S_OK);
    }
  LONG* data = nullptr;
  ASSERT_EQ(SafeArrayAccessData(psa, reinterpret_cast<void**>(&data)), S_OK);
  for (LONG k = 0; k < 12; ++k) EXPECT_EQ(data[k], k);
  // Access to the data locks the array, and a locked array refuses to be destroyed and stays
  // usable.
  EXPECT_EQ(SafeArrayDestroy(psa), DISP_E_ARRAYISLOCKED);
  ASSERT_EQ(SafeArrayUnaccessData(psa), S_OK);
  // SafeArrayUnaccessData already dropped the only lock, so one more unlock has nothing to undo.
  EXPECT_EQ(SafeArrayUnlock(psa), E_UNEXPECTED);

  // Each pair breaks one bound only: here the first index is above 1, and further down the second
  // is below 10.
  LONG outside[2] = {2, 10};
  LONG v = 0;
  EXPECT_EQ(SafeArrayGetElement(psa, outside, &v), DISP_E_BADINDEX);
  LONG below[2] = {-1, 9};
  EXPECT_EQ(SafeArrayPutElement(psa, below, &v), DISP_E_BADINDEX);
  EXPECT_EQ(SafeArrayDestroy(psa), S_OK);
}

TEST(SafeArray, BstrElementsAreCopiedInAndOut) {
  SAFEARRAY* psa = SafeArrayCreateVector(VT_BSTR, 1, 3);
  ASSERT_NE(psa, nullptr);
  CComBSTR text(L"alpha");
  LONG i = 1;
  // For BSTR elements the string itself is passed, not the address of the variable holding it. The
  // array stores its own copy.
  ASSERT_EQ(SafeArrayPutElement(psa, &i, text.m_str), S_OK);
  i = 2;
  ASSERT_EQ(SafeArrayPutElement(psa, &i, nullptr), S_OK);  // a null text
  i = 1;
  BSTR out = nullptr;
  ASSERT_EQ(SafeArrayGetElement(psa, &i, &out), S_OK);
  EXPECT_STREQ(out, L"alpha");
  EXPECT_NE(out, text.m_str);
  // SafeArrayGetElement returned a fresh copy, which belongs to the caller.
  SysFreeString(out);
  // Replacing frees the old text (the sanitizer build sees a leak otherwise).
  ASSERT_EQ(SafeArrayPutElement(psa, &i, CComBSTR(L"beta").m_str), S_OK);
  // Element 3 was never set; new elements start out as null.
  i = 3;
  ASSERT_EQ(SafeArrayGetElement(psa, &i, &out), S_OK);
  EXPECT_EQ(out, nullptr);
  i = 0;
  EXPECT_EQ(SafeArrayGetElement(psa, &i, &out), DISP_E_BADINDEX);

  // Shrinking frees the dropped texts; growing adds null ones.
  SAFEARRAYBOUND nb = {1, 1};
  // The bound is given as count, then lower bound, so {1, 1} keeps index 1 and drops 2 and 3. {4,
  // 1} then gives indexes 1 to 4.
  ASSERT_EQ(SafeArrayRedim(psa, &nb), S_OK);
  LONG hi;
  SafeArrayGetUBound(psa, 1, &hi);
  EXPECT_EQ(hi, 1);
  nb = {4, 1};
  ASSERT_EQ(SafeArrayRedim(psa, &nb), S_OK);
  i = 4;
  ASSERT_EQ(SafeArrayGetElement(psa, &i, &out), S_OK);
  EXPECT_EQ(out, nullptr);
  i = 1;
  ASSERT_EQ(SafeArrayGetElement(psa, &i, &out), S_OK);
  EXPECT_STREQ(out, L"beta");
  SysFreeString(out);

  // A copy is deep.
  SAFEARRAY* copy = nullptr;
  ASSERT_EQ(SafeArrayCopy(psa, &copy), S_OK);
  BSTR* a = nullptr;
  BSTR* b = nullptr;
  SafeArrayAccessData(psa, reinterpret_cast<void**>(&a));
  SafeArrayAccessData(copy, reinterpret_cast<void**>(&b));
  EXPECT_STREQ(a[0], b[0]);
  EXPECT_NE(a[0], b[0]);
  // Both locks must be released, or the destroy calls below would be refused.
  SafeArrayUnaccessData(psa);
  SafeArrayUnaccessData(copy);
  EXPECT_EQ(SafeArrayDestroy(copy), S_OK);
  EXPECT_EQ(SafeArrayDestroy(psa), S_OK);
}

TEST(SafeArray, VariantAndObjectElementsOwnTheirValues) {
  Counted obj;
  SAFEARRAY* psa = SafeArrayCreateVector(VT_VARIANT, 0, 2);
  ASSERT_NE(psa, nullptr);
  CComVariant v(static_cast<IUnknown*>(&obj));
  // One for the test and one for v. Storing v in the array adds a third, because the element is
  // copied with its own reference.
  EXPECT_EQ(obj.refs, 2);
  LONG i = 0;
  ASSERT_EQ(SafeArrayPutElement(psa, &i, &v), S_OK);
  EXPECT_EQ(obj.refs, 3);
  i = 1;
  CComVariant s(L"text");
  ASSERT_EQ(SafeArrayPutElement(psa, &i, &s), S_OK);
  CComVariant back;
  ASSERT_EQ(SafeArrayGetElement(psa, &i, &back), S_OK);
  EXPECT_EQ(back.vt, VT_BSTR);
  EXPECT_STREQ(back.bstrVal, L"text");

  SAFEARRAY* copy = nullptr;
  ASSERT_EQ(SafeArrayCopy(psa, &copy), S_OK);
  // Copying the array copies each variant in it, which takes another reference on the object until
  // the copy is destroyed.
  EXPECT_EQ(obj.refs, 4);
  SafeArrayDestroy(copy);
  EXPECT_EQ(obj.refs, 3);
  // A variant holding the array owns it.
  CComVariant holder;
  holder.vt = VT_ARRAY | VT_VARIANT;
  // From here psa belongs to holder and must not be destroyed separately.
  holder.parray = psa;
  CComVariant holderCopy(holder);
  // Copying the variant copies the whole array, so there are two arrays with one reference each,
  // besides v and the test.
  EXPECT_EQ(obj.refs, 4);
  holder.Clear();
  holderCopy.Clear();
  // Clearing both variants destroyed both arrays, which leaves v and the test.
  EXPECT_EQ(obj.refs, 2);

  SAFEARRAY* units = SafeArrayCreateVector(VT_UNKNOWN, 0, 1);
  i = 0;
  // As with BSTR, the interface pointer is passed directly, and the array adds its own reference.
  ASSERT_EQ(SafeArrayPutElement(units, &i, static_cast<IUnknown*>(&obj)), S_OK);
  EXPECT_EQ(obj.refs, 3);
  IUnknown* got = nullptr;
  ASSERT_EQ(SafeArrayGetElement(units, &i, &got), S_OK);
  EXPECT_EQ(got, &obj);
  EXPECT_EQ(obj.refs, 4);
  // Gives back the reference that SafeArrayGetElement added for the caller; destroying the array
  // releases the other.
  got->Release();
  SafeArrayDestroy(units);
  EXPECT_EQ(obj.refs, 2);
}

TEST(SafeArray, BadArguments) {
  EXPECT_EQ(SafeArrayCreate(VT_I4, 0, nullptr), nullptr);
  EXPECT_EQ(SafeArrayCreateVector(VT_NULL, 0, 1), nullptr);
  EXPECT_EQ(SafeArrayDestroy(nullptr), S_OK);
  // Starts as a non-null dummy so that the check can tell a cleared result from an untouched one.
  SAFEARRAY* out = reinterpret_cast<SAFEARRAY*>(1);
  EXPECT_EQ(SafeArrayCopy(nullptr, &out), S_OK);
  EXPECT_EQ(out, nullptr);
  LONG lo;
  EXPECT_EQ(SafeArrayGetLBound(nullptr, 1, &lo), E_INVALIDARG);
  SAFEARRAY* psa = SafeArrayCreateVector(VT_R8, 0, 1);
  LONG i = 0;
  EXPECT_EQ(SafeArrayPutElement(psa, &i, nullptr), E_INVALIDARG);
  SafeArrayLock(psa);
  SAFEARRAYBOUND nb = {5, 0};
  // Resizing could move the data while someone holds a pointer to it, so a lock forbids it.
  EXPECT_EQ(SafeArrayRedim(psa, &nb), DISP_E_ARRAYISLOCKED);
  // The array must be unlocked before it can be destroyed.
  SafeArrayUnlock(psa);
  SafeArrayDestroy(psa);
}
}  // namespace
