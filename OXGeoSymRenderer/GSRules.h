// The process-wide store of the GeoSym rules: the code table "code.txt", the
// tables it names and the symbology rule sets made from the "*sym.*" tables.
#pragma once

#include <windows.h>

#include <mutex>
#include <string>
#include <vector>

#include "GSSymbologyRuleSet.h"
#include "TextFileDB.h"

struct IPropertySet;

class CGSRules {
 public:
  static constexpr int kTables = 10;
  static constexpr int kRuleSets = 5;
  // The bytes of the tables one store loads, together, with what the rules
  // made of them take beyond a table's bytes (the abbreviation sections'
  // buckets, each rule set's copy of the attribute expressions). With what a
  // byte of a table costs (5 to 6 bytes for ordinary rows, at most 20 for
  // blank lines) a folder at the bound loads within a few hundred MiB.
  static constexpr uint64_t kMaxFolderBytes = 16 * 1024 * 1024;
  // What a rule set's copy of the attribute expressions is counted, for a
  // byte of their table.
  static constexpr uint64_t kExpressionCopy = 2;
  // Why what would pass the bound is not loaded.
  static const wchar_t* const kFolderBound;

  CGSRules() = default;
  ~CGSRules() { Empty(); }
  CGSRules(const CGSRules&) = delete;
  CGSRules& operator=(const CGSRules&) = delete;

  void Initialize();
  HRESULT GetRulesFilePath(BSTR* path);
  HRESULT ReadDatabases();
  HRESULT LoadRuleSets();
  HRESULT Query(CGSRulesCursor*& cursor, const wchar_t* table, const wchar_t* column, const wchar_t* value);
  void GetRuleSetNames(VARIANT* names, VARIANT* descriptions);
  HRESULT GetSymbologyRules(IPropertySet** rules);
  HRESULT GetSymbologyProducts(BSTR ruleSet, IPropertySet** products);
  CGSSymbologyRuleSet* GetRuleSet(int index);
  CGSSymbologyRuleSet* GetRuleSet(const wchar_t* name);
  const CTextFileDB& GetDatabase(int slot) const { return m_cDatabases[slot]; }
  // The loaded table of that name (as Query finds it), or null.
  const CTextFileDB* Table(const wchar_t* name) const;
  // Tells one load of the tables from another, across stores too: rows
  // kept by number are good only for the load they were read in.
  uint64_t LoadNumber() const { return m_nLoad; }
  // Counts bytes the rules take against the folder's bound; false, counting
  // nothing, when they would take it beyond.
  bool TakeFolderBytes(uint64_t bytes);
  uint64_t FolderBytesLeft() const { return kMaxFolderBytes - m_nFolderBytes; }
  void Empty();

  // The path of a rules file: folder + "/" + name, its last part matched
  // without regard to case when no file has that exact name; empty without a
  // rules folder.
  std::wstring RulesFile(const std::wstring& name);
  // What could not be loaded, for the log and for the user.
  void AddProblem(const std::wstring& text);
  // Said of a table whose file ends inside its column list.
  void AddProblemIfCut(const CTextFileDB& table);
  const std::vector<std::wstring>& GetProblems() const { return m_colProblems; }
  // Shows what could not be loaded in one message, once per load.
  void ReportProblems();
  // The file the attribute expressions were read from.
  std::wstring ExpressionFile() const;

  // The singleton: made by whoever needs it first, deleted with the last renderer.
  static CGSRules* m_CGSRules;
  // Guards making, deleting and reaching the process-wide GeoSym objects,
  // which the free-threaded environment object touches too.
  static std::recursive_mutex& Guard();
  static CGSRules* Instance();  // creates the store when missing, without loading it
  static void Release();        // deletes the store
  // The rules-path diagnostics are written on the first call of the process only.
  static bool s_bFirstRulesPathCall;

 private:
  CTextFileDB m_cDatabases[kTables];
  CGSSymbologyRuleSet m_colSymbologyRuleSets[kRuleSets];
  uint64_t m_nLoad = NextLoad();
  static uint64_t NextLoad();
  uint64_t m_nFolderBytes = 0;  // counted against kMaxFolderBytes
  std::vector<std::wstring> m_colProblems;
  bool m_bProblemsReported = false;
  // Why no rules folder was found, when none was.
  std::wstring m_szNoFolder;
};
