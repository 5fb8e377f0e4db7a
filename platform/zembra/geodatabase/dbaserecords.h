// Values written into the records of a dBASE table in place, field by field:
// GDAL writes every field of a record again, and a value it reads otherwise
// than it was written (a wide number, a blank, bytes outside the table's code
// page) comes back changed.
#pragma once

#include "gdb.h"

#include <memory>
#include <string>
#include <vector>

namespace gdb {

// The dBASE file of a table of a folder (".dbf", else ".DBF").
std::string DbaseFile(const std::string& folder, const std::string& table);

// The memo file of each memo field of a dBASE table, by GDAL's field index
// (the table's own order), null for other fields: a .dbt, or a FoxPro .fpt. A
// table with memo fields whose memo file is missing is refused, naming it:
// its texts would read as bare block numbers.
HRESULT DbaseMemos(const std::string& dbf, std::vector<std::shared_ptr<const DbaseMemo>>* memos);
// The text of a memo field at the block a record names, in the table's
// bytes, read no further than its own end: its end marker or length, the
// start of the next memo, or the memo file's end. Where the memo is damaged,
// *damage says how and the text is what can be trusted of it.
std::string MemoText(const DbaseMemo& memo, const char* block, std::string* damage);

// How the text of a dBASE table is read where GDAL passes its bytes through
// as they are (the table declares UTF-8, or no encoding GDAL knows): one
// encoding for the whole table, from its field names and the text of every
// record. UTF-8 text is read as it is; a table holding text that is not
// UTF-8 is read in `assumed` throughout, and `warning` says so, naming the
// first record of each encoding its bytes show. A code page its .cpg names
// behind a byte order mark or blanks is read as named.
struct DbaseTextRule {
  std::string taken;          // what every text and name is decoded from; "" for as it is
  std::string warning;        // "" for none
  bool raw = false;           // GDAL passes the table's bytes as they are
  bool declaredUtf8 = false;  // its .cpg names UTF-8
};
// gdalEncoding: the encoding GDAL decodes the table from ("" for none).
DbaseTextRule DbaseTextOf(const std::string& dbf, const std::string& gdalEncoding, const std::string& assumed);
// The bytes of a text field of a record (from 0) as the file holds them,
// for a table whose code page name GDAL read otherwise than DbaseTextOf;
// false for any other table.
bool DbaseFileText(const std::string& dbf, long long record, int field, std::string* text);

// Adds the field GDAL would add to the dBASE table at dbf (its real path, no
// link) so that a kill or a power cut leaves the table either as it was or
// widened with every value: the wider table is written beside it with the
// table's header bytes, owner, group, mode and extended attributes, synced,
// and renamed over it; lock, when given, moves to it. The memo file stays as
// it is. "" when done, else why not, with the table left as it was.
std::string WidenDbaseTable(const std::string& dbf, OGRFieldDefnH field, WriterLock* lock);

// Writes the values feature f holds for `fields` into record `record` of
// the dBASE file, each into its own bytes: every other byte of the record and
// of the file stays. Fails before writing anything when a value does not fit
// its field; `what` names the table. Once written, *span (when given) holds
// the bytes from the first field written to the end of the last one, as the
// table now holds them, and *spanAt their place in the file.
HRESULT WriteDbaseFields(const std::string& file, GIntBig record, OGRFeatureH f,
                         const std::vector<const FieldSpec*>& fields, const std::string& what,
                         uint64_t* spanAt = nullptr, std::string* span = nullptr);

}  // namespace gdb
