#include "dbaserecords.h"

#include "blockfiles.h"

#include <cpl_conv.h>
#include <cpl_string.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>

namespace gdb {

namespace {

struct DbaseField {
  std::string name;
  char type = 0;
  unsigned length = 0, decimals = 0;
  size_t offset = 0;  // within the record, after its deletion flag
};

struct DbaseLayout {
  unsigned char version = 0;
  size_t headerLength = 0, recordLength = 0;
  std::vector<DbaseField> fields;
};

bool ReadLayout(InPlaceFile& file, DbaseLayout* layout) {
  unsigned char head[32];
  if (!file.Read(0, head, sizeof head)) return false;
  layout->version = head[0];
  layout->headerLength = size_t(head[8] | head[9] << 8);
  layout->recordLength = size_t(head[10] | head[11] << 8);
  if (layout->headerLength < 33) return false;
  std::vector<unsigned char> descriptors(layout->headerLength - 32);
  if (!file.Read(32, descriptors.data(), descriptors.size())) return false;
  size_t offset = 1;
  for (size_t at = 0; at + 32 <= descriptors.size() && descriptors[at] != 0x0D; at += 32) {
    DbaseField field;
    field.name.assign(reinterpret_cast<const char*>(&descriptors[at]),
                      strnlen(reinterpret_cast<const char*>(&descriptors[at]), 11));
    field.type = char(descriptors[at + 11]);
    field.length = descriptors[at + 16];
    field.decimals = descriptors[at + 17];
    field.offset = offset;
    offset += field.length;
    layout->fields.push_back(field);
  }
  return offset <= layout->recordLength;
}

std::string Padded(std::string text, size_t width, bool right) {
  if (text.size() < width) text.insert(right ? size_t(0) : text.size(), width - text.size(), ' ');
  return text;
}

// The bytes of one value as its field holds them; "" with *why when it cannot.
std::string FieldBytes(OGRFeatureH f, int i, const FieldSpec& wanted, const DbaseField& field, std::string* why) {
  // No value: blanks, which every reader takes for none.
  if (!OGR_F_IsFieldSetAndNotNull(f, i)) return std::string(field.length, ' ');
  const OGRFieldType type = OGR_Fld_GetType(OGR_F_GetFieldDefnRef(f, i));
  std::string text;
  switch (field.type) {
    case 'C':
      text = OGR_F_GetFieldAsString(f, i);
      if (!wanted.dbfEncoding.empty() && !EQUAL(wanted.dbfEncoding.c_str(), CPL_ENC_UTF8))
        text = TakeText(CPLRecode(text.c_str(), CPL_ENC_UTF8, wanted.dbfEncoding.c_str()));
      text = Padded(text, field.length, false);
      break;
    case 'N':
    case 'F': {
      char number[400];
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
      if (type == OFTInteger || type == OFTInteger64) {
        text = OGR_F_GetFieldAsInteger64(f, i) ? "T" : "F";
      } else {
        text = OGR_F_GetFieldAsString(f, i);
        if (text.size() != 1 || !std::strchr("TtFfYyNn?", text[0])) {
          *why = "the value is no logical value";
          return "";
        }
      }
      break;
    default: *why = std::string("a field of dBASE type '") + field.type + "' is not written"; return "";
  }
  if (text.size() != field.length) {
    *why = "the value '" + Trim(text) + "' does not fit the field's " + std::to_string(field.length) + " bytes";
    return "";
  }
  return text;
}

// Up to size bytes of the file from at: no more than the file holds, so a
// damaged length in a memo file costs no memory.
std::string FileBytes(const std::string& path, std::streamoff at, size_t size) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  const std::streamoff end = in ? std::streamoff(in.tellg()) : 0;
  if (at < 0 || at >= end) return {};
  std::string bytes(std::min(size, size_t(end - at)), '\0');
  if (!in.seekg(at)) return {};
  in.read(bytes.data(), std::streamsize(bytes.size()));
  bytes.resize(size_t(in.gcount()));
  return bytes;
}

}  // namespace

std::string DbaseFile(const std::string& folder, const std::string& table) {
  const std::string path = folder + "/" + table + ".dbf";
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) return path;
  return folder + "/" + table + ".DBF";
}

HRESULT WriteDbaseFields(const std::string& file, GIntBig record, OGRFeatureH f,
                         const std::vector<const FieldSpec*>& fields, const std::string& what) {
  InPlaceFile in(file, O_RDWR);
  DbaseLayout layout;
  if (!ReadLayout(in, &layout))
    return Fail(VESK_E_GDB_STORE_FAILED, what + ": the header of '" + file + "' cannot be read" +
                                             (errno ? std::string(": ") + strerror(errno) : ""));
  const std::string row = what + ", row " + std::to_string(record);
  // The records GDAL added and has not counted in the header yet are there.
  const auto held = [&](GIntBig at) {
    char last = 0;
    return at >= 0 && in.Read(uint64_t(layout.headerLength) + uint64_t(at + 1) * layout.recordLength - 1, &last, 1);
  };
  if (!held(record)) return Fail(VESK_E_GDB_STORE_FAILED, row + ": the table holds no such record", IID_IRow);
  std::vector<std::pair<const DbaseField*, std::string>> values;
  for (const FieldSpec* wanted : fields) {
    const int i = wanted->ogrIndex;
    if (i < 0 || size_t(i) >= layout.fields.size())
      return Fail(VESK_E_GDB_INVALID_FIELD, row + ": field '" + wanted->name + "' is not in the file", IID_IRow);
    std::string why;
    std::string bytes = FieldBytes(f, i, *wanted, layout.fields[size_t(i)], &why);
    if (!why.empty())
      return Fail(VESK_E_GDB_VALUE_TYPE_MISMATCH, row + ", field '" + wanted->name + "': " + why, IID_IRow);
    values.emplace_back(&layout.fields[size_t(i)], std::move(bytes));
  }
  const uint64_t start = uint64_t(layout.headerLength) + uint64_t(record) * layout.recordLength;
  bool written = true;
  for (const auto& [field, bytes] : values)
    if (!(written = in.Write(start + field->offset, bytes.data(), bytes.size()))) break;
  const int error = errno;
  if (in.Close() || !written)
    errno = error;
  else
    written = false;
  if (written) return S_OK;
  const std::string refused = ShapefileRefusal(file.substr(0, file.size() - 4));
  return Fail(
      VESK_E_GDB_STORE_FAILED,
      row + " cannot be stored: " + (refused.empty() ? file + ": " + strerror(errno) : WithoutBlockPrefix(refused)),
      IID_IRow);
}

HRESULT DbaseMemos(const std::string& dbf, std::vector<std::shared_ptr<const DbaseMemo>>* memos) {
  memos->clear();
  DbaseLayout layout;
  {
    InPlaceFile file(dbf, O_RDONLY);
    if (!ReadLayout(file, &layout)) return S_OK;
  }
  std::shared_ptr<DbaseMemo> memo;
  for (const DbaseField& field : layout.fields) {
    memos->emplace_back();
    if (field.type != 'M') continue;
    if (!memo) {
      const std::string stem = dbf.substr(0, dbf.size() - 4);
      for (const char* extension : {".dbt", ".DBT"})
        if (FileBytes(stem + extension, 0, 1).size() == 1)
          memo = std::make_shared<DbaseMemo>(DbaseMemo{stem + extension});
      if (!memo)
        return Fail(E_FAIL, "'" + dbf + "' cannot be read: its memo field '" + field.name + "' keeps its texts in '" +
                                CPLGetBasename(dbf.c_str()) + ".dbt', which is missing");
      // dBASE IV writes its block size into the memo file's header.
      const std::string memoHead = FileBytes(memo->path, 0, 22);
      const uint32_t size = memoHead.size() == 22 ? uint8_t(memoHead[20]) | uint32_t(uint8_t(memoHead[21])) << 8 : 0;
      if ((layout.version & 0x08) && size >= 32) memo->blockSize = size;
    }
    memos->back() = memo;
  }
  return S_OK;
}

// The text of a memo field at the block the record names.
std::string MemoText(const DbaseMemo& memo, const char* block) {
  const long number = std::strtol(block, nullptr, 10);
  if (number <= 0) return {};
  const std::streamoff at = std::streamoff(number) * memo.blockSize;
  std::string bytes = FileBytes(memo.path, at, 8);
  if (bytes.size() == 8 && bytes.compare(0, 4, "\xFF\xFF\x08\x00", 4) == 0) {
    const uint32_t length = uint8_t(bytes[4]) | uint32_t(uint8_t(bytes[5])) << 8 | uint32_t(uint8_t(bytes[6])) << 16 |
                            uint32_t(uint8_t(bytes[7])) << 24;
    return length > 8 ? FileBytes(memo.path, at + 8, length - 8) : std::string();
  }
  std::string text;
  for (std::streamoff next = at;; next += memo.blockSize) {
    bytes = FileBytes(memo.path, next, memo.blockSize);
    const size_t end = bytes.find('\x1A');
    text += bytes.substr(0, end);
    if (end != std::string::npos || bytes.size() < memo.blockSize) return text;
  }
}

}  // namespace gdb
