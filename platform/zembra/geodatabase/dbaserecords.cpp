#include "dbaserecords.h"

#include "blockfiles.h"

#include <cpl_conv.h>
#include <cpl_string.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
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
  uint32_t records = 0;
  {
    InPlaceFile file(dbf, O_RDONLY);
    if (!ReadLayout(file, &layout)) return S_OK;
    unsigned char count[4];
    if (file.Read(4, count, 4))
      records = uint32_t(count[0]) | uint32_t(count[1]) << 8 | uint32_t(count[2]) << 16 | uint32_t(count[3]) << 24;
  }
  // FoxPro tables (0xF5, and Visual FoxPro's 0x30 and 0x31) keep their memos in a .fpt.
  const bool foxPro = layout.version == 0xF5 || layout.version == 0x30 || layout.version == 0x31;
  const std::string stem = dbf.substr(0, dbf.size() - 4);
  std::shared_ptr<DbaseMemo> memo;
  std::vector<const DbaseField*> memoFields;
  for (const DbaseField& field : layout.fields) {
    memos->emplace_back();
    if (field.type != 'M') continue;
    if (field.length != 10)
      return Fail(VESK_E_GDB_DAMAGED_TABLE, "'" + dbf + "' cannot be read: its memo field '" + field.name +
                                                "' names its blocks in binary (Visual FoxPro), which is not read");
    if (!memo) {
      const std::string refused = "'" + dbf + "' cannot be read: its memo field '" + field.name +
                                  "' keeps its texts in '" + CPLGetBasename(dbf.c_str()) + (foxPro ? ".fpt" : ".dbt") +
                                  "', ";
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
      const std::string head = FileBytes(memo->path, 0, 22);
      if (head.size() < 8) return Fail(VESK_E_GDB_DAMAGED_TABLE, refused + "which holds no memo file header");
      if (Lower(memo->path.substr(memo->path.size() - 4)) == ".fpt") {
        // FoxPro writes its block size big-endian at byte 6.
        memo->kind = DbaseMemo::Kind::FoxPro;
        memo->blockSize = uint32_t(uint8_t(head[6])) << 8 | uint32_t(uint8_t(head[7]));
        if (memo->blockSize == 0)
          return Fail(VESK_E_GDB_DAMAGED_TABLE, refused + "whose header gives a block size of 0");
      } else if (layout.version & 0x08) {
        // dBASE IV writes its block size into the memo file's header.
        memo->kind = DbaseMemo::Kind::Dbase4;
        const uint32_t size = head.size() == 22 ? uint8_t(head[20]) | uint32_t(uint8_t(head[21])) << 8 : 0;
        if (size >= 32) memo->blockSize = size;
      }
    }
    memoFields.push_back(&field);
    memos->back() = memo;
  }
  if (!memo) return S_OK;
  // Where every memo starts, from one pass over the records.
  std::ifstream in(dbf, std::ios::binary);
  in.seekg(std::streamoff(layout.headerLength));
  std::vector<char> record(layout.recordLength);
  for (uint32_t r = 0; r < records && in.read(record.data(), std::streamsize(record.size())); ++r)
    for (const DbaseField* field : memoFields) {
      const std::string digits = Trim(std::string(&record[field->offset], field->length));
      const long long block = std::strtoll(digits.c_str(), nullptr, 10);
      if (block > 0) memo->starts.push_back(uint64_t(block));
    }
  std::sort(memo->starts.begin(), memo->starts.end());
  memo->starts.erase(std::unique(memo->starts.begin(), memo->starts.end()), memo->starts.end());
  return S_OK;
}

std::string MemoText(const DbaseMemo& memo, const char* block, std::string* damage) {
  damage->clear();
  const long long number = std::strtoll(block, nullptr, 10);
  if (number <= 0) return {};
  const uint64_t at = uint64_t(number) * memo.blockSize;
  if (number > (long long)(memo.size / memo.blockSize) || at >= memo.size) {
    *damage = "it starts at block " + std::to_string(number) + ", past the end of the memo file";
    return {};
  }
  // No further than where the next memo starts, or the file ends.
  const auto next = std::upper_bound(memo.starts.begin(), memo.starts.end(), uint64_t(number));
  const uint64_t end =
      next == memo.starts.end() ? memo.size : std::min<uint64_t>(memo.size, *next * uint64_t(memo.blockSize));
  std::ifstream in(memo.path, std::ios::binary);
  if (!in.seekg(std::streamoff(at))) {
    *damage = "the memo file cannot be read";
    return {};
  }
  const auto read = [&](uint64_t size) {
    std::string bytes(size_t(size), '\0');
    in.read(bytes.data(), std::streamsize(bytes.size()));
    bytes.resize(size_t(in.gcount()));
    return bytes;
  };
  const std::string head = memo.kind == DbaseMemo::Kind::Dbase3 ? std::string() : read(std::min<uint64_t>(8, end - at));
  if (head.size() == 8 && (memo.kind == DbaseMemo::Kind::FoxPro || head.compare(0, 4, "\xFF\xFF\x08\x00", 4) == 0)) {
    const auto byte = [&](size_t i) { return uint64_t(uint8_t(head[i])); };
    // dBASE IV counts its 8 bytes of header in the length, little-endian; FoxPro does not, big-endian.
    uint64_t length = byte(4) << 24 | byte(5) << 16 | byte(6) << 8 | byte(7);
    if (memo.kind == DbaseMemo::Kind::Dbase4) {
      const uint64_t whole = byte(4) | byte(5) << 8 | byte(6) << 16 | byte(7) << 24;
      length = whole > 8 ? whole - 8 : 0;
    }
    if (length <= end - at - 8) return read(length);
    *damage = "its length of " + std::to_string(length) + " bytes runs past " +
              (end == memo.size ? std::string("the end of the memo file") : "the start of the next memo");
    // What follows the text in its last block is no text.
    std::string text = read(end - at - 8);
    return text.substr(0, text.find_first_of(std::string("\x1A\0", 2)));
  }
  if (memo.kind != DbaseMemo::Kind::Dbase3) {
    *damage = memo.kind == DbaseMemo::Kind::FoxPro ? "its block holds no memo header"
                                                   : "its block does not start as a dBASE IV memo does";
    in.clear();
    in.seekg(std::streamoff(at));
  }
  // Text up to its end marker: dBASE III writes 0x1A (twice); no text holds a NUL.
  std::string text;
  for (uint64_t from = at; from < end;) {
    const std::string bytes = read(std::min<uint64_t>(end - from, 64 * 1024));
    if (bytes.empty()) break;
    const size_t stop = bytes.find_first_of(std::string("\x1A\0", 2));
    if (stop != std::string::npos) {
      text.append(bytes, 0, stop);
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

}  // namespace gdb
