/*
 * Reads and rewrites dBASE tables (.dbf) at byte level, together with their memo and .cpg
 * companions, beside GDAL's own access to them. ReadLayout turns the header into field offsets,
 * and the in-place writer, the memo index, the text scan and the raw text reader place their reads
 * by it. Memos take two steps: DbaseMemos finds the memo file and collects its sorted block
 * starts, and MemoText later uses these to bound one text. DbaseTextOf decides how a table's bytes
 * are decoded and records misread tables in a mutex-guarded set that DbaseFileText consults, so it
 * has to run first for a table. WidenDbaseTable adds a field by building a complete new file and
 * renaming it over the old one.
 */
#include "dbaserecords.h"

#include "blockfiles.h"

#include <cpl_conv.h>
#include <cpl_string.h>
#include <cpl_vsi.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <set>

namespace gdb {

// A negative descriptor stands for none, as after a failed open, and is not closed.
Fd::~Fd() {
  if (fd >= 0) ::close(fd);
}

namespace {

// One field as its 32-byte descriptor in the header gives it. Its position in DbaseLayout::fields
// is also the index callers use for it.
struct DbaseField {
  std::string name;
  char type = 0;
  unsigned length = 0, decimals = 0;
  size_t offset = 0;  // within the record, after its deletion flag
};

// The parts of the header needed to find a value: record r starts at headerLength + r *
// recordLength, and a field's offset is added to that.
struct DbaseLayout {
  unsigned char version = 0;
  size_t headerLength = 0, recordLength = 0;
  std::vector<DbaseField> fields;
};

// Fills layout from the header; false on a short read, a header too small to hold a field list, or
// fields that overrun the record. After false the layout may be partly filled and is not to be
// used.
bool ReadLayout(InPlaceFile& file, DbaseLayout* layout) {
  unsigned char head[32];
  if (!file.Read(0, head, sizeof head)) return false;
  layout->version = head[0];
  // Both lengths are 16-bit little-endian. Bytes 0x41 0x01 give 65 + 256 = 321, which is 32 fixed
  // bytes, nine descriptors of 32 and the end mark.
  layout->headerLength = size_t(head[8] | head[9] << 8);
  layout->recordLength = size_t(head[10] | head[11] << 8);
  // 33 is the 32 fixed bytes and the 0x0D mark. The test also keeps the subtraction below from
  // wrapping to a huge size.
  if (layout->headerLength < 33) return false;
  std::vector<unsigned char> descriptors(layout->headerLength - 32);
  if (!file.Read(32, descriptors.data(), descriptors.size())) return false;
  // Byte 0 of a record is its deletion flag, so fields of lengths 10 and 8 get the offsets 1 and
  // 11, and offset ends at 19.
  size_t offset = 1;
  // Stops at the 0x0D mark or when less than a whole descriptor is left, so header bytes behind
  // the mark are not taken for fields.
  for (size_t at = 0; at + 32 <= descriptors.size() && descriptors[at] != 0x0D; at += 32) {
    DbaseField field;
    // A name that fills its 11 bytes has no NUL, hence the bounded length.
    field.name.assign(reinterpret_cast<const char*>(&descriptors[at]),
                      strnlen(reinterpret_cast<const char*>(&descriptors[at]), 11));
    field.type = char(descriptors[at + 11]);
    field.length = descriptors[at + 16];
    field.decimals = descriptors[at + 17];
    field.offset = offset;
    offset += field.length;
    layout->fields.push_back(field);
  }
  // Later code copies a field's bytes out of a record buffer without a check of its own and
  // depends on this one. As offset is at least 1, it also refuses a record length of 0.
  return offset <= layout->recordLength;
}

// Puts the blanks before the text when right is set, else after it. A text already longer than
// width comes back whole, so that the caller's length check can refuse it instead of storing a cut
// value.
std::string Padded(std::string text, size_t width, bool right) {
  if (text.size() < width) text.insert(right ? size_t(0) : text.size(), width - text.size(), ' ');
  return text;
}

// The bytes of one value as its field holds them; "" with *why when it cannot.
std::string FieldBytes(OGRFeatureH f, int i, const FieldSpec& wanted, const DbaseField& field, std::string* why) {
  // No value: blanks, which every reader takes for none.
  if (!OGR_F_IsFieldSetAndNotNull(f, i)) return std::string(field.length, ' ');
  // The dBASE type picks the form of the bytes, the OGR type how the value is fetched from the
  // feature.
  const OGRFieldType type = OGR_Fld_GetType(OGR_F_GetFieldDefnRef(f, i));
  std::string text;
  switch (field.type) {
    case 'C':
      text = OGR_F_GetFieldAsString(f, i);
      // Recoded before it is padded, because the field's width counts bytes: an e with an acute
      // accent takes two bytes in UTF-8 and one in CP1252.
      if (!wanted.dbfEncoding.empty() && !EQUAL(wanted.dbfEncoding.c_str(), CPL_ENC_UTF8))
        text = TakeText(CPLRecode(text.c_str(), CPL_ENC_UTF8, wanted.dbfEncoding.c_str()));
      text = Padded(text, field.length, false);
      break;
    case 'N':
    case 'F': {
      // Longer output is cut at 399 characters. A field length comes from one byte and is at most
      // 255, so a cut number still fails the length check below.
      char number[400];
      // The width right-aligns the number: 42 in a field of 5 becomes three blanks and 42, and
      // 3.14159 in a field of 8 with 2 decimals becomes four blanks and 3.14. Integers are
      // formatted as 64-bit values, not through a double, which would lose digits of large ones.
      if (type == OFTInteger || type == OFTInteger64)
        CPLsnprintf(number, sizeof number, "%*lld", int(field.length),
                    static_cast<long long>(OGR_F_GetFieldAsInteger64(f, i)));
      else if (type == OFTReal)
        CPLsnprintf(number, sizeof number, "%*.*f", int(field.length), int(field.decimals),
                    OGR_F_GetFieldAsDouble(f, i));
      else
        CPLsnprintf(number, sizeof number, "%*s", int(field.length), OGR_F_GetFieldAsString(f, i));
      text = number;
      break;
    }
    case 'D': {
      int year = 0, month = 0, day = 0, hour = 0, minute = 0, zone = 0;
      float second = 0;
      // The year range keeps %04d at four characters, so the date comes out as eight: 7 March 2024
      // gives 20240307. The time of day is read but not stored.
      if (!OGR_F_GetFieldAsDateTimeEx(f, i, &year, &month, &day, &hour, &minute, &second, &zone) || year < 0 ||
          year > 9999) {
        *why = "the value is no date";
        return "";
      }
      char date[16];
      snprintf(date, sizeof date, "%04d%02d%02d", year, month, day);
      text = date;
      break;
    }
    case 'L':
      // An integer of 0 is stored as F, one of another value as T.
      if (type == OFTInteger || type == OFTInteger64) {
        text = OGR_F_GetFieldAsInteger64(f, i) ? "T" : "F";
      } else {
        text = OGR_F_GetFieldAsString(f, i);
        // The length is tested first: an empty text has NUL as text[0], and strchr finds NUL at
        // the end of its list.
        if (text.size() != 1 || !std::strchr("TtFfYyNn?", text[0])) {
          *why = "the value is no logical value";
          return "";
        }
      }
      break;
    // Memo fields (M) end up here too, so their block numbers are not changed by this path.
    default: *why = std::string("a field of dBASE type '") + field.type + "' is not written"; return "";
  }
  // The bytes must fill the field exactly, as a longer value would run into the next field. The
  // number 12345 for a field of 3 is refused, not cut; so is a date for a field that is not 8
  // bytes wide.
  if (text.size() != field.length) {
    *why = "the value '" + Trim(text) + "' does not fit the field's " + std::to_string(field.length) + " bytes";
    return "";
  }
  return text;
}

// Up to size bytes of the file from at: no more than the file holds, so a
// damaged length in a memo file costs no memory.
std::string FileBytes(const std::string& path, std::streamoff at, size_t size) {
  // Opened at its end, so that the position is the file's size. A file that cannot be opened
  // counts as empty.
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  const std::streamoff end = in ? std::streamoff(in.tellg()) : 0;
  if (at < 0 || at >= end) return {};
  std::string bytes(std::min(size, size_t(end - at)), '\0');
  if (!in.seekg(at)) return {};
  in.read(bytes.data(), std::streamsize(bytes.size()));
  // A read that came up short leaves only the bytes that arrived.
  bytes.resize(size_t(in.gcount()));
  return bytes;
}

}  // namespace

// Tests only the lower-case name. The upper-case path is returned untested, so a caller gets a
// path even when neither file exists.
std::string DbaseFile(const std::string& folder, const std::string& table) {
  const std::string path = folder + "/" + table + ".dbf";
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) return path;
  return folder + "/" + table + ".DBF";
}

// Overwrites the given fields of one record in place. Values are converted before the first write,
// so one that does not fit leaves the record as it was; a write that fails midway can leave
// earlier fields changed. With span set, the bytes around the written fields are read back for the
// caller, and spanAt must be set as well.
HRESULT WriteDbaseFields(const std::string& file, GIntBig record, OGRFeatureH f,
                         const std::vector<const FieldSpec*>& fields, const std::string& what, uint64_t* spanAt,
                         std::string* span) {
  InPlaceFile in(file, O_RDWR);
  DbaseLayout layout;
  if (!ReadLayout(in, &layout))
    return Fail(VESK_E_GDB_STORE_FAILED, what + ": the header of '" + file + "' cannot be read" +
                                             (errno ? std::string(": ") + strerror(errno) : ""));
  const std::string row = what + ", row " + std::to_string(record);
  // The records GDAL added and has not counted in the header yet are there.
  const auto held = [&](GIntBig at) {
    char last = 0;
    // Tests a record by reading its last byte, without asking the header's count. With a header of
    // 97 bytes and records of 20, record 2 ends at byte 97 + 3 * 20 - 1 = 156.
    return at >= 0 && in.Read(uint64_t(layout.headerLength) + uint64_t(at + 1) * layout.recordLength - 1, &last, 1);
  };
  if (!held(record)) return Fail(VESK_E_GDB_STORE_FAILED, row + ": the table holds no such record", IID_IRow);
  std::vector<std::pair<const DbaseField*, std::string>> values;
  for (const FieldSpec* wanted : fields) {
    // The OGR index is used as the position in the file's own descriptors, so the two must be in
    // the same order.
    const int i = wanted->ogrIndex;
    if (i < 0 || size_t(i) >= layout.fields.size())
      return Fail(VESK_E_GDB_INVALID_FIELD, row + ": field '" + wanted->name + "' is not in the file", IID_IRow);
    std::string why;
    std::string bytes = FieldBytes(f, i, *wanted, layout.fields[size_t(i)], &why);
    if (!why.empty())
      return Fail(VESK_E_GDB_VALUE_TYPE_MISMATCH, row + ", field '" + wanted->name + "': " + why, IID_IRow);
    // Points into layout.fields, which must not grow while values is in use.
    values.emplace_back(&layout.fields[size_t(i)], std::move(bytes));
  }
  const uint64_t start = uint64_t(layout.headerLength) + uint64_t(record) * layout.recordLength;
  bool written = true;
  // Start values for a minimum and a maximum: with no field written, first stays above end and no
  // span is read.
  uint64_t first = UINT64_MAX, end = 0;
  for (const auto& [field, bytes] : values) {
    if (!(written = in.Write(start + field->offset, bytes.data(), bytes.size()))) break;
    first = std::min<uint64_t>(first, start + field->offset);
    end = std::max<uint64_t>(end, start + field->offset + bytes.size());
  }
  // One range from the first written byte to the last, including untouched fields between them.
  // Fields at offsets 1 (10 bytes) and 30 (5 bytes) give 34 bytes from start + 1. A failed read
  // empties the span but does not fail the write.
  if (written && span && first < end) {
    span->resize(size_t(end - first));
    if (in.Read(first, span->data(), span->size()))
      *spanAt = first;
    else
      span->clear();
  }
  // Saved because Close may change errno. After a failed write the write's error is put back; when
  // the writes went well and Close failed, its own error stays and the whole call fails.
  const int error = errno;
  if (in.Close() || !written)
    errno = error;
  else
    written = false;
  if (written) return S_OK;
  // Asks with the path without its 4-character extension. A refusal found there explains more than
  // errno does and is reported in its place.
  const std::string refused = ShapefileRefusal(file.substr(0, file.size() - 4));
  return Fail(
      VESK_E_GDB_STORE_FAILED,
      row + " cannot be stored: " + (refused.empty() ? file + ": " + strerror(errno) : WithoutBlockPrefix(refused)),
      IID_IRow);
}

// Gives memos one entry per field of the table: null for a field that is no memo, and one shared
// DbaseMemo for the memo fields. A header that cannot be read yields S_OK with an empty list, so
// callers must check the size before they index it. On an error the list may be partly filled.
HRESULT DbaseMemos(const std::string& dbf, std::vector<std::shared_ptr<const DbaseMemo>>* memos) {
  memos->clear();
  DbaseLayout layout;
  uint32_t records = 0;
  {
    InPlaceFile file(dbf, O_RDONLY);
    if (!ReadLayout(file, &layout)) return S_OK;
    unsigned char count[4];
    // If the count cannot be read, records stays 0 and no memo starts are collected.
    if (file.Read(4, count, 4))
      records = uint32_t(count[0]) | uint32_t(count[1]) << 8 | uint32_t(count[2]) << 16 | uint32_t(count[3]) << 24;
  }
  // FoxPro tables (0xF5, and Visual FoxPro's 0x30 and 0x31) keep their memos in a .fpt.
  const bool foxPro = layout.version == 0xF5 || layout.version == 0x30 || layout.version == 0x31;
  const std::string stem = dbf.substr(0, dbf.size() - 4);
  std::shared_ptr<DbaseMemo> memo;
  std::vector<const DbaseField*> memoFields;
  for (const DbaseField& field : layout.fields) {
    // Added before the type is tested, so that an entry's index equals its field's index.
    memos->emplace_back();
    if (field.type != 'M') continue;
    // The form read here is a block number in ten decimal digits.
    if (field.length != 10)
      return Fail(VESK_E_GDB_DAMAGED_TABLE, "'" + dbf + "' cannot be read: its memo field '" + field.name +
                                                "' names its blocks in binary (Visual FoxPro), which is not read");
    // The memo file is looked up and its header read at the first memo field; later ones reuse the
    // result.
    if (!memo) {
      const std::string refused = "'" + dbf + "' cannot be read: its memo field '" + field.name +
                                  "' keeps its texts in '" + CPLGetBasename(dbf.c_str()) + (foxPro ? ".fpt" : ".dbt") +
                                  "', ";
      // The first name that exists wins, lower case before upper. A table that is not FoxPro may
      // still keep its memos in a .fpt, so that is tried after .dbt.
      for (const char* extension : foxPro ? std::vector<const char*>{".fpt", ".FPT"}
                                          : std::vector<const char*>{".dbt", ".DBT", ".fpt", ".FPT"}) {
        struct stat st;
        if (::stat((stem + extension).c_str(), &st) != 0) continue;
        memo = std::make_shared<DbaseMemo>();
        memo->path = stem + extension;
        memo->size = uint64_t(st.st_size);
        break;
      }
      if (!memo) return Fail(VESK_E_GDB_DAMAGED_TABLE, refused + "which is missing");
      // 22 bytes reach the dBASE IV block size at bytes 20 and 21; the FoxPro header needs just
      // the first 8.
      const std::string head = FileBytes(memo->path, 0, 22);
      if (head.size() < 8) return Fail(VESK_E_GDB_DAMAGED_TABLE, refused + "which holds no memo file header");
      // The extension found decides, not the table's version byte, so a dBASE table with a .fpt
      // gets FoxPro's block layout.
      if (Lower(memo->path.substr(memo->path.size() - 4)) == ".fpt") {
        // FoxPro writes its block size big-endian at byte 6.
        memo->kind = DbaseMemo::Kind::FoxPro;
        // Bytes 0x02 0x00 give 512 here, while the same pair in the little-endian dBASE IV header
        // would give 2. The size must not be 0, since MemoText divides by it.
        memo->blockSize = uint32_t(uint8_t(head[6])) << 8 | uint32_t(uint8_t(head[7]));
        if (memo->blockSize == 0)
          return Fail(VESK_E_GDB_DAMAGED_TABLE, refused + "whose header gives a block size of 0");
      } else if (layout.version & 0x08) {
        // dBASE IV writes its block size into the memo file's header.
        memo->kind = DbaseMemo::Kind::Dbase4;
        // A header too short for the size, or a size below 32, leaves blockSize at its default.
        const uint32_t size = head.size() == 22 ? uint8_t(head[20]) | uint32_t(uint8_t(head[21])) << 8 : 0;
        if (size >= 32) memo->blockSize = size;
      }
    }
    memoFields.push_back(&field);
    // The entry shares the object that the pass below still fills, so the starts added later are
    // seen through it.
    memos->back() = memo;
  }
  if (!memo) return S_OK;
  // Where every memo starts, from one pass over the records.
  std::ifstream in(dbf, std::ios::binary);
  // The deletion flag is not looked at in this pass: the memo of a deleted record still bounds the
  // one before it. A short read ends the pass early and keeps what was collected.
  in.seekg(std::streamoff(layout.headerLength));
  std::vector<char> record(layout.recordLength);
  for (uint32_t r = 0; r < records && in.read(record.data(), std::streamsize(record.size())); ++r)
    for (const DbaseField* field : memoFields) {
      const std::string digits = Trim(std::string(&record[field->offset], field->length));
      const long long block = std::strtoll(digits.c_str(), nullptr, 10);
      // A blank field parses as 0 and means no memo, so it adds no start.
      if (block > 0) memo->starts.push_back(uint64_t(block));
    }
  // MemoText searches this list by bisection and needs it sorted. Repeats, as when two records
  // name one block, are dropped.
  std::sort(memo->starts.begin(), memo->starts.end());
  memo->starts.erase(std::unique(memo->starts.begin(), memo->starts.end()), memo->starts.end());
  return S_OK;
}

namespace {

// The encoding a .cpg names, as GDAL reads the name: a code page number, an
// ISO 8859 part, UTF-8, or any other name as it stands.
std::string EncodingOfCpgName(const std::string& name) {
  // A name that does not begin with digits gives 0 and falls through both ranges. "1252" becomes
  // CP1252; "8859-1" and "88591" both become ISO-8859-1; "CP1252" stays as it is.
  const int number = std::atoi(name.c_str());
  if ((number >= 437 && number <= 950) || (number >= 1250 && number <= 1258)) return "CP" + std::to_string(number);
  if (STARTS_WITH_CI(name.c_str(), "8859")) return "ISO-8859-" + name.substr(name.size() > 4 && name[4] == '-' ? 5 : 4);
  if (EQUAL(name.c_str(), "UTF-8") || EQUAL(name.c_str(), "UTF8")) return CPL_ENC_UTF8;
  return name;
}

// The cast matters where char is signed: there a byte of 0x80 or more would be negative and pass
// the test.
bool Ascii(const char* text, size_t size) {
  for (size_t i = 0; i < size; ++i)
    if (static_cast<unsigned char>(text[i]) >= 0x80) return false;
  return true;
}

// Where a text of the table is: a record's field, or a field's name (record 0).
struct TextPlace {
  // Counted from 1, since 0 is taken for a field's name.
  uint32_t record = 0;
  size_t field = 0;
};

// What one pass over the names and text fields of a table found, kept per
// file while it stays as it was.
struct DbaseTextScan {
  // Size and modification time are the stamp by which a kept scan is recognised as current.
  off_t size = 0;
  timespec mtime{};
  bool read = false;
  std::vector<std::string> names;  // the table's bytes
  bool utf8 = false, other = false;
  TextPlace firstUtf8, firstOther;  // of text outside ASCII that is UTF-8, and that is not
};

// Returns the kept scan if the file's size and time still match, else reads the table anew. The
// lock is held during the read, so scans of other tables wait, and two threads do not scan the
// same file twice. A file that cannot be examined gives an empty scan that is not kept.
std::shared_ptr<const DbaseTextScan> ScanDbaseText(const std::string& dbf) {
  static std::mutex s_mutex;
  static std::map<std::string, std::shared_ptr<const DbaseTextScan>> s_scans;
  struct stat st;
  if (::stat(dbf.c_str(), &st) != 0) return std::make_shared<DbaseTextScan>();
  std::lock_guard<std::mutex> lock(s_mutex);
  // A reference into the map, usable while the lock is held. Replacing the entry does not disturb
  // callers with the old scan, as they share its ownership.
  auto& held = s_scans[dbf];
  if (held && held->size == st.st_size && held->mtime.tv_sec == st.st_mtim.tv_sec &&
      held->mtime.tv_nsec == st.st_mtim.tv_nsec)
    return held;
  auto scan = std::make_shared<DbaseTextScan>();
  // The stamp was taken before the file is read. If the table changes during the pass, the next
  // call sees a different stamp and scans again.
  scan->size = st.st_size;
  scan->mtime = st.st_mtim;
  InPlaceFile file(dbf, O_RDONLY);
  DbaseLayout layout;
  unsigned char count[4];
  if (ReadLayout(file, &layout) && file.Read(4, count, 4)) {
    scan->read = true;
    // Sorts one text into UTF-8 or other and remembers the first place of both. Plain ASCII is
    // skipped, as it reads the same either way and tells nothing about the encoding.
    const auto note = [&](const char* text, size_t size, TextPlace place) {
      if (Ascii(text, size)) return;
      if (CPLIsUTF8(std::string(text, size).c_str(), -1)) {
        if (!scan->utf8) scan->firstUtf8 = place;
        scan->utf8 = true;
      } else {
        if (!scan->other) scan->firstOther = place;
        scan->other = true;
      }
    };
    uint32_t records =
        uint32_t(count[0]) | uint32_t(count[1]) << 8 | uint32_t(count[2]) << 16 | uint32_t(count[3]) << 24;
    // Trims the header's count to the records the file has room for: 1000 bytes with a header of
    // 97 and records of 20 hold (1000 - 97) / 20 = 45. Without this a damaged count would ask for
    // blocks past the end.
    if (layout.recordLength > 0 && uint64_t(st.st_size) >= layout.headerLength)
      records =
          uint32_t(std::min<uint64_t>(records, (uint64_t(st.st_size) - layout.headerLength) / layout.recordLength));
    // The records a block at a time: text sits at fixed places in each.
    const size_t perBlock = std::max<size_t>(1, (1 << 20) / std::max<size_t>(1, layout.recordLength));
    std::vector<char> block;
    for (uint32_t first = 0; first < records && layout.recordLength > 0;) {
      const size_t n = std::min<size_t>(perBlock, records - first);
      block.resize(n * layout.recordLength);
      if (!file.Read(uint64_t(layout.headerLength) + uint64_t(first) * layout.recordLength, block.data(), block.size()))
        break;
      for (size_t r = 0; r < n; ++r) {
        const char* record = block.data() + r * layout.recordLength;
        if (record[0] == '*') continue;  // deleted: never read
        for (size_t i = 0; i < layout.fields.size(); ++i) {
          const DbaseField& field = layout.fields[i];
          if (field.type != 'C' || field.offset + field.length > layout.recordLength) continue;
          const char* text = record + field.offset;
          size_t size = field.length;
          while (size > 0 && (text[size - 1] == ' ' || text[size - 1] == '\0')) --size;
          // The place is counted from 1 over the whole table: the first record of a block that
          // starts at 5242 is noted as 5243.
          note(text, size, {uint32_t(first + r + 1), i});
        }
      }
      first += uint32_t(n);
    }
    // The names after the values: a warning names a value where there is one.
    for (size_t i = 0; i < layout.fields.size(); ++i) {
      // Kept undecoded, since the encoding to show them in is chosen later by the caller.
      scan->names.push_back(layout.fields[i].name);
      note(layout.fields[i].name.data(), layout.fields[i].name.size(), {0, i});
    }
  }
  file.Close();
  // Kept even when the header could not be read, so a damaged table is not read again until it
  // changes.
  held = scan;
  return held;
}

// Tables whose code page name GDAL took otherwise than it stands (behind a
// byte order mark): GDAL may recode their text by it and drop bytes, so
// their text is read from the file.
std::mutex g_misreadLock;
// Holds paths as DbaseTextOf was given them. A lookup finds a table only by the same spelling of
// its path.
std::set<std::string> g_misread;

}  // namespace

// Gives the undecoded bytes of a text field, without trailing padding, for a table in g_misread.
// False means the text was not fetched here: the table is not listed, the field is not of type C,
// or the read failed. record counts from 0, unlike TextPlace.
bool DbaseFileText(const std::string& dbf, long long record, int field, std::string* text) {
  {
    // Released at the end of this block, so the file is read without holding up other threads.
    std::lock_guard<std::mutex> lock(g_misreadLock);
    if (!g_misread.count(dbf)) return false;
  }
  InPlaceFile file(dbf, O_RDONLY);
  DbaseLayout layout;
  if (record < 0 || field < 0 || !ReadLayout(file, &layout) || size_t(field) >= layout.fields.size()) return false;
  const DbaseField& f = layout.fields[size_t(field)];
  if (f.type != 'C' || f.offset + f.length > layout.recordLength) return false;
  std::string bytes(f.length, '\0');
  if (!file.Read(uint64_t(layout.headerLength) + uint64_t(record) * layout.recordLength + f.offset, bytes.data(),
                 bytes.size()))
    return false;
  // The length 2 is given because the literal would otherwise end at its NUL. For a field of
  // padding alone, find_last_not_of returns npos, and npos + 1 is 0, so the whole text is erased.
  bytes.erase(bytes.find_last_not_of(std::string(" \0", 2)) + 1);
  *text = std::move(bytes);
  return true;
}

// Chooses between four outcomes. With raw unset, GDAL's decoding stands. With raw set, the bytes
// are read by the code page in taken, or as UTF-8 when taken is empty. When text is found that is
// not UTF-8, taken is the assumed encoding and a warning says where and why.
DbaseTextRule DbaseTextOf(const std::string& dbf, const std::string& gdalEncoding, const std::string& assumed) {
  DbaseTextRule rule;
  // What the table declares: its .cpg, read as its name with a byte order
  // mark and blanks around it ignored.
  std::string cpgName, declared;
  // Remembers that a .cpg was there even if it named nothing; the warning tells the two cases
  // apart.
  bool cpg = false;
  const std::string stem = dbf.substr(0, dbf.size() - 4);
  for (const char* extension : {".cpg", ".CPG"}) {
    std::string text;
    std::ifstream in(stem + extension, std::ios::binary);
    if (!in) continue;
    cpg = true;
    char buffer[256];
    in.read(buffer, sizeof buffer);
    text.assign(buffer, size_t(in.gcount()));
    // Removed before the blanks are trimmed, as the mark would otherwise stay in front of the
    // name.
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
    cpgName = Trim(text);
    break;
  }
  // A name GDAL cannot recode from is dropped from declared and then counts as no declaration;
  // cpgName keeps it for the warning.
  if (cpg && !cpgName.empty()) {
    declared = EncodingOfCpgName(cpgName);
    QuietGdal quiet;
    if (!EQUAL(declared.c_str(), CPL_ENC_UTF8) && !CPLCanRecode("a", declared.c_str(), CPL_ENC_UTF8)) declared.clear();
  }
  // GDAL decodes the table from the code page its header, its .cpg or the
  // SHAPE_ENCODING setting names; a name it read otherwise than the .cpg
  // says (a byte order mark before it) leaves the bytes as they are.
  const char* setting = CPLGetConfigOption("SHAPE_ENCODING", "");
  // GDAL's code page is accepted when there is no .cpg to contradict it, or when it agrees with
  // the .cpg or with the setting. An empty or UTF-8 encoding goes on, as the bytes may then be
  // something else.
  if (!gdalEncoding.empty() && !EQUAL(gdalEncoding.c_str(), CPL_ENC_UTF8) &&
      (!cpg || EQUAL(gdalEncoding.c_str(), declared.c_str()) || EQUAL(gdalEncoding.c_str(), setting)))
    return rule;
  rule.raw = true;
  rule.declaredUtf8 = EQUAL(declared.c_str(), CPL_ENC_UTF8);
  // Another encoding that gets this far disagrees with the .cpg, so DbaseFileText must fetch the
  // table's text from the file.
  if (!gdalEncoding.empty() && !EQUAL(gdalEncoding.c_str(), CPL_ENC_UTF8)) {
    std::lock_guard<std::mutex> lock(g_misreadLock);
    g_misread.insert(dbf);
  }
  // A code page GDAL passed over, its name behind a byte order mark or blanks: read as it says.
  if (!declared.empty() && !EQUAL(declared.c_str(), CPL_ENC_UTF8)) {
    rule.taken = declared;
    return rule;
  }
  // Reached only without a usable code page in the .cpg, so the pass over the whole table is
  // spared otherwise.
  const std::shared_ptr<const DbaseTextScan> scan = ScanDbaseText(dbf);
  // What lies outside ASCII reads as UTF-8, so no other encoding and no warning is needed.
  if (!scan->other) return rule;
  // One encoding is taken for the whole table, even if parts of its text would also read as UTF-8.
  rule.taken = assumed;
  // Decodes a field's name by the assumed encoding, to make the message readable. An index beyond
  // the scanned names gives an empty name.
  const auto name = [&](size_t field) {
    const std::string& bytes = field < scan->names.size() ? scan->names[field] : std::string();
    QuietGdal quiet;
    return TakeText(CPLRecode(bytes.c_str(), assumed.c_str(), CPL_ENC_UTF8));
  };
  const auto place = [&](const TextPlace& at) {
    return at.record == 0 ? "the name of field " + name(at.field)
                          : "record " + std::to_string(at.record) + " (field " + name(at.field) + ")";
  };
  const TextPlace& first = scan->firstOther;
  rule.warning = first.record == 0
                     ? "The name of field " + name(first.field) + " of '" + dbf + "' is not UTF-8"
                     : "Field " + name(first.field) + " of '" + dbf +
                           "' holds text that is not UTF-8, first in record " + std::to_string(first.record);
  if (rule.declaredUtf8)
    rule.warning += ", though its .cpg names UTF-8";
  else if (!cpg)
    rule.warning += ", and the table names no encoding (no .cpg, no code page in its header)";
  else if (cpgName.empty())
    rule.warning += ", and its .cpg names no encoding";
  else
    rule.warning += ", and its .cpg names '" + cpgName + "', an encoding GDAL does not know";
  if (scan->utf8)
    rule.warning += "; text that also reads as UTF-8 is there too, first in " + place(scan->firstUtf8) +
                    ": the table shows more than one encoding, and all its text is read as " + assumed + ".";
  else
    rule.warning += "; its text is read as " + assumed + ".";
  return rule;
}

// Returns the memo that block, a field's decimal digits, points to. damage is emptied first and
// then tells what was wrong; text may come back together with it, holding what could still be
// read, so callers have to look at both. The caller must have filled memo through DbaseMemos, for
// the kind, block size and sorted starts.
std::string MemoText(const DbaseMemo& memo, const char* block, std::string* damage) {
  damage->clear();
  const long long number = std::strtoll(block, nullptr, 10);
  // Blank digits or 0 mean that the record has no memo, which is no damage.
  if (number <= 0) return {};
  const uint64_t at = uint64_t(number) * memo.blockSize;
  // Comparing by division catches numbers so large that the product above wraps. With 2048 bytes
  // in blocks of 512, block 3 starts at 1536 and is read; block 4 would start at 2048, the end,
  // and is refused.
  if (number > (long long)(memo.size / memo.blockSize) || at >= memo.size) {
    *damage = "it starts at block " + std::to_string(number) + ", past the end of the memo file";
    return {};
  }
  // No further than where the next memo starts, or the file ends.
  const auto next = std::upper_bound(memo.starts.begin(), memo.starts.end(), uint64_t(number));
  // The next start is the first one greater than this block. With starts 1, 4 and 9 and blocks of
  // 512, the memo at 4 ends by byte 9 * 512 = 4608. The file's size still caps it, as a start may
  // itself lie past the end.
  const uint64_t end =
      next == memo.starts.end() ? memo.size : std::min<uint64_t>(memo.size, *next * uint64_t(memo.blockSize));
  std::ifstream in(memo.path, std::ios::binary);
  if (!in.seekg(std::streamoff(at))) {
    *damage = "the memo file cannot be read";
    return {};
  }
  // Reads on from where the last read stopped, and returns fewer bytes at the end of the file.
  const auto read = [&](uint64_t size) {
    std::string bytes(size_t(size), '\0');
    in.read(bytes.data(), std::streamsize(bytes.size()));
    bytes.resize(size_t(in.gcount()));
    return bytes;
  };
  // dBASE III blocks have no header, so nothing is consumed and the text loop below starts at the
  // block's first byte.
  const std::string head = memo.kind == DbaseMemo::Kind::Dbase3 ? std::string() : read(std::min<uint64_t>(8, end - at));
  if (head.size() == 8 && (memo.kind == DbaseMemo::Kind::FoxPro || head.compare(0, 4, "\xFF\xFF\x08\x00", 4) == 0)) {
    const auto byte = [&](size_t i) { return uint64_t(uint8_t(head[i])); };
    // dBASE IV counts its 8 bytes of header in the length, little-endian; FoxPro does not, big-endian.
    uint64_t length = byte(4) << 24 | byte(5) << 16 | byte(6) << 8 | byte(7);
    // Length bytes 0x0D 0 0 0 count 13 with the header, so 5 bytes of text. A count of 8 or less
    // gives an empty text instead of wrapping below 0.
    if (memo.kind == DbaseMemo::Kind::Dbase4) {
      const uint64_t whole = byte(4) | byte(5) << 8 | byte(6) << 16 | byte(7) << 24;
      length = whole > 8 ? whole - 8 : 0;
    }
    // The 8 header bytes are already consumed, so the text follows directly. The subtraction
    // cannot wrap, since a full header was read between at and end.
    if (length <= end - at - 8) return read(length);
    *damage = "its length of " + std::to_string(length) + " bytes runs past " +
              (end == memo.size ? std::string("the end of the memo file") : "the start of the next memo");
    // What follows the text in its last block is no text.
    std::string text = read(end - at - 8);
    // With no marker found the position is npos, and substr returns the whole text.
    return text.substr(0, text.find_first_of(std::string("\x1A\0", 2)));
  }
  if (memo.kind != DbaseMemo::Kind::Dbase3) {
    *damage = memo.kind == DbaseMemo::Kind::FoxPro ? "its block holds no memo header"
                                                   : "its block does not start as a dBASE IV memo does";
    // A head shorter than 8 bytes leaves the stream failed, and seekg would do nothing until that
    // is cleared. Going back to the block's start makes the bytes tried as a header part of the
    // text.
    in.clear();
    in.seekg(std::streamoff(at));
  }
  // Text up to its end marker: dBASE III writes 0x1A (twice); no text holds a NUL.
  std::string text;
  // Read in pieces of 64 KiB up to the memo's bound, so a short text does not load the whole rest
  // of the file.
  for (uint64_t from = at; from < end;) {
    const std::string bytes = read(std::min<uint64_t>(end - from, 64 * 1024));
    if (bytes.empty()) break;
    const size_t stop = bytes.find_first_of(std::string("\x1A\0", 2));
    if (stop != std::string::npos) {
      text.append(bytes, 0, stop);
      // An earlier finding about the missing header is kept and not replaced by this one.
      if (bytes[stop] == '\0' && damage->empty()) *damage = "its text ends in NUL bytes, not in its end marker";
      return text;
    }
    text += bytes;
    from += bytes.size();
  }
  if (damage->empty())
    *damage = std::string("its end marker is missing before ") +
              (end == memo.size ? "the end of the memo file" : "the start of the next memo");
  return text;
}

namespace {

// Repeats pread until size bytes have come, as one call may return fewer or be interrupted. The
// end of the file sets no errno, so EIO is put there for the message Reason builds.
bool ReadAll(int fd, void* data, size_t size, off_t at) {
  for (size_t got = 0; got < size;) {
    const ssize_t n = ::pread(fd, static_cast<char*>(data) + got, size - got, at + off_t(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    got += size_t(n);
  }
  return true;
}

// The counterpart of ReadAll. A write that stores nothing without an error is reported as ENOSPC.
bool WriteAll(int fd, const void* data, size_t size, off_t at) {
  for (size_t done = 0; done < size;) {
    const ssize_t n = ::pwrite(fd, static_cast<const char*>(data) + done, size - done, at + off_t(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = ENOSPC;
      return false;
    }
    done += size_t(n);
  }
  return true;
}

// Reads errno, so it has to be called before anything else that may change it.
std::string Reason(const std::string& what) { return what + ": " + std::strerror(errno); }

// What GDAL makes of the table's header with the field added: the header,
// and the first record widened when there is one, written from a copy of
// them in memory (with the table's code page, which GDAL names the field in).
std::string WidenedHead(const std::string& dbf, const std::string& head, const std::string& first, OGRFieldDefnH field,
                        std::string* why) {
  // Gives concurrent calls separate folders in GDAL's memory file system.
  static std::atomic<unsigned> s_next{0};
  const std::string folder = "/vsimem/gdb_dbase_widen_" + std::to_string(s_next++);
  std::string probe = head;
  const uint32_t count = first.empty() ? 0 : 1;
  // The copy holds one record at most, so its count in bytes 4 to 7, little-endian, is set to
  // match; the real count would promise records that are not there.
  for (int i = 0; i < 4; ++i) probe[size_t(4 + i)] = char((count >> (8 * i)) & 0xff);
  probe += first + "\x1a";
  VSIMkdir(folder.c_str(), 0755);
  const auto put = [](const std::string& path, const std::string& bytes) {
    if (VSILFILE* f = VSIFOpenL(path.c_str(), "wb")) {
      VSIFWriteL(bytes.data(), 1, bytes.size(), f);
      VSIFCloseL(f);
    }
  };
  put(folder + "/t.dbf", probe);
  const std::string stem = dbf.substr(0, dbf.size() - 4);
  for (const char* extension : {".cpg", ".CPG"})
    if (std::string page = FileBytes(stem + extension, 0, 64); !page.empty()) {
      // Stored in lower case whichever name it had, so the copy has a single .cpg.
      put(folder + "/t.cpg", page);
      break;
    }
  std::string out;
  {
    const char* drivers[] = {GdalDriverOf(WsKind::Shapefile), nullptr};
    // Opened in a block of its own, so that the dataset is closed and its changes are in the file
    // before the bytes are read back.
    DatasetPtr ds(GDALOpenEx((folder + "/t.dbf").c_str(), GDAL_OF_VECTOR | GDAL_OF_UPDATE, drivers, nullptr, nullptr));
    OGRLayerH layer = ds ? GDALDatasetGetLayer(ds.get(), 0) : nullptr;
    if (!layer)
      *why = "its header cannot be read: " + GdalError();
    else if (OGR_L_CreateField(layer, field, FALSE) != OGRERR_NONE)
      *why = GdalError();
  }
  if (why->empty()) {
    vsi_l_offset size = 0;
    // FALSE leaves the buffer owned by the memory file, so its bytes are copied before the folder
    // is removed.
    if (const GByte* bytes = VSIGetMemFileBuffer((folder + "/t.dbf").c_str(), &size, FALSE))
      out.assign(reinterpret_cast<const char*>(bytes), size_t(size));
  }
  VSIRmdirRecursive(folder.c_str());
  return out;
}

// The wider file, unnamed in dbf's folder until it is whole, as the table's
// user made the table: owner, group, mode and extended attributes.
std::string NewFileLike(int table, const struct stat& st, const std::string& folder, Fd* made, std::string* named) {
  // Mode 0600 keeps others out until the owner and mode of the table are set.
  made->fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  // These errors mean that the kernel or file system has no unnamed files. The fallback has a
  // visible name, which goes back in named so that the caller can remove it on failure.
  if (made->fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
    std::string pattern = folder + "/.widening.XXXXXX";
    made->fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (made->fd >= 0) *named = pattern;
  }
  if (made->fd < 0) return Reason("a wider table cannot be written beside it");
  struct stat now;
  if (::fstat(made->fd, &now) != 0) return Reason("a wider table cannot be written beside it");
  // Ownership is changed only where it differs, since an unprivileged process may not give files
  // away. The mode is set afterwards because a change of owner can clear the set-user-ID and
  // set-group-ID bits.
  if ((now.st_uid != st.st_uid || now.st_gid != st.st_gid) && ::fchown(made->fd, st.st_uid, st.st_gid) != 0)
    return Reason("a wider table in its place could not keep its owner and group");
  if (::fchmod(made->fd, st.st_mode & 07777) != 0) return Reason("a wider table in its place could not keep its mode");
  const ssize_t listed = ::flistxattr(table, nullptr, 0);
  // A file system without extended attributes has none to copy, which counts as success.
  if (listed < 0) return errno == ENOTSUP ? "" : Reason("its extended attributes cannot be read");
  std::string names(size_t(listed), '\0');
  const ssize_t got = ::flistxattr(table, names.data(), names.size());
  if (got < 0) return Reason("its extended attributes cannot be read");
  names.resize(size_t(got));
  // The list is a run of names with a NUL after each, so a step is the name's length and one.
  for (size_t at = 0; at < names.size(); at += std::strlen(names.c_str() + at) + 1) {
    const char* name = names.c_str() + at;
    const ssize_t length = ::fgetxattr(table, name, nullptr, 0);
    if (length < 0) return Reason(std::string("its extended attribute '") + name + "' cannot be read");
    std::string value(size_t(length), '\0');
    const ssize_t read = ::fgetxattr(table, name, value.data(), value.size());
    if (read < 0) return Reason(std::string("its extended attribute '") + name + "' cannot be read");
    value.resize(size_t(read));
    // One the new file has already (a security label) stays as it is.
    std::string has(value.size() + 1, '\0');
    // The spare byte in the buffer makes a longer value differ in length, and keeps the size above
    // 0 for an empty value, where fgetxattr would merely report a length.
    if (::fgetxattr(made->fd, name, has.data(), has.size()) == read && has.compare(0, value.size(), value) == 0)
      continue;
    if (::fsetxattr(made->fd, name, value.data(), value.size(), 0) != 0)
      return Reason(std::string("a wider table in its place could not keep its extended attribute '") + name + "'");
  }
  return "";
}

}  // namespace

// Adds field to the table and returns "" or the reason it could not. The old file is not written
// to: up to the rename a failure leaves the table as it was. lock may be null.
std::string WidenDbaseTable(const std::string& dbf, OGRFieldDefnH field, WriterLock* lock) {
  Fd table;
  // O_NONBLOCK keeps the open from hanging on a pipe, which the test for a plain file then
  // refuses.
  table.fd = ::open(dbf.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  struct stat st;
  if (table.fd < 0 || ::fstat(table.fd, &st) != 0) return Reason("it cannot be read");
  if (!S_ISREG(st.st_mode)) return "it is not a plain file";
  // Another name of the file would keep the narrower table.
  if (st.st_nlink > 1) return "it has other names (hard links), which a wider table in its place would not keep";
  unsigned char fixed[32];
  if (!ReadAll(table.fd, fixed, sizeof fixed, 0)) return Reason("its header cannot be read");
  const size_t headerLength = size_t(fixed[8] | fixed[9] << 8), recordLength = size_t(fixed[10] | fixed[11] << 8);
  const uint64_t records =
      uint64_t(fixed[4]) | uint64_t(fixed[5]) << 8 | uint64_t(fixed[6]) << 16 | uint64_t(fixed[7]) << 24;
  if (headerLength < 33 || recordLength < 1) return "its header is damaged";
  std::string head(headerLength, '\0');
  if (!ReadAll(table.fd, head.data(), head.size(), 0)) return Reason("its header cannot be read");
  // With a header of 97 bytes, end goes 32, 64, 96, and byte 96 must be the 0x0D mark. The loop's
  // bound keeps head[end] inside the header.
  size_t end = 32;  // where the field descriptors end
  while (end + 32 < head.size() && head[end] != '\x0d') end += 32;
  if (head[end] != '\x0d') return "its header is damaged";
  if (uint64_t(st.st_size) < headerLength + records * recordLength)
    return "it holds fewer records than its header counts";
  std::string first(records > 0 ? recordLength : 0, '\0');
  if (!first.empty() && !ReadAll(table.fd, first.data(), first.size(), off_t(headerLength)))
    return Reason("its records cannot be read");

  // GDAL's own descriptor of the field, and what it fills a record's new
  // bytes with; the table's other header bytes stay.
  std::string why;
  // GDAL works on a small copy in memory, and the result serves as a pattern for the real table.
  const std::string probe = WidenedHead(dbf, head, first, field, &why);
  if (!why.empty()) return why;
  const size_t newHeader = headerLength + 32;
  // The header must have grown by exactly one descriptor, with the end mark moved by 32 bytes;
  // otherwise the pieces cut from it below would be wrong.
  if (probe.size() < newHeader || size_t(uint8_t(probe[8]) | uint8_t(probe[9]) << 8) != newHeader ||
      probe[end + 32] != '\x0d')
    return "GDAL widens its header otherwise than expected";
  const size_t newRecord = size_t(uint8_t(probe[10]) | uint8_t(probe[11]) << 8);
  if (newRecord <= recordLength) return "GDAL widens its records otherwise than expected";
  const size_t width = newRecord - recordLength;
  std::string fill(width, ' ');
  if (!first.empty()) {
    if (probe.size() < newHeader + newRecord) return "GDAL widens its records otherwise than expected";
    // The bytes GDAL put behind the old record are what the new field holds in a record without a
    // value. In an empty table the blanks stay, and no record uses them.
    fill = probe.substr(newHeader + recordLength, width);
  }
  // Old descriptors, the new one, then the end mark with whatever followed it: a header of 97
  // bytes becomes 96 + 32 + 1 = 129.
  std::string wider = head.substr(0, end) + probe.substr(end, 32) + head.substr(end);
  // Bytes 4 to 7 between these two pieces are left out on purpose: the probe counts one record at
  // most, while head has the table's real count.
  wider.replace(1, 3, probe, 1, 3);  // the date of the change
  wider.replace(8, 4, probe, 8, 4);  // the lengths
  // The last byte is for the end-of-file mark: a header of 129, 1000 records of 28 and the mark
  // make 28130 bytes.
  const uint64_t size = newHeader + records * newRecord + 1;

  const std::string folder = dbf.substr(0, dbf.rfind('/'));
  Fd made;
  std::string named;
  // Removes the new file if it has a name by now. An unnamed one disappears when its descriptor is
  // closed.
  const auto fail = [&](const std::string& reason) {
    if (!named.empty()) ::unlink(named.c_str());
    return reason;
  };
  if (std::string copying = NewFileLike(table.fd, st, folder.empty() ? "/" : folder, &made, &named); !copying.empty())
    return fail(copying);
  // The room for the whole wider table is taken before a byte is written.
  rlimit limit{};
  // Writing past this limit raises SIGXFSZ, which ends the process by default, so the size is
  // compared beforehand. errno is set for Reason to put into words.
  if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && size > limit.rlim_cur) {
    errno = EFBIG;
    return fail(Reason("the wider table needs " + std::to_string(size) + " bytes"));
  }
  // A file system that cannot reserve room is accepted; a full disk then shows up in the writes.
  if (::fallocate(made.fd, 0, 0, off_t(size)) != 0 && errno != EOPNOTSUPP && errno != ENOSYS)
    return fail(Reason("the wider table needs " + std::to_string(size) + " bytes"));
  if (!WriteAll(made.fd, wider.data(), wider.size(), 0)) return fail(Reason("the wider table cannot be written"));
  // Records a megabyte at a time, each its old bytes and the new field's.
  const uint64_t batch = std::max<uint64_t>(1, (uint64_t(1) << 20) / newRecord);
  std::string in, out;
  for (uint64_t at = 0; at < records; at += batch) {
    const uint64_t n = std::min(batch, records - at);
    in.resize(size_t(n * recordLength));
    out.resize(size_t(n * newRecord));
    if (!ReadAll(table.fd, in.data(), in.size(), off_t(headerLength + at * recordLength)))
      return fail(Reason("its records cannot be read"));
    for (uint64_t i = 0; i < n; ++i) {
      // The old record is copied whole, deletion flag included, and the new field goes last, so
      // the offsets of the existing fields still hold.
      std::memcpy(out.data() + i * newRecord, in.data() + i * recordLength, recordLength);
      std::memcpy(out.data() + i * newRecord + recordLength, fill.data(), width);
    }
    if (!WriteAll(made.fd, out.data(), out.size(), off_t(newHeader + at * newRecord)))
      return fail(Reason("the wider table cannot be written"));
  }
  // Synced before the rename, so that after a crash the table's name does not lead to a file whose
  // data was not yet stored.
  if (!WriteAll(made.fd, "\x1a", 1, off_t(size - 1)) || ::fsync(made.fd) != 0)
    return fail(Reason("the wider table cannot be written"));

  // Named beside the table, locked, then put in its place in one rename.
  if (named.empty()) {
    // An unnamed file gets its name by linking its entry under /proc/self/fd; AT_SYMLINK_FOLLOW
    // makes the link go to the file and not to that entry.
    const std::string link = "/proc/self/fd/" + std::to_string(made.fd);
    // A name left over from another run gives EEXIST, and the next number is tried.
    for (int attempt = 0; named.empty() && attempt < 100; ++attempt) {
      const std::string name = folder + "/.widening." + std::to_string(::getpid()) + "." + std::to_string(attempt);
      if (::linkat(AT_FDCWD, link.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0)
        named = name;
      else if (errno != EEXIST)
        return Reason("the wider table cannot be named beside it");
    }
    if (named.empty()) return Reason("the wider table cannot be named beside it");
  }
  if (std::string locking; lock && !lock->LockReplacement(named, &locking))
    return fail("the wider table cannot be locked: " + locking);
  if (::rename(named.c_str(), dbf.c_str()) != 0) {
    // Built before Exchanged is called, which could change errno.
    const std::string reason = Reason("the wider table cannot take its place");
    if (lock) lock->Exchanged(false);
    return fail(reason);
  }
  // The temporary name is gone after the rename, so there is nothing left to unlink.
  named.clear();
  if (lock) lock->Exchanged(true);
  // The rename lasts once the folder is synced.
  Fd dir;
  dir.fd = ::open(folder.empty() ? "/" : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // The result is not checked, as the wider table is already in place and cannot be reported as
  // failed.
  if (dir.fd >= 0) ::fsync(dir.fd);
  return "";
}

}  // namespace gdb
