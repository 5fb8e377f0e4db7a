// Memory streams and the stream forms of classes, texts and variants.
#include <atlbase.h>
#include <gtest/gtest.h>

#include <vector>

namespace {
// Checks in-memory streams, and then the exact bytes that class ids, texts and variants take when
// written to one. Each test makes its own stream with NewStream, writes to it, and compares the
// raw bytes or reads the value back. Reads and writes share one position, so a test calls Rewind
// between writing and reading. Bytes looks through a clone instead, so inspecting the content does
// not move the position the test goes on using.
CComPtr<IStream> NewStream() {
  CComPtr<IStream> s;
  EXPECT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &s), S_OK);
  return s;
}

void Rewind(IStream* s) {
  LARGE_INTEGER zero{};
  ASSERT_EQ(s->Seek(zero, STREAM_SEEK_SET, nullptr), S_OK);
}

std::vector<unsigned char> Bytes(IStream* s) {
  STATSTG st;
  // STATFLAG_NONAME keeps Stat from allocating a name that would have to be freed here.
  s->Stat(&st, STATFLAG_NONAME);
  std::vector<unsigned char> out(size_t(st.cbSize.QuadPart));
  CComPtr<IStream> c;
  s->Clone(&c);
  LARGE_INTEGER zero{};
  c->Seek(zero, STREAM_SEEK_SET, nullptr);
  ULONG got = 0;
  c->Read(out.data(), ULONG(out.size()), &got);
  // A short read then shows as a shorter vector instead of as trailing zeros.
  out.resize(got);
  return out;
}

TEST(MemoryStream, ReadsWritesSeeksAndClones) {
  CComPtr<IStream> s = NewStream();
  ULONG n = 0;
  ASSERT_EQ(s->Write("abcdef", 6, &n), S_OK);
  EXPECT_EQ(n, 6u);
  Rewind(s);
  char buf[10] = {};
  ASSERT_EQ(s->Read(buf, 4, &n), S_OK);
  EXPECT_EQ(std::string(buf, 4), "abcd");
  // A short read gives what is there and S_FALSE.
  EXPECT_EQ(s->Read(buf, 10, &n), S_FALSE);
  EXPECT_EQ(n, 2u);
  EXPECT_EQ(std::string(buf, 2), "ef");
  EXPECT_EQ(s->Read(buf, 1, &n), S_FALSE);
  EXPECT_EQ(n, 0u);

  LARGE_INTEGER back;
  back.QuadPart = -3;
  ULARGE_INTEGER pos;
  ASSERT_EQ(s->Seek(back, STREAM_SEEK_END, &pos), S_OK);
  EXPECT_EQ(pos.QuadPart, 3u);
  back.QuadPart = -4;
  EXPECT_EQ(s->Seek(back, STREAM_SEEK_SET, &pos), STG_E_INVALIDFUNCTION);

  // Writing past the end leaves zeros in the gap.
  LARGE_INTEGER far;
  // Offset 8 lies two past the end at 6, so one byte written there makes the size 9.
  far.QuadPart = 8;
  s->Seek(far, STREAM_SEEK_SET, nullptr);
  s->Write("z", 1, nullptr);
  EXPECT_EQ(Bytes(s), (std::vector<unsigned char>{'a', 'b', 'c', 'd', 'e', 'f', 0, 0, 'z'}));

  ULARGE_INTEGER size;
  size.QuadPart = 2;
  ASSERT_EQ(s->SetSize(size), S_OK);
  STATSTG st;
  ASSERT_EQ(s->Stat(&st, STATFLAG_NONAME), S_OK);
  EXPECT_EQ(st.cbSize.QuadPart, 2u);
  EXPECT_EQ(st.type, DWORD(STGTY_STREAM));

  // A clone shares the bytes but has its own position.
  CComPtr<IStream> c;
  ASSERT_EQ(s->Clone(&c), S_OK);
  Rewind(c);
  c->Write("XY", 2, nullptr);
  EXPECT_EQ(Bytes(s), (std::vector<unsigned char>{'X', 'Y'}));

  // CopyTo moves bytes from the current position.
  CComPtr<IStream> dst = NewStream();
  // s still stands where its last write left it, so without this the copy would not start at the
  // first byte.
  Rewind(s);
  ULARGE_INTEGER want, read, written;
  want.QuadPart = 100;
  ASSERT_EQ(s->CopyTo(dst, want, &read, &written), S_OK);
  EXPECT_EQ(read.QuadPart, 2u);
  EXPECT_EQ(written.QuadPart, 2u);
  EXPECT_EQ(Bytes(dst), (std::vector<unsigned char>{'X', 'Y'}));
}

TEST(ClassStm, LittleEndianLayout) {
  CComPtr<IStream> s = NewStream();
  const CLSID c = oxrt::make_guid("01020304-0506-0708-090A-0B0C0D0E0F10");
  ASSERT_EQ(WriteClassStm(s, c), S_OK);
  // The first three fields are swapped to little-endian (01020304 gives 4, 3, 2, 1); the last
  // eight bytes keep their order.
  EXPECT_EQ(Bytes(s), (std::vector<unsigned char>{4, 3, 2, 1, 6, 5, 8, 7, 9, 10, 11, 12, 13, 14, 15, 16}));
  Rewind(s);
  CLSID back;
  ASSERT_EQ(ReadClassStm(s, &back), S_OK);
  EXPECT_EQ(back, c);
  EXPECT_EQ(ReadClassStm(s, &back), STG_E_READFAULT);  // nothing left
}

TEST(ClassStm, NullObjectWritesClsidNull) {
  CComPtr<IStream> s = NewStream();
  ASSERT_EQ(OleSaveToStream(nullptr, s), S_OK);
  EXPECT_EQ(Bytes(s), std::vector<unsigned char>(16, 0));
  Rewind(s);
  // A non-null start value proves that the load itself sets the pointer to null.
  IUnknown* p = reinterpret_cast<IUnknown*>(1);
  ASSERT_EQ(OleLoadFromStream(s, IID_IUnknown, reinterpret_cast<void**>(&p)), S_OK);
  EXPECT_EQ(p, nullptr);
}

// The count takes four bytes, counts bytes rather than characters, and includes the 16-bit
// terminator: "Ab" is 3 units, so 6. An empty text therefore writes 2, which leaves 0 to mark a
// null BSTR. In the last case U+00E9 takes one unit, U+1F600 two (D83D DE00) and the terminator
// one, giving 8.
TEST(CComBSTRStream, SixteenBitUnitsWithCount) {
  struct Case {
    const wchar_t* text;  // null: a null BSTR
    std::vector<unsigned char> bytes;
  };
  const Case cases[] = {
      {nullptr, {0, 0, 0, 0}},
      {L"", {2, 0, 0, 0, 0, 0}},
      {L"Ab", {6, 0, 0, 0, 'A', 0, 'b', 0, 0, 0}},
      {L"\u00E9\U0001F600", {8, 0, 0, 0, 0xE9, 0, 0x3D, 0xD8, 0x00, 0xDE, 0, 0}},  // a surrogate pair
  };
  for (const Case& c : cases) {
    CComPtr<IStream> s = NewStream();
    CComBSTR b(c.text);
    ASSERT_EQ(b.WriteToStream(s), S_OK);
    EXPECT_EQ(Bytes(s), c.bytes);
    Rewind(s);
    CComBSTR back(L"old");
    ASSERT_EQ(back.ReadFromStream(s), S_OK);
    if (c.text == nullptr)
      EXPECT_EQ(back.m_str, nullptr);
    else
      EXPECT_EQ(back.str(), std::wstring(c.text));
  }
}

TEST(CComBSTRStream, DamagedInputIsRefused) {
  CComPtr<IStream> s = NewStream();
  // The count is 0x7FFFFFFE, an even number, so only its size can be the reason for the refusal.
  const unsigned char huge[] = {0xFE, 0xFF, 0xFF, 0x7F, 'a', 0};
  s->Write(huge, sizeof huge, nullptr);
  Rewind(s);
  CComBSTR b;
  // A byte count past the stream's end is refused before anything is made,
  // and the error names the count.
  EXPECT_EQ(b.ReadFromStream(s), E_FAIL);
  CComPtr<IErrorInfo> info;
  ASSERT_EQ(GetErrorInfo(0, &info), S_OK);
  CComBSTR description;
  info->GetDescription(&description);
  EXPECT_EQ(std::wstring(description.m_str),
            L"text: its byte count (2147483646) runs past the end of the stream, which holds 2 more bytes");
  CComPtr<IStream> odd = NewStream();
  // Three bytes do follow the count of 3, so the refusal comes from the odd count, which cannot be
  // whole 16-bit units.
  const unsigned char oddCount[] = {3, 0, 0, 0, 'a', 0, 0};
  odd->Write(oddCount, sizeof oddCount, nullptr);
  Rewind(odd);
  EXPECT_EQ(b.ReadFromStream(odd), STG_E_INVALIDHEADER);
}

TEST(CComVariantStream, ValuesRoundTripWithTypeTag) {
  CComVariant values[] = {CComVariant(),        CComVariant(LONG(-7)),  CComVariant(2.5),
                          CComVariant(L"text"), CComVariant(true),      CComVariant(short(-3)),
                          CComVariant(1.5f),    CComVariant(BYTE(200)), CComVariant(LONGLONG(1) << 40)};
  CComVariant nul;
  nul.vt = VT_NULL;
  CComVariant date(36526.25, VT_DATE);
  CComVariant cy;
  cy.vt = VT_CY;
  cy.cyVal.int64 = -123456;
  CComVariant dec;
  ASSERT_EQ(VariantChangeType(&dec, &values[3], 0, VT_EMPTY), S_OK);
  // With 21 digits this is more than a double can hold, so a decimal that went through one would
  // compare unequal.
  CComVariant decSrc(L"-12.3456789012345678901");
  ASSERT_EQ(VariantChangeTypeEx(&dec, &decSrc, 0x0409, 0, VT_DECIMAL), S_OK);

  // The values follow each other in one stream, so a reader that took too many or too few bytes
  // would also spoil the next value. They must be read in the order written.
  CComPtr<IStream> s = NewStream();
  for (CComVariant& v : values) ASSERT_EQ(v.WriteToStream(s), S_OK);
  ASSERT_EQ(nul.WriteToStream(s), S_OK);
  ASSERT_EQ(date.WriteToStream(s), S_OK);
  ASSERT_EQ(cy.WriteToStream(s), S_OK);
  ASSERT_EQ(dec.WriteToStream(s), S_OK);
  Rewind(s);
  for (CComVariant& v : values) {
    CComVariant back;
    ASSERT_EQ(back.ReadFromStream(s), S_OK);
    EXPECT_TRUE(back == v) << "type " << v.vt;
  }
  for (CComVariant* v : {&nul, &date, &cy, &dec}) {
    CComVariant back;
    ASSERT_EQ(back.ReadFromStream(s), S_OK);
    EXPECT_EQ(back.vt, v->vt);
    // A comparison with null gives VARCMP_NULL even when both sides are null, so that is the match
    // expected for nul.
    EXPECT_EQ(VarCmp(&back, v, 0x0409, 0), v->vt == VT_NULL ? VARCMP_NULL : VARCMP_EQ) << "type " << v->vt;
  }
  // Layout: tag then the little-endian value.
  CComPtr<IStream> one = NewStream();
  CComVariant(LONG(0x01020304)).WriteToStream(one);
  EXPECT_EQ(Bytes(one), (std::vector<unsigned char>{3, 0, 4, 3, 2, 1}));
  CComPtr<IStream> txt = NewStream();
  CComVariant(L"A").WriteToStream(txt);
  EXPECT_EQ(Bytes(txt), (std::vector<unsigned char>{8, 0, 4, 0, 0, 0, 'A', 0, 0, 0}));
}

TEST(CComVariantStream, ReferencesWriteTheirValueArraysAreRefused) {
  LONG l = 77;
  CComVariant ref;
  ref.vt = VT_I4 | VT_BYREF;
  ref.plVal = &l;
  CComPtr<IStream> s = NewStream();
  ASSERT_EQ(ref.WriteToStream(s), S_OK);
  // The tag is plain 3, without the by-reference flag, since a pointer would mean nothing to a
  // later reader.
  EXPECT_EQ(Bytes(s), (std::vector<unsigned char>{3, 0, 77, 0, 0, 0}));
  CComVariant arr;
  arr.vt = VT_ARRAY | VT_I4;
  arr.parray = SafeArrayCreateVector(VT_I4, 0, 1);
  CComPtr<IStream> s2 = NewStream();
  EXPECT_EQ(arr.WriteToStream(s2), DISP_E_BADVARTYPE);
  // The type is refused before the tag goes out, so the stream stays empty.
  EXPECT_TRUE(Bytes(s2).empty());
}

TEST(CComVariantStream, UnknownTagIsRefused) {
  CComPtr<IStream> s = NewStream();
  // Read as little-endian this is tag 0x0FFF; v must still be empty after the refusal.
  const unsigned char tag[] = {0xFF, 0x0F};
  s->Write(tag, 2, nullptr);
  Rewind(s);
  CComVariant v;
  EXPECT_EQ(v.ReadFromStream(s), DISP_E_BADVARTYPE);
  EXPECT_EQ(v.vt, VT_EMPTY);
}
}  // namespace
