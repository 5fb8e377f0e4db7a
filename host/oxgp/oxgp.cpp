// oxgp: runs geoprocessing tools from the command line.
//
//   oxgp list
//   oxgp help TOOL [FROM TO]
//   oxgp TOOL [NAME=VALUE ...] [--env NAME=VALUE ...]
//
// Exit status: 0 when the tool ran and reported no error, 1 when a value was
// refused, the tool failed or posted an error, or a listed tool cannot be
// created, 2 for a usage error (unknown tool, parameter or setting, malformed
// argument), 130 when Ctrl-C cancelled the tool (as a shell reports it). A tool that
// never asks its cancel tracker cannot be cancelled: after Ctrl-C it still runs
// to its end, oxgp says so, and the run's own result and status stand.
#include <atlbase.h>
#include <atlcom.h>

#include <zembra/common.h>
#include <zembra/geodatabase.h>
#include <zembra/geoprocessing.h>
#include <zembra/system.h>
#include <zembra/warnings.h>

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <oxrt/busy_wait.h>
#include <oxrt/class_failures.h>
#include <oxrt/error_record.h>
#include <oxrt/stored_rows.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <vector>

#include "host_support.h"

CComModule _Module;

namespace {

using oxhost::Fail;
using oxhost::Narrow;
using oxhost::TextOf;
using oxhost::Wide;

// ---------------------------------------------------------------------------
// Text.

std::wstring ValueText(IGPValue* v) {
  CComBSTR t;
  if (v) v->GetAsText(&t);
  return TextOf(t);
}

std::wstring AbsoluteFolder(const std::wstring& folder) { return Wide(oxhost::AbsoluteFolder(Narrow(folder))); }

class HostProgressor;
void EndProgressLine();

void Out(const std::wstring& line) {
  EndProgressLine();
  std::fputs((Narrow(line) + "\n").c_str(), stdout);
  oxhost::FlushOutput();
}

// Errors and warnings go to stderr, after what stdout holds; results and
// informative messages stay on stdout.
void Err(const std::wstring& line) {
  EndProgressLine();
  oxhost::FlushOutput();
  std::fputs((Narrow(line) + "\n").c_str(), stderr);
  std::fflush(stderr);
}

std::wstring Hex(HRESULT hr) { return Wide(oxhost::Hex(hr)); }

// The platform's words for a code ("" when it has none).
std::wstring CodeWords(HRESULT hr) {
  wchar_t text[512] = {};
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, DWORD(hr), 0,
                                 text, 512, nullptr);
  std::wstring words(text, n);
  while (!words.empty() && (words.back() == L'\n' || words.back() == L'\r' || words.back() == L' ')) words.pop_back();
  return words;
}

// A failure's code with its words: "The dataset was not found. (0x80040421)".
std::wstring Described(HRESULT hr) {
  const std::wstring words = CodeWords(hr);
  return words.empty() ? Hex(hr) : words + L" (" + Hex(hr) + L")";
}

// The code a message holds and nothing else besides a lead-in ("Error code,
// -2147220439", "-2147220439"); false for a message with words of its own.
bool OnlyACode(const std::wstring& text, HRESULT* code) {
  static const std::wstring kLead = L"Error code, ";
  size_t at = text.compare(0, kLead.size(), kLead) == 0 ? kLead.size() : 0;
  const size_t start = at;
  if (at < text.size() && text[at] == L'-') ++at;
  const size_t digits = at;
  while (at < text.size() && text[at] >= L'0' && text[at] <= L'9') ++at;
  if (at == digits || at != text.size() || at - start > 11) return false;
  const long long value = std::stoll(text.substr(start));
  if (value < INT32_MIN || value > UINT32_MAX) return false;
  *code = HRESULT(uint32_t(value));
  return true;
}

// The store's own reason for a failure that a tool gave as a code alone:
// the thread's error information where the failure left it (left in place),
// else the last the platform set since `errorsBefore` errors were set, which
// the tool may have taken before it posted the code; "" for none.
std::wstring CauseOf(unsigned long long errorsBefore) {
  CComPtr<IErrorInfo> info;
  if (GetErrorInfo(0, &info) == S_OK && info) {
    SetErrorInfo(0, info);
  } else if (oxrt::ErrorsSet() > errorsBefore) {
    info.Attach(oxrt::LastErrorSet());
  }
  CComBSTR why;
  if (info) info->GetDescription(&why);
  return TextOf(why);
}

// The reason a failure's line gives after the platform's lead-in ("Error
// 0x80040429: REASON", as a tool reports a caught failure), else its text.
std::wstring ReasonIn(const std::wstring& text) {
  static const std::wstring kLead = L"Error 0x";
  const size_t colon = kLead.size() + 8;
  if (text.compare(0, kLead.size(), kLead) == 0 && text.size() > colon + 2 && text.compare(colon, 2, L": ") == 0 &&
      std::all_of(text.begin() + long(kLead.size()), text.begin() + long(colon),
                  [](wchar_t c) { return std::iswxdigit(wint_t(c)) != 0; }))
    return text.substr(colon + 2);
  return text;
}

const wchar_t* KindOf(veskGPMessageType t) {
  switch (t) {
    case veskGPMessageTypeInformative: return L"message";
    case veskGPMessageTypeProcessDefinition: return L"definition";
    case veskGPMessageTypeProcessStart: return L"start";
    case veskGPMessageTypeProcessStop: return L"stop";
    case veskGPMessageTypeWarning: return L"warning";
    case veskGPMessageTypeError: return L"error";
    case veskGPMessageTypeGDBError: return L"error";
    case veskGPMessageTypeAbort: return L"abort";
    default: return L"message";
  }
}

bool IsError(veskGPMessageType t) { return t > veskGPMessageTypeWarning && t != veskGPMessageTypeEmpty; }

// A message of the tool or of validation, on the stream its kind goes to.
void Show(veskGPMessageType t, const std::wstring& text) {
  const std::wstring line = std::wstring(KindOf(t)) + L": " + text;
  if (t == veskGPMessageTypeWarning || IsError(t))
    Err(line);
  else
    Out(line);
}

// ---------------------------------------------------------------------------
// Progress, on stderr. On a terminal one line grows as the run goes
// ("Converting coordinates... 0...10...20", a dot every 2.5%, "100 - done."),
// kept below the messages; in a pipe or a log a line when it starts, at most
// one every few seconds after it, and one at the end. A tool that shows none
// of its own gets the count of rows the stores took in (see StoredRowsTicker)
// in the same place.

class ATL_NO_VTABLE HostProgressor : public CComObjectRootEx<CComSingleThreadModel>, public IStepProgressor {
 public:
  using Clock = std::chrono::steady_clock;
  // Off a terminal, seconds between progress lines: OXGP_PROGRESS_SECONDS
  // (0 writes a line at every 2.5%), 5 unless it is set.
  static Clock::duration LogInterval() {
    static const Clock::duration interval = [] {
      const char* text = std::getenv("OXGP_PROGRESS_SECONDS");
      char* end = nullptr;
      const double seconds = text && *text ? std::strtod(text, &end) : 5;
      const bool valid = (!text || !*text || *end == '\0') && seconds >= 0 && seconds <= 3600;
      return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(valid ? seconds : 5));
    }();
    return interval;
  }

  BEGIN_COM_MAP(HostProgressor)
  COM_INTERFACE_ENTRY(IProgressor)
  COM_INTERFACE_ENTRY(IStepProgressor)
  END_COM_MAP()

  HostProgressor() { s_current = this; }
  ~HostProgressor() {
    if (s_current == this) s_current = nullptr;
  }

  // Ends an unfinished line on the terminal.
  void Finish() {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (m_open) std::fputs("\n", stderr);
    m_open = false;
    std::fflush(stderr);
  }
  // Before a message line: the terminal's progress line is cleared, and
  // drawn again below the message once the run moves on.
  static void Interrupt() {
    if (!s_current) return;
    std::lock_guard<std::recursive_mutex> lock(s_current->m_mutex);
    if (!s_current->m_open) return;
    std::fputs("\r\x1b[K", stderr);
    std::fflush(stderr);
    s_current->m_open = false;
  }

  // From another thread, unless the tool shows its own progress: the rows
  // written so far, or committed once some are ("N rows stored"), or the
  // step the store is in.
  void ShowCount(long long rows, bool committed) {
    ShowText(std::to_string(rows) + (rows == 1 ? " row " : " rows ") + (committed ? "stored" : "written"));
  }
  void ShowText(const std::string& text) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (m_visible) return;
    if (m_tty) {
      std::fputs(("\r" + text + "\x1b[K").c_str(), stderr);
      m_open = true;
    } else {
      const Clock::time_point now = Clock::now();
      if (m_lastLine && now - *m_lastLine < LogInterval()) return;
      m_lastLine = now;
      std::fprintf(stderr, "progress: %s\n", text.c_str());
    }
    std::fflush(stderr);
  }

  STDMETHOD(get_Message)(BSTR* Message) override { return CComBSTR(m_message.c_str()).CopyTo(Message); }
  STDMETHOD(put_Message)(BSTR Message) override {
    const std::wstring text = TextOf(Message);
    if (text == m_message) return S_OK;
    m_message = text;
    // A new stage starts its own line.
    Finish();
    m_ticks = -1;
    m_lastLine.reset();
    Draw();
    return S_OK;
  }
  STDMETHOD(Show)() override {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (!m_visible) {
      Finish();  // a count of rows stored drawn before
      m_visible = true;
      Draw();
    }
    return S_OK;
  }
  STDMETHOD(Hide)() override {
    Finish();
    m_visible = false;
    m_ticks = -1;
    m_lastLine.reset();
    return S_OK;
  }
  STDMETHOD(Step)() override { return Move(static_cast<long long>(m_pos) + m_step); }
  STDMETHOD(get_MinRange)(LONG* v) override { return Get(m_min, v); }
  STDMETHOD(put_MinRange)(LONG v) override {
    m_min = v;
    if (m_max < m_min) m_max = m_min;
    return Move(m_pos);
  }
  STDMETHOD(get_MaxRange)(LONG* v) override { return Get(m_max, v); }
  STDMETHOD(put_MaxRange)(LONG v) override {
    m_max = v;
    if (m_min > m_max) m_min = m_max;
    return Move(m_pos);
  }
  STDMETHOD(get_StepValue)(LONG* v) override { return Get(m_step, v); }
  STDMETHOD(put_StepValue)(LONG v) override {
    m_step = v;
    return S_OK;
  }
  STDMETHOD(get_Position)(LONG* v) override { return Get(m_pos, v); }
  STDMETHOD(put_Position)(LONG v) override { return Move(v); }
  STDMETHOD(OffsetPosition)(LONG delta, LONG* old) override {
    if (old) *old = m_pos;
    return Move(static_cast<long long>(m_pos) + delta);
  }

 private:
  static constexpr int kTicks = 40;  // 2.5% each

  static HRESULT Get(LONG value, LONG* out) {
    if (out == nullptr) return E_POINTER;
    *out = value;
    return S_OK;
  }
  HRESULT Move(long long p) {
    m_pos = LONG(std::clamp<long long>(p, m_min, m_max));
    Draw();
    return S_OK;
  }
  // Ticks of 2.5% reached; a range of no width is at its start.
  int Ticks() const {
    if (m_max <= m_min) return 0;
    return int((static_cast<long long>(m_pos) - m_min) * kTicks / (static_cast<long long>(m_max) - m_min));
  }
  void Draw() {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (!m_visible) return;
    const int ticks = Ticks();
    if (m_tty) {
      if (ticks <= m_ticks) return;
      std::string text;
      const int from = m_open ? m_ticks + 1 : 0;
      if (!m_open && !m_message.empty()) text = Narrow(m_message) + " ";
      for (int t = from; t <= ticks; ++t) text += t % 4 == 0 ? std::to_string(t * 100 / kTicks) : ".";
      m_ticks = ticks;
      m_open = ticks < kTicks;
      if (!m_open) text += " - done.\n";
      std::fputs(text.c_str(), stderr);
    } else {
      const Clock::time_point now = Clock::now();
      const bool end = ticks == kTicks && m_ticks < kTicks;
      if (m_lastLine && !end && now - *m_lastLine < LogInterval()) return;
      if (m_lastLine && !end && ticks == m_ticks) return;
      m_ticks = ticks;
      m_lastLine = now;
      const int percent =
          m_max <= m_min ? 0
                         : int((static_cast<long long>(m_pos) - m_min) * 100 / (static_cast<long long>(m_max) - m_min));
      std::fprintf(stderr, "progress: %d%% %s\n", percent, Narrow(m_message).c_str());
    }
    std::fflush(stderr);
  }

  static HostProgressor* s_current;
  std::wstring m_message;
  LONG m_min = 0, m_max = 100, m_step = 1, m_pos = 0;
  bool m_visible = false;
  bool m_open = false;  // a terminal line not ended yet
  int m_ticks = -1;     // ticks drawn (logged, off a terminal); -1: none yet
  std::optional<Clock::time_point> m_lastLine;
  const bool m_tty = isatty(STDERR_FILENO) != 0;
  std::recursive_mutex m_mutex;  // the tool's thread and the ticker's
};

// While a tool runs: once it has run for a while, the rows the stores took
// in (written until a group is committed, stored after), whenever the count
// has grown, or the step a store is in (a commit, a spatial index), at most
// once a second (and off a terminal at most once a log interval;
// OXGP_PROGRESS_SECONDS sets all three).
class StoredRowsTicker {
 public:
  explicit StoredRowsTicker(HostProgressor* progressor)
      : m_progressor(progressor),
        m_start(oxrt::RowsStored()),
        m_committed(oxrt::RowsCommitted()),
        m_thread([this] { Run(); }) {
    oxrt::ListenToStoreSteps(&StoredRowsTicker::StepBegun, this);
  }
  ~StoredRowsTicker() {
    oxrt::ListenToStoreSteps(nullptr, nullptr);
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_stop = true;
    }
    m_wake.notify_all();
    m_thread.join();
  }
  StoredRowsTicker(const StoredRowsTicker&) = delete;
  StoredRowsTicker& operator=(const StoredRowsTicker&) = delete;

 private:
  // A step is named as it begins, not only at the next tick: a short one
  // is seen as well.
  static void StepBegun(const std::string& step, void* context) {
    StoredRowsTicker* self = static_cast<StoredRowsTicker*>(context);
    if (self->m_showing) self->m_progressor->ShowText(step);
  }

  void Run() {
    std::chrono::steady_clock::duration first = std::chrono::milliseconds(1500), every = std::chrono::seconds(1);
    if (const char* text = std::getenv("OXGP_PROGRESS_SECONDS"); text && *text)
      first = every =
          std::max<std::chrono::steady_clock::duration>(HostProgressor::LogInterval(), std::chrono::milliseconds(20));
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_wake.wait_for(lock, first, [this] { return m_stop; })) return;
    m_showing = true;
    long long shown = 0;
    bool committed = false;
    do {
      // The step first: while it lasts the counts stand still.
      if (const std::string step = oxrt::StoreStep(); !step.empty()) {
        m_progressor->ShowText(step);
        continue;
      }
      const long long stored = oxrt::RowsCommitted() - m_committed;
      const long long rows = stored > 0 ? stored : oxrt::RowsStored() - m_start;
      // The first count of rows stored may be below the rows written shown before.
      if (rows > shown || (stored > 0 && !committed)) m_progressor->ShowCount(shown = rows, committed = stored > 0);
    } while (!m_wake.wait_for(lock, every, [this] { return m_stop; }));
  }

  HostProgressor* m_progressor;
  const long long m_start;      // rows written before the run
  const long long m_committed;  // rows committed before the run
  std::mutex m_mutex;
  std::condition_variable m_wake;
  bool m_stop = false;
  std::atomic<bool> m_showing{false};  // the first wait is over
  std::thread m_thread;                // last: it starts once the rest is set
};

HostProgressor* HostProgressor::s_current = nullptr;

void EndProgressLine() { HostProgressor::Interrupt(); }

// ---------------------------------------------------------------------------
// Ctrl-C: while a tool runs, the first asks it to stop and the second ends
// oxgp; at any other time it ends oxgp at once.

// The tracker a tool gets: the platform's, noting whether the tool asked it
// whether to go on once a stop was requested (whether the tool could stop).
class ATL_NO_VTABLE HostTracker : public CComObjectRootEx<CComMultiThreadModel>, public ITrackCancel {
 public:
  BEGIN_COM_MAP(HostTracker)
  COM_INTERFACE_ENTRY(ITrackCancel)
  END_COM_MAP()

  void Wrap(ITrackCancel* inner) { m_inner = inner; }
  bool Heeded() const { return m_heeded; }
  // Whether the tool ever asked whether to go on (it could have stopped).
  bool Asked() const { return m_asked; }

  STDMETHOD(Cancel)() override { return m_inner->Cancel(); }
  STDMETHOD(Reset)() override { return m_inner->Reset(); }
  STDMETHOD(Continue)(VARIANT_BOOL* keepGoing) override {
    m_asked = true;
    const HRESULT hr = m_inner->Continue(keepGoing);
    if (SUCCEEDED(hr) && keepGoing && *keepGoing == VARIANT_FALSE) m_heeded = true;
    return hr;
  }
  STDMETHOD(get_CheckTime)(LONG* interval) override { return m_inner->get_CheckTime(interval); }
  STDMETHOD(put_CheckTime)(LONG interval) override { return m_inner->put_CheckTime(interval); }
  STDMETHOD(get_Progressor)(IProgressor** progressor) override { return m_inner->get_Progressor(progressor); }
  STDMETHOD(putref_Progressor)(IProgressor* progressor) override { return m_inner->putref_Progressor(progressor); }
  STDMETHOD(get_CancelOnClick)(VARIANT_BOOL* cancel) override { return m_inner->get_CancelOnClick(cancel); }
  STDMETHOD(put_CancelOnClick)(VARIANT_BOOL cancel) override { return m_inner->put_CancelOnClick(cancel); }
  STDMETHOD(get_CancelOnKeyPress)(VARIANT_BOOL* cancel) override { return m_inner->get_CancelOnKeyPress(cancel); }
  STDMETHOD(put_CancelOnKeyPress)(VARIANT_BOOL cancel) override { return m_inner->put_CancelOnKeyPress(cancel); }

 private:
  CComPtr<ITrackCancel> m_inner;
  std::atomic<bool> m_heeded{false};
  std::atomic<bool> m_asked{false};
};

// The platform names its "overwriteOutput" setting where files exist that
// it would replace with it.
bool NamesOverwrite(const std::wstring& text) { return text.find(L"overwriteOutput") != std::wstring::npos; }

// The table tools skip a row they cannot build a geometry from with
// "Row N: no geometry could be built; ...".
bool SkippedRow(const std::wstring& text, long* row) {
  static const std::wstring kHead = L"Row ", kTail = L": no geometry could be built";
  if (text.compare(0, kHead.size(), kHead) != 0) return false;
  size_t end = kHead.size();
  while (end < text.size() && text[end] >= L'0' && text[end] <= L'9') ++end;
  if (end == kHead.size() || end - kHead.size() > 9 || text.compare(end, kTail.size(), kTail) != 0) return false;
  *row = std::stol(text.substr(kHead.size(), end - kHead.size()));
  return true;
}

// The run's message list: each message is shown as the tool adds it, so a
// long run reports as it goes.
class ATL_NO_VTABLE HostMessages : public CComObjectRootEx<CComSingleThreadModel>, public IGPMessages {
 public:
  BEGIN_COM_MAP(HostMessages)
  COM_INTERFACE_ENTRY(IGPMessages)
  END_COM_MAP()

  void Wrap(IGPMessages* inner) { m_inner = inner; }
  // The text of a warning validation showed.
  void Said(const std::wstring& text) { m_said.push_back(text); }
  // The geodatabase's warnings about what it changed on the way, each that
  // validation did not say already (a tool's report of its renamed fields).
  void ShowGeodatabaseWarnings() {
    CComPtr<IGeodatabaseWarnings> warnings;
    if (FAILED(warnings.CoCreateInstance(CLSID_GeodatabaseWarnings)) || !warnings) return;
    for (;;) {
      CComBSTR text;
      if (warnings->Next(&text) != S_OK) break;
      const std::wstring line = TextOf(text);
      const bool said =
          std::any_of(m_said.begin(), m_said.end(), [&](const std::wstring& s) { return s.find(line) != s.npos; });
      if (!said) Show(veskGPMessageTypeWarning, line);
    }
  }
  // Whether an error shown said that the setting would have let it replace files.
  bool NamedOverwrite() const { return m_namedOverwrite; }
  // The first error the run posted, as shown ("" when none).
  const std::wstring& FirstError() const { return m_firstError; }
  // Rows skipped because no geometry could be built from them, and the first one's number.
  long Skipped() const { return m_skipped; }
  long FirstSkipped() const { return m_firstSkipped; }
  // Shows what is not shown yet; whether any message of the list is an error.
  bool Finish() {
    ShowNew();
    bool error = false;
    LONG count = 0;
    m_inner->get_Count(&count);
    for (LONG i = 0; i < count; ++i) {
      veskGPMessageType t = veskGPMessageTypeEmpty;
      CComPtr<IGPMessage> m;
      if (SUCCEEDED(m_inner->GetMessage(i, &m)) && m) m->get_Type(&t);
      error = error || IsError(t);
    }
    return error;
  }

  STDMETHOD(get_Count)(LONG* Count) override { return m_inner->get_Count(Count); }
  STDMETHOD(GetMessage)(LONG index, IGPMessage** ppMessage) override { return m_inner->GetMessage(index, ppMessage); }
  STDMETHOD(get_MaxSeverity)(veskGPMessageType* Severity) override { return m_inner->get_MaxSeverity(Severity); }
  STDMETHOD(AddMessage)(BSTR Message) override { return Shown(m_inner->AddMessage(Message)); }
  STDMETHOD(AddWarning)(BSTR Message) override { return Shown(m_inner->AddWarning(Message)); }
  STDMETHOD(AddError)(LONG ErrorCode, BSTR Message) override { return Shown(m_inner->AddError(ErrorCode, Message)); }
  STDMETHOD(AddAbort)(BSTR Message) override { return Shown(m_inner->AddAbort(Message)); }
  STDMETHOD(Add)(IGPMessage* pMessage) override { return Shown(m_inner->Add(pMessage)); }
  STDMETHOD(AddMessages)(IGPMessages* pMessages) override { return Shown(m_inner->AddMessages(pMessages)); }
  // A message replaced after it was shown stays as shown.
  STDMETHOD(Replace)(LONG index, IGPMessage* pMessage) override { return m_inner->Replace(index, pMessage); }
  STDMETHOD(ReplaceMessage)(LONG index, BSTR Message) override { return m_inner->ReplaceMessage(index, Message); }
  STDMETHOD(ReplaceWarning)(LONG index, BSTR Message) override { return m_inner->ReplaceWarning(index, Message); }
  STDMETHOD(ReplaceError)(LONG index, LONG ErrorCode, BSTR Message) override {
    return m_inner->ReplaceError(index, ErrorCode, Message);
  }
  STDMETHOD(Remove)(LONG index) override {
    const HRESULT hr = m_inner->Remove(index);
    if (SUCCEEDED(hr) && index >= 0 && index < m_shown) --m_shown;
    return hr;
  }
  STDMETHOD(ClearMessage)(LONG index) override { return m_inner->ClearMessage(index); }
  STDMETHOD(Clear)() override {
    m_shown = 0;
    return m_inner->Clear();
  }
  STDMETHOD(Init)(LONG count) override {
    const HRESULT hr = m_inner->Init(count);
    m_shown = 0;
    return Shown(hr);
  }

 private:
  HRESULT Shown(HRESULT hr) {
    ShowNew();
    return hr;
  }
  void ShowNew() {
    LONG count = 0;
    m_inner->get_Count(&count);
    for (; m_shown < count; ++m_shown) {
      CComPtr<IGPMessage> m;
      if (FAILED(m_inner->GetMessage(m_shown, &m)) || !m) continue;
      veskGPMessageType t = veskGPMessageTypeEmpty;
      CComBSTR d;
      m->get_Type(&t);
      m->get_Description(&d);
      // A warning of validation that the run repeats is said once.
      // An informative message is said once a run: the catalog loader sends
      // each file when it finds it and again when it stores it.
      const bool repeated =
          (t == veskGPMessageTypeWarning && std::find(m_said.begin(), m_said.end(), TextOf(d)) != m_said.end()) ||
          (t == veskGPMessageTypeInformative && !m_informed.insert(TextOf(d)).second);
      // An error that is a code alone comes after the store's reason in
      // words (once a code, unless that reason was said), and a bare code
      // takes its words on its line; a tool's line that repeats a reason
      // said so is left out.
      HRESULT code = S_OK;
      std::wstring text = TextOf(d);
      bool said = false;
      if (IsError(t) && OnlyACode(text, &code)) {
        const bool first = m_explained.insert(code).second;
        if (const std::wstring cause = first ? CauseOf(m_errorsSeen) : std::wstring();
            !cause.empty() && m_reasons.insert(cause).second) {
          m_added.insert(cause);
          Show(t, cause);
        }
        // "Error code, %d" is the tools' own text and stays as it is.
        if (const std::wstring words = CodeWords(code); !words.empty() && text.rfind(L"Error code, ", 0) != 0)
          text += L" (" + words + L")";
      } else if (IsError(t)) {
        const std::wstring reason = ReasonIn(text);
        said = m_added.count(reason) > 0;
        m_reasons.insert(reason);
      }
      m_errorsSeen = oxrt::ErrorsSet();
      if (t != veskGPMessageTypeEmpty && !repeated && !said) Show(t, text);
      if (IsError(t) && m_firstError.empty()) m_firstError = text;
      m_namedOverwrite = m_namedOverwrite || (IsError(t) && NamesOverwrite(TextOf(d)));
      long row = 0;
      if (t == veskGPMessageTypeWarning && SkippedRow(TextOf(d), &row) && m_skipped++ == 0) m_firstSkipped = row;
    }
  }
  CComPtr<IGPMessages> m_inner;
  LONG m_shown = 0;
  bool m_namedOverwrite = false;
  std::wstring m_firstError;
  long m_skipped = 0, m_firstSkipped = 0;
  std::vector<std::wstring> m_said;                     // validation's warnings
  std::unordered_set<std::wstring> m_reasons;           // failures' reasons said
  std::unordered_set<std::wstring> m_added;             // of those, the ones said before a code
  std::unordered_set<HRESULT> m_explained;              // codes whose reason was looked for
  std::unordered_set<std::wstring> m_informed;          // informative messages said
  unsigned long long m_errorsSeen = oxrt::ErrorsSet();  // as the last message came
};

// ---------------------------------------------------------------------------
// Factories of the category, and their tools.

std::vector<CComPtr<IGPFunctionFactory>> Factories() {
  std::vector<CComPtr<IGPFunctionFactory>> out;
  CComPtr<ICatInformation> cats;
  if (FAILED(cats.CoCreateInstance(CLSID_StdComponentCategoriesMgr))) return out;
  CComPtr<IEnumGUID> classes;
  const CATID wanted[] = {CATID_GPFunctionFactories};
  if (FAILED(cats->EnumClassesOfCategories(1, wanted, 0, nullptr, &classes)) || !classes) return out;
  for (;;) {
    CLSID clsid;
    ULONG got = 0;
    if (classes->Next(1, &clsid, &got) != S_OK || got != 1) break;
    CComPtr<IGPFunctionFactory> factory;
    if (SUCCEEDED(factory.CoCreateInstance(clsid)) && factory) out.push_back(factory);
  }
  return out;
}

// The tool of that name; null when no factory creates it. *listedError is the
// failure of a factory that names the tool but cannot create it (S_OK otherwise).
CComPtr<IGPFunction> FindTool(const std::wstring& name, HRESULT* listedError) {
  *listedError = S_OK;
  for (auto& factory : Factories()) {
    CComPtr<IGPFunction> f;
    const HRESULT hr = factory->GetFunction(CComBSTR(name.c_str()), &f);
    if (SUCCEEDED(hr) && f) return f;
    CComPtr<IGPName> listed;
    if (SUCCEEDED(factory->GetFunctionName(CComBSTR(name.c_str()), &listed)) && listed && SUCCEEDED(*listedError))
      *listedError = FAILED(hr) ? hr : E_NOINTERFACE;
  }
  return nullptr;
}

// Why no tool came back: a listed tool that cannot be created (status 1), or
// an unknown name (status 2).
int NoTool(const std::wstring& name, HRESULT listedError) {
  if (FAILED(listedError))
    return Fail(1, L"tool '" + name + L"' is listed but cannot be created (" + Hex(listedError) + L")");
  return Fail(2, L"unknown tool '" + name + L"'");
}

struct ParamInfo {
  CComPtr<IGPParameter> param;
  std::wstring name, display;
  veskGPParameterDirection direction = veskGPParameterDirectionInput;
  veskGPParameterType type = veskGPParameterTypeRequired;
};

std::vector<ParamInfo> ParametersOf(IArray* array) {
  std::vector<ParamInfo> out;
  LONG n = 0;
  if (array) array->get_Count(&n);
  for (LONG i = 0; i < n; ++i) {
    CComPtr<IUnknown> u;
    array->get_Element(i, &u);
    ParamInfo p;
    p.param = CComQIPtr<IGPParameter>(u);
    if (p.param) {
      CComBSTR name, display;
      p.param->get_Name(&name);
      p.param->get_DisplayName(&display);
      p.param->get_Direction(&p.direction);
      p.param->get_ParameterType(&p.type);
      p.name = TextOf(name);
      p.display = TextOf(display);
    }
    out.push_back(p);
  }
  return out;
}

// ---------------------------------------------------------------------------

// Opens a file geodatabase as every tool does before it reads or writes it,
// and nothing more: a change a stopped run left part way is put in, or
// dropped where the geodatabase changed since, so that other programs read
// it whole again.
int Open(const std::string& path) {
  CComPtr<IWorkspaceFactory> factory;
  CComPtr<IWorkspace> workspace;
  HRESULT hr = factory.CoCreateInstance(CLSID_FileGDBWorkspaceFactory);
  if (SUCCEEDED(hr)) hr = factory->OpenFromFile(CComBSTR(Wide(path).c_str()), nullptr, &workspace);
  CComPtr<IGeodatabaseWarnings> warnings;
  if (SUCCEEDED(warnings.CoCreateInstance(CLSID_GeodatabaseWarnings)) && warnings)
    for (CComBSTR text; warnings->Next(&text) == S_OK; text.Empty()) Err(L"warning: " + TextOf(text));
  if (SUCCEEDED(hr)) return 0;
  const std::wstring why = CauseOf(0);
  return Fail(1, why.empty() ? L"'" + Wide(path) + L"' cannot be opened (" + Hex(hr) + L")" : why);
}

int List() {
  for (auto& factory : Factories()) {
    CComPtr<IEnumGPName> names;
    if (FAILED(factory->GetFunctionNames(&names)) || !names) continue;
    names->Reset();
    for (;;) {
      CComPtr<IGPName> name;
      if (names->Next(&name) != S_OK || !name) break;
      CComBSTR n, d, c;
      name->get_Name(&n);
      name->get_DisplayName(&d);
      name->get_Category(&c);
      Out(TextOf(n) + L"\t" + TextOf(d) + L"\t" + TextOf(c));
    }
  }
  return 0;
}

// What a parameter's value means where its name and type do not say it, and
// when a tool's rules disable it: a disabled parameter may be left out, though
// its record says "required".
struct ParameterNote {
  const wchar_t* tool;
  const wchar_t* parameter;
  const wchar_t* text;
};

const wchar_t kFirstOfTwo[] =
    L"the latitude with Decimal Degrees or DMS 2 Field; the whole location with DMS 1 Field, UTM or MGRS";
const wchar_t kSecondOfTwo[] =
    L"may be left out when coord_format_type is DMS 1 Field, UTM or MGRS: disabled then, the first field read\n"
    L"      alone; with Decimal Degrees or DMS 2 Field it holds the longitude";

const ParameterNote kNotes[] = {
    {L"TableToPoint", L"input_point_field_1", kFirstOfTwo},
    {L"TableToPoint", L"input_point_field_2", kSecondOfTwo},
    {L"TableToLine", L"input_start_field_1", kFirstOfTwo},
    {L"TableToLine", L"input_start_field_2", kSecondOfTwo},
    {L"TableToLine", L"input_end_field_1", kFirstOfTwo},
    {L"TableToLine", L"input_end_field_2", kSecondOfTwo},
    {L"TableToGeodesyLine", L"input_start_field_1", kFirstOfTwo},
    {L"TableToGeodesyLine", L"input_start_field_2", kSecondOfTwo},
    {L"TableToEllipse", L"input_start_field_1", kFirstOfTwo},
    {L"TableToEllipse", L"input_start_field_2", kSecondOfTwo},
    {L"TableToEllipse", L"input_rotation_field",
     L"the ellipse's rotation is this angle - 90 when it is 90 or more, else the angle + 270 (degrees clockwise);\n"
     L"      semi-axis Y (input_major_axis_field) lies along azimuth rotation, semi-axis X along rotation + 90,\n"
     L"      azimuths clockwise from north: 0 gives an east-west major axis, 90 a north-south one"},
    {L"TableToPolygon", L"input_start_field_1", kFirstOfTwo},
    {L"TableToPolygon", L"input_start_field_2", kSecondOfTwo},
    {L"TableToPolyline", L"input_start_field_1", kFirstOfTwo},
    {L"TableToPolyline", L"input_start_field_2", kSecondOfTwo},
    {L"ConvertCoordinatesInFile", L"in_x_field",
     L"may be left out when in_input_coord_format is SHAPE (the point shape is read): disabled then;\n"
     L"      with DD2 or DMS2 it holds the longitude, else the whole location"},
    {L"ConvertCoordinatesInFile", L"in_y_field",
     L"may be left out unless in_input_coord_format is DD2 or DMS2: disabled for the other notations;\n"
     L"      it holds the latitude"},
    {L"ConvertCoordinatesInFile", L"in_input_coordinate_system",
     L"may be left out when in_input_coord_format is SHAPE (the feature class's system is used) or USNG\n"
     L"      (WGS 84): disabled then"},
    {L"ConvertCoordinatesInFile", L"in_output_coordinate_system",
     L"may be left out when in_output_coordinate_format is USNG (WGS 84): disabled then"},
    {L"ConvertCoordinatesInFile", L"in_geo_transformation",
     L"may be left out when both coordinate systems lie on the same geographic system (4326 and 4326,\n"
     L"      or a UTM zone of WGS 84): disabled then; else one of the transformations between the two"},
    {L"ConvertCoordinatesInFile", L"in_gen_field_1",
     L"the new field; with DD_BINARY, DD2 or DMS2 it holds the longitude, else the whole location"},
    {L"ConvertCoordinatesInFile", L"in_gen_field_2",
     L"may be left out unless in_output_coordinate_format is DD_BINARY, DD2 or DMS2: disabled for the\n"
     L"      one-field notations; it holds the latitude"},
};

int Help(const std::wstring& toolName) {
  HRESULT listedError = S_OK;
  CComPtr<IGPFunction> tool = FindTool(toolName, &listedError);
  if (!tool) return NoTool(toolName, listedError);
  CComBSTR name, display;
  tool->get_Name(&name);
  tool->get_DisplayName(&display);
  Out(TextOf(name) + L": " + TextOf(display));
  CComPtr<IArray> params;
  HRESULT hr = tool->get_ParameterInfo(&params);
  if (FAILED(hr)) return Fail(1, TextOf(name) + L": its parameters cannot be read (" + Hex(hr) + L")");
  for (const ParamInfo& p : ParametersOf(params)) {
    if (!p.param) continue;
    CComPtr<IGPDataType> type;
    CComPtr<IGPValue> value;
    CComPtr<IGPDomain> domain;
    p.param->get_DataType(&type);
    p.param->get_Value(&value);
    p.param->get_Domain(&domain);
    CComBSTR typeName;
    if (type) type->get_DisplayName(&typeName);
    const std::wstring def = ValueText(value);
    Out(L"  " + p.name + L"  \"" + p.display + L"\"  " +
        (p.direction == veskGPParameterDirectionOutput ? L"output" : L"input") + L"  " +
        (p.type == veskGPParameterTypeRequired   ? L"required"
         : p.type == veskGPParameterTypeOptional ? L"optional"
                                                 : L"derived") +
        L"  " + TextOf(typeName) + L"  default: " + (def.empty() ? std::wstring(L"-") : def));
    for (const ParameterNote& note : kNotes)
      if (TextOf(name) == note.tool && p.name == note.parameter) Out(std::wstring(L"      ") + note.text);
    if (CComQIPtr<IGPCodedValueDomain> coded{domain.p}) {
      LONG n = 0;
      coded->get_CodeCount(&n);
      std::wstring keywords;
      for (LONG i = 0; i < n; ++i) {
        CComPtr<IGPValue> code;
        coded->get_Value(i, &code);
        keywords += (i ? L" | " : L"") + ValueText(code);
      }
      // A list the tool fills only once other values are known is not shown empty.
      if (!keywords.empty()) Out(L"      keywords: " + keywords);
    }
  }
  return 0;
}

// The parameter of that name among a tool's (null when it has none).
CComPtr<IGPParameter> NamedParameter(IArray* params, const wchar_t* name) {
  for (const ParamInfo& p : ParametersOf(params))
    if (p.param && oxhost::SameText(p.name, name)) return p.param;
  return nullptr;
}
// The geoprocessing utilities, the geoprocessor and its environment, each
// run's own.
HRESULT Framework(CComPtr<IGPUtilities>& utility, CComPtr<IGeoProcessor>& gp, CComPtr<IGPEnvironmentManager>& env) {
  HRESULT hr = S_OK;
  if (FAILED(hr = utility.CoCreateInstance(CLSID_GPUtilities)) ||
      FAILED(hr = gp.CoCreateInstance(CLSID_GeoProcessor)) || FAILED(hr = gp->get_EnvironmentManager(&env)))
    return hr;
  return env ? S_OK : E_POINTER;
}

// oxgp help TOOL FROM TO: the geographic transformations the tool accepts
// between two coordinate systems, as its validation lists them.
int HelpTransformations(const std::wstring& toolName, const std::wstring& from, const std::wstring& to) {
  HRESULT listedError = S_OK;
  CComPtr<IGPFunction> tool = FindTool(toolName, &listedError);
  if (!tool) return NoTool(toolName, listedError);
  CComPtr<IArray> params;
  HRESULT hr = tool->get_ParameterInfo(&params);
  if (FAILED(hr) || !params) return Fail(1, toolName + L": its parameters cannot be read (" + Hex(hr) + L")");
  CComPtr<IGPParameter> source = NamedParameter(params, L"in_input_coordinate_system"),
                        target = NamedParameter(params, L"in_output_coordinate_system"),
                        transformation = NamedParameter(params, L"in_geo_transformation");
  if (!source || !target || !transformation)
    return Fail(2, toolName + L" takes no geographic transformation between two coordinate systems");
  CComPtr<IGPUtilities> utility;
  CComPtr<IGeoProcessor> gp;
  CComPtr<IGPEnvironmentManager> env;
  if (FAILED(hr = Framework(utility, gp, env)))
    return Fail(1, L"the geoprocessing framework is not registered (" + Hex(hr) + L")");
  for (const auto& [param, text] : {std::pair{source, from}, std::pair{target, to}}) {
    CComPtr<IGPDataType> type;
    param->get_DataType(&type);
    CComPtr<IGPValue> value;
    CComBSTR name;
    param->get_Name(&name);
    if (FAILED(utility->CreateParameterValue(CComBSTR(text.c_str()), type, veskGPParameterDirectionInput, &value)) ||
        !value)
      return Fail(2, TextOf(name) + L": '" + text + L"' is no coordinate system");
    CComQIPtr<IGPParameterEdit>(param)->putref_Value(value);
  }
  CComPtr<IGPMessages> messages;
  tool->Validate(params, VARIANT_TRUE, env, &messages);
  VARIANT_BOOL enabled = VARIANT_TRUE;
  transformation->get_Enabled(&enabled);
  if (enabled == VARIANT_FALSE) {
    Out(L"no transformation: " + from + L" and " + to + L" lie on the same geographic system");
    return 0;
  }
  CComPtr<IGPDomain> domain;
  transformation->get_Domain(&domain);
  LONG n = 0;
  CComQIPtr<IGPCodedValueDomain> coded{domain.p};
  if (coded) coded->get_CodeCount(&n);
  if (n == 0) return Fail(1, L"no transformation between " + from + L" and " + to + L" is known");
  for (LONG i = 0; i < n; ++i) {
    CComPtr<IGPValue> code;
    coded->get_Value(i, &code);
    Out(ValueText(code));
  }
  return 0;
}

struct Assignment {
  std::wstring name, value;
};

// NAME=VALUE; false for a malformed argument.
bool Split(const std::string& arg, Assignment* a) {
  const size_t eq = arg.find('=');
  if (eq == std::string::npos || eq == 0) return false;
  a->name = Wide(arg.substr(0, eq));
  a->value = Wide(arg.substr(eq + 1));
  return true;
}

// Files an interrupted or failed run may leave, read with system calls alone
// (safe on the interrupt watch's thread while the tool still writes).
namespace leftover {

long long FileSize(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? static_cast<long long>(st.st_size) : -1;
}

// Up to size bytes of a regular file from offset; how many were read.
size_t ReadAt(const std::string& path, off_t offset, unsigned char* out, size_t size) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return 0;
  struct stat st {};
  ssize_t got = 0;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) got = ::pread(fd, out, size, offset);
  ::close(fd);
  return got > 0 ? size_t(got) : 0;
}

uint32_t BigEndian(const unsigned char* b) {
  return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
}

// SQLite's change counter, which every commit moves.
bool Counter(const std::string& database, uint32_t* counter) {
  unsigned char header[28] = {};
  if (ReadAt(database, 0, header, sizeof header) < sizeof header || std::memcmp(header, "SQLite format 3", 16) != 0)
    return false;
  *counter = BigEndian(header + 24);
  return true;
}

// The same, read through a descriptor of the database: closing another
// descriptor of the file would let go the process's locks of it.
bool CounterAt(int fd, uint32_t* counter) {
  unsigned char header[28] = {};
  if (::pread(fd, header, sizeof header, 0) != ssize_t(sizeof header) ||
      std::memcmp(header, "SQLite format 3", 16) != 0)
    return false;
  *counter = BigEndian(header + 24);
  return true;
}

// The change counter of the last commit: from the first page's copy in a
// rollback journal, when the transaction under way spilled that page to
// the file, else from the file (through `fd` when one is given).
bool CommittedCounter(const std::string& database, uint32_t* counter, int fd = -1) {
  static const unsigned char kMagic[8] = {0xd9, 0xd5, 0x05, 0xf9, 0x20, 0xa1, 0x63, 0xd7};
  const std::string journal = database + "-journal";
  const long long size = FileSize(journal);
  unsigned char header[28] = {};
  if (size >= 28 && ReadAt(journal, 0, header, sizeof header) == sizeof header &&
      std::memcmp(header, kMagic, sizeof kMagic) == 0) {
    const uint32_t sector = BigEndian(header + 20), page = BigEndian(header + 24);
    if (sector < 32 || sector > 65536 || page < 512 || page > 65536) return false;
    // Each record: the page's number, the page, a checksum; the count when
    // the header gives it (a later header may follow it), else the file's.
    const uint32_t records = BigEndian(header + 8);
    long long end = size;
    if (records != 0 && records != 0xFFFFFFFFu) end = std::min(size, sector + records * (8LL + page));
    for (long long at = sector; at + 8 + page <= end; at += 8 + page) {
      unsigned char number[4] = {};
      if (ReadAt(journal, off_t(at), number, sizeof number) < sizeof number) return false;
      if (BigEndian(number) != 1) continue;
      unsigned char first[28] = {};
      if (ReadAt(journal, off_t(at + 4), first, sizeof first) < sizeof first) return false;
      *counter = BigEndian(first + 24);
      return true;
    }
  }
  return fd >= 0 ? CounterAt(fd, counter) : Counter(database, counter);
}

// Whether no commit has reached a database since its counter was taken.
bool Uncommitted(const std::string& database, uint32_t counterThen, int fd = -1) {
  uint32_t counter = 0;
  return FileSize(database + "-wal") <= 0 && CommittedCounter(database, &counter, fd) && counter == counterThen;
}

// A file as the file system knows it, whatever its name.
struct Id {
  dev_t device = 0;
  ino_t inode = 0;
};

bool FileId(const std::string& path, Id* id) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  *id = {st.st_dev, st.st_ino};
  return true;
}

// Whether the path still names that file.
bool SameFile(const std::string& path, const Id& id) {
  Id now;
  return FileId(path, &now) && now.device == id.device && now.inode == id.inode;
}

// Gives a file a new name unless something has that name already: at once
// where the file system can, else with a check first.
bool RenameIfAbsent(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  struct stat st {};
  return ::lstat(to.c_str(), &st) != 0 && errno == ENOENT && ::rename(from.c_str(), to.c_str()) == 0;
}

// A database with the files SQLite keeps beside it.
void RemoveDatabase(const std::string& database) {
  for (const char* tail : {"", "-journal", "-wal", "-shm"}) ::unlink((database + tail).c_str());
}

// Removes the database a run made while nothing is committed to it and no
// other process uses it. The checks and the removal are made under a write
// lock on SQLite's lock bytes and the byte past them, which every store that
// writes the database takes before it opens the file: no run opens it between
// the checks and the removal, and one that waited finds it gone. Whether it
// was removed.
bool RemoveUnused(const std::string& database, const Id& id, uint32_t counter) {
  const int fd = ::open(database.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return false;
  struct flock all {};
  all.l_type = F_WRLCK;
  all.l_whence = SEEK_SET;
  all.l_start = 0x40000000;
  all.l_len = 1024 + 1;
  struct stat st {};
  const bool remove = ::fcntl(fd, F_SETLK, &all) == 0 && ::fstat(fd, &st) == 0 && st.st_dev == id.device &&
                      st.st_ino == id.inode && SameFile(database, id) && Uncommitted(database, counter, fd);
  if (remove) RemoveDatabase(database);
  ::close(fd);
  return remove;
}

// What marks the names a run makes a database under before it takes the
// output's name: ".NAME.oxgp-PID-RANDOM.gpkg", and beside it the same name
// with ".lock", a file the run holds locked until the database has its name.
// The random part keeps a run whose process id a dead run had (in another
// container) from meeting the dead run's files under its own name.
constexpr char kRunMark[] = ".oxgp-";
constexpr char kLockTail[] = ".lock";

std::string RunToken() {
  unsigned char bits[8] = {};
  const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    [[maybe_unused]] const ssize_t got = ::read(fd, bits, sizeof bits);
    ::close(fd);
  }
  const auto now = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  char text[64];
  std::snprintf(text, sizeof text, "%s%ld-%02x%02x%02x%02x%02x%02x%02x%02x%04x", kRunMark, long(::getpid()), bits[0],
                bits[1], bits[2], bits[3], bits[4], bits[5], bits[6], bits[7], unsigned(now & 0xffff));
  return text;
}

// A lock file made and held: -1 when it cannot be. The lock is checked to be
// on the file the path names, as a cleaner may have removed a file it found
// unlocked between its making and its locking.
int HoldNewLock(const std::string& path) {
  for (int attempt = 0; attempt < 4; ++attempt) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return -1;
    Id named;
    struct stat st {};
    if (::flock(fd, LOCK_EX) == 0 && ::fstat(fd, &st) == 0 && FileId(path, &named) && named.device == st.st_dev &&
        named.inode == st.st_ino)
      return fd;
    ::close(fd);
  }
  return -1;
}

// Whether a file name is that of a run's lock: ".NAME.oxgp-PID-" with 20
// hexadecimal digits, an extension and ".lock".
bool RunLockName(const std::string& name) {
  const size_t tail = sizeof kLockTail - 1, mark = sizeof kRunMark - 1;
  if (name.size() < 2 + tail || name[0] != '.' || name.compare(name.size() - tail, tail, kLockTail) != 0) return false;
  size_t at = name.find(kRunMark, 1);
  if (at == std::string::npos) return false;
  at += mark;
  const size_t digits = at;
  while (at < name.size() && std::isdigit(static_cast<unsigned char>(name[at]))) ++at;
  if (at == digits || at >= name.size() || name[at] != '-') return false;
  const size_t hex = ++at;
  while (at < name.size() && std::isxdigit(static_cast<unsigned char>(name[at]))) ++at;
  return at - hex == 20 && at < name.size() && name[at] == '.';
}

// Removes what runs that were stopped while making a database left in the
// folder: the files of each run's name whose lock no process holds.
void RemoveDeadRuns(const std::string& folder) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename().string();
    if (!RunLockName(name)) continue;
    const std::string lock = entry.path().string();
    const int fd = ::open(lock.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) continue;
    // A run's lock file is empty: one with anything in it is not a run's.
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        SameFile(lock, {st.st_dev, st.st_ino})) {
      RemoveDatabase(lock.substr(0, lock.size() - (sizeof kLockTail - 1)));
      ::unlink(lock.c_str());
    }
    ::close(fd);
  }
}

}  // namespace leftover

// A GeoPackage an output names that is not there yet is made before the run,
// in a folder that exists, as the output's own files are; a run that fails
// removes it again while no commit has reached it, so a refused run leaves no
// empty database behind and a failed one keeps the rows it stored. It is made
// under a name of its own and then given the output's name unless one is
// there by then: a run started beside it into the same new database never
// takes the other's for its own, nor removes it.
class OutputDatabase {
 public:
  explicit OutputDatabase(const std::vector<ParamInfo>& infos) {
    for (const ParamInfo& p : infos) {
      CComPtr<IGPValue> value;
      if (p.param && (p.direction == veskGPParameterDirectionOutput || IsOutputLocation(p)) &&
          SUCCEEDED(p.param->get_Value(&value)) && Make(Narrow(ValueText(value))))
        break;
    }
  }
  // The workspace a tool makes its output in, given apart from the output's name.
  static bool IsOutputLocation(const ParamInfo& p) { return oxhost::SameText(p.name, L"output_location"); }
  ~OutputDatabase() {
    if (!m_made.empty()) leftover::RemoveUnused(m_made, m_id, m_counter);
  }
  OutputDatabase(const OutputDatabase&) = delete;
  OutputDatabase& operator=(const OutputDatabase&) = delete;
  void Keep() { m_made.clear(); }
  // The database made for this run ("" when none).
  const std::string& Made() const { return m_made; }
  // Why the database the output names could not be made ("" when it was, or needed not be).
  const std::wstring& Failure() const { return m_failure; }

 private:
  // Whether the path names a database: made when missing.
  bool Make(const std::string& path) {
    namespace fs = std::filesystem;
    fs::path sofar;
    for (const fs::path& part : fs::path(path)) {
      sofar /= part;
      std::string extension = part.extension().string();
      for (char& c : extension) c = char(std::tolower(static_cast<unsigned char>(c)));
      if (extension != ".gpkg" && extension != ".mdb" && extension != ".sqlite") continue;
      std::error_code ec;
      const fs::path folder = sofar.parent_path().empty() ? fs::path(".") : sofar.parent_path();
      if (fs::exists(fs::symlink_status(sofar, ec)) || !fs::is_directory(folder, ec)) return true;
      leftover::RemoveDeadRuns(folder.string());
      const std::string own = "." + part.stem().string() + leftover::RunToken() + part.extension().string();
      const std::string ownPath = (folder / own).string();
      const std::string lockPath = ownPath + leftover::kLockTail;
      const int lock = leftover::HoldNewLock(lockPath);
      struct LetGo {
        int fd;
        const std::string& path;
        ~LetGo() {
          if (fd < 0) return;
          ::unlink(path.c_str());
          ::close(fd);
        }
      } letGo{lock, lockPath};
      CComPtr<IWorkspaceFactory> factory;
      CComPtr<IWorkspaceName> name;
      HRESULT hr = factory.CoCreateInstance(CLSID_AccessWorkspaceFactory);
      if (SUCCEEDED(hr))
        hr = factory->Create(CComBSTR(Wide(folder.string()).c_str()), CComBSTR(Wide(own).c_str()), nullptr, 0, &name);
      name.Release();
      if (FAILED(hr)) {
        // A database begun on a full disk lacks its tables and would stand
        // in the way of every later run: it goes, and the reason is told.
        CComPtr<IErrorInfo> info;
        CComBSTR why;
        if (GetErrorInfo(0, &info) == S_OK && info) info->GetDescription(&why);
        std::wstring text = why.Length() ? TextOf(why) : Wide(sofar.string()) + L" cannot be made (" + Hex(hr) + L")";
        for (size_t at = text.find(Wide(ownPath)); at != std::wstring::npos; at = text.find(Wide(ownPath), at))
          text.replace(at, Wide(ownPath).size(), Wide(sofar.string()));
        m_failure = text;
        leftover::RemoveDatabase(ownPath);
        return true;
      }
      if (!leftover::RenameIfAbsent(ownPath, sofar.string())) {
        // Another run made the database meanwhile: this one writes into it as found.
        leftover::RemoveDatabase(ownPath);
        return true;
      }
      m_made = sofar.string();
      if (!leftover::Counter(m_made, &m_counter) || !leftover::FileId(m_made, &m_id)) m_made.clear();
      return true;
    }
    return false;
  }
  std::string m_made;
  std::wstring m_failure;
  uint32_t m_counter = 0;  // SQLite's change counter once made
  leftover::Id m_id;       // the file made
};

// The first part of the output location's path that is not there ("" when
// the location is there, or lies inside a file such as a database): a
// folder is never made for an output.
std::wstring MissingLocation(const std::vector<ParamInfo>& infos) {
  namespace fs = std::filesystem;
  for (const ParamInfo& p : infos) {
    CComPtr<IGPValue> value;
    if (!p.param || !OutputDatabase::IsOutputLocation(p) || FAILED(p.param->get_Value(&value))) continue;
    const std::string text = Narrow(ValueText(value));
    if (text.empty()) return L"";
    fs::path sofar;
    for (const fs::path& part : fs::path(text)) {
      sofar /= part;
      std::error_code ec;
      const fs::file_status st = fs::status(sofar, ec);
      if (fs::is_regular_file(st)) return L"";
      if (!fs::exists(st)) return Wide(sofar.string());
    }
    return L"";
  }
  return L"";
}

// What a run made that a Ctrl-C quitting at once would leave behind holding no
// row, so that the same command could not run again: a shapefile or dBASE
// table whose header on disk still counts no record (the rows written since
// become lasting only when a group's sync writes the header), and the
// GeoPackage made for the run while no commit has reached it. The files are
// named before the run and checked and removed with system calls alone, on
// the watch's thread, never through the objects the tool writes with; a file
// that was there before the run is never touched.
class LeftBehind {
 public:
  // Before the run: the outputs' paths, and the database made for it.
  LeftBehind(const std::vector<ParamInfo>& infos, const std::string& madeDatabase) {
    for (const ParamInfo& p : infos) {
      CComPtr<IGPValue> value;
      if (p.param && p.direction == veskGPParameterDirectionOutput && SUCCEEDED(p.param->get_Value(&value)))
        AddTable(Narrow(ValueText(value)));
    }
    if (!madeDatabase.empty() && leftover::Counter(madeDatabase, &m_counter) && leftover::FileId(madeDatabase, &m_id))
      m_database = madeDatabase;
  }

  void Remove() const {
    for (const Table& t : m_tables) {
      if (!(t.shape ? NoShapeRecord(t.base + ".shp") : NoDbfRecord(t.base + ".dbf"))) continue;
      for (const std::string& file : t.newFiles) ::unlink(file.c_str());
      Said(t.base + (t.shape ? ".shp" : ".dbf"));
    }
    RemoveDatabase();
  }

  // The database made for the run, while nothing is committed to it and no
  // other program uses it.
  void RemoveDatabase() const {
    if (!m_database.empty() && leftover::RemoveUnused(m_database, m_id, m_counter)) Said(m_database);
  }

 private:
  // A line that an output was removed, with a system call alone.
  static void Said(const std::string& path) {
    const std::string line = "oxgp: " + path + " was removed: it held no row yet\n";
    const ssize_t written = ::write(STDERR_FILENO, line.data(), line.size());
    (void)written;
  }

  struct Table {
    std::string base;  // the path without its extension
    bool shape;        // a shapefile, else a dBASE table
    std::vector<std::string> newFiles;
  };

  // The output a path names when it is a shapefile or dBASE table of a folder
  // and not there yet, with the files of its set not there either.
  void AddTable(const std::string& path) {
    namespace fs = std::filesystem;
    const fs::path named(path);
    std::string extension = named.extension().string();
    for (char& c : extension) c = char(std::tolower(static_cast<unsigned char>(c)));
    std::vector<bool> kinds;  // shapefile, dBASE table
    if (extension == ".shp") kinds = {true};
    if (extension == ".dbf") kinds = {false};
    if (extension.empty()) kinds = {true, false};
    std::error_code ec;
    const fs::path folder = named.parent_path().empty() ? fs::path(".") : named.parent_path();
    if (kinds.empty() || !fs::is_directory(folder, ec)) return;
    const std::string base = (extension.empty() ? named : fs::path(named).replace_extension()).string();
    for (bool shape : kinds) {
      const std::string main = base + (shape ? ".shp" : ".dbf");
      if (fs::exists(fs::symlink_status(main, ec))) continue;
      Table t{base, shape, {}};
      for (const char* tail : {".shp", ".shx", ".dbf", ".prj", ".cpg", ".qix", ".sbn", ".sbx", ".shp.xml"}) {
        if (!shape && std::strcmp(tail, ".dbf") != 0 && std::strcmp(tail, ".cpg") != 0) continue;
        if (!fs::exists(fs::symlink_status(base + tail, ec))) t.newFiles.push_back(base + tail);
      }
      m_tables.push_back(std::move(t));
    }
  }

  // A shapefile's main file whose header gives its length as the header's
  // alone (readers take the record count from the headers).
  static bool NoShapeRecord(const std::string& shp) {
    if (leftover::FileSize(shp) < 0) return false;
    unsigned char header[28] = {};
    return leftover::ReadAt(shp, 0, header, sizeof header) < sizeof header || leftover::BigEndian(header + 24) <= 50;
  }

  static bool NoDbfRecord(const std::string& dbf) {
    if (leftover::FileSize(dbf) < 0) return false;
    unsigned char header[8] = {};
    return leftover::ReadAt(dbf, 0, header, sizeof header) < sizeof header ||
           (header[4] | header[5] | header[6] | header[7]) == 0;  // the record count, little-endian
  }

  std::vector<Table> m_tables;
  std::string m_database;
  uint32_t m_counter = 0;
  leftover::Id m_id;
};

// The reason a text is no value of a type.
std::wstring WhyNot(IGPDataType* type, const std::wstring& text) {
  CComPtr<IGPValue> probe;
  CComPtr<IGPMessage> why;
  if (type && SUCCEEDED(type->CreateValue(nullptr, &probe)) && probe) probe->SetAsText(CComBSTR(text.c_str()), &why);
  CComBSTR d;
  if (why) why->get_Description(&d);
  return d.Length() ? TextOf(d) : L"\"" + text + L"\" is not a valid value";
}

// Whether an output is there already. An output that is one of the inputs
// (a table changed in place) is no such output.
// The first output there (its value's text), other than an input; "" for none.
std::wstring OutputPresent(IGPUtilities* utility, const std::vector<ParamInfo>& infos) {
  for (const ParamInfo& p : infos) {
    CComPtr<IGPValue> value;
    if (!p.param || p.direction != veskGPParameterDirectionOutput || FAILED(p.param->get_Value(&value))) continue;
    const std::wstring text = ValueText(value);
    bool input = text.empty();
    for (const ParamInfo& q : infos) {
      CComPtr<IGPValue> other;
      if (q.param && q.direction == veskGPParameterDirectionInput && SUCCEEDED(q.param->get_Value(&other)))
        input = input || ValueText(other) == text;
    }
    CComPtr<IUnknown> dataset;
    if (!input && utility->OpenDataset(value, &dataset) == S_OK && dataset) return text;
  }
  return std::wstring();
}

bool OutputThere(IGPUtilities* utility, const std::vector<ParamInfo>& infos) {
  return !OutputPresent(utility, infos).empty();
}

// After a refused or failed run that an existing output stopped: how to
// replace it, unless outputs may be overwritten.
void HintOverwrite(IGPEnvironmentManager* env) {
  VARIANT_BOOL overwrite = VARIANT_FALSE;
  if (CComQIPtr<IGeoProcessorSettings> settings{env}) settings->get_OverwriteOutput(&overwrite);
  if (overwrite == VARIANT_FALSE) Err(L"oxgp: an output exists already: add --env overwriteOutput=true to replace it");
}

// After a transformation was refused: the command that lists those the
// tool takes between the run's two systems, as they were given.
void HintTransformations(const std::wstring& tool, const std::vector<Assignment>& values,
                         const std::vector<ParamInfo>& infos);

// The value of a parameter named so, as text; empty when there is none.
std::wstring ParameterText(const std::vector<ParamInfo>& infos, const wchar_t* name, IGPValue** value = nullptr) {
  for (const ParamInfo& p : infos) {
    CComPtr<IGPValue> v;
    if (!p.param || p.name != name || FAILED(p.param->get_Value(&v)) || !v) continue;
    if (value) *value = v.Detach();
    return ValueText(value ? *value : v.p);
  }
  return std::wstring();
}

// A cell as a user reads it in the table.
std::wstring CellText(const VARIANT& cell) {
  if (cell.vt == VT_EMPTY || cell.vt == VT_NULL) return std::wstring();
  CComVariant text;
  if (FAILED(text.ChangeType(VT_BSTR, &cell)) || text.vt != VT_BSTR) return std::wstring();
  return TextOf(text.bstrVal);
}

// Whether a cell holds a number as decimal degrees are read: a number, or
// the whole of a text a decimal number with a point.
bool NumberCell(const VARIANT& cell) {
  if (cell.vt == VT_BSTR) {
    double v = 0;
    const std::string text = Narrow(TextOf(cell.bstrVal));
    return !text.empty() && oxhost::ParseNumber(text.c_str(), &v);
  }
  return cell.vt != VT_EMPTY && cell.vt != VT_NULL;
}

// After a run that stored no feature because every row was skipped: one
// warning naming the coordinate field, the first value that could not be
// read and how many rows were skipped, which the per-row messages do not say.
void WarnNoRowRead(IGPUtilities* utility, const std::vector<ParamInfo>& infos, long skipped, long firstRow) {
  if (skipped <= 0 || firstRow <= 0) return;
  // The output holds nothing: every row was skipped.
  for (const ParamInfo& p : infos) {
    CComPtr<IGPValue> value;
    CComPtr<IUnknown> dataset;
    if (!p.param || p.direction != veskGPParameterDirectionOutput || FAILED(p.param->get_Value(&value)) || !value ||
        utility->OpenDataset(value, &dataset) != S_OK)
      continue;
    LONG rows = 0;
    CComQIPtr<ITable> table(dataset);
    if (!table || FAILED(table->RowCount(nullptr, &rows)) || rows != 0) return;
    break;
  }
  // The first skipped row of the input table, read in the order the tool reads it.
  CComPtr<IGPValue> input;
  ParameterText(infos, L"input_table", &input);
  CComPtr<IUnknown> dataset;
  CComQIPtr<ITable> table;
  if (input && utility->OpenDataset(input, &dataset) == S_OK) table = dataset;
  CComPtr<ICursor> cursor;
  CComPtr<IRow> row;
  if (table && SUCCEEDED(table->Search(nullptr, VARIANT_TRUE, &cursor)) && cursor)
    for (long n = 1; n <= firstRow; ++n) {
      row.Release();
      if (cursor->NextRow(&row) != S_OK) break;
    }
  struct Field {
    const wchar_t* parameter;
    std::wstring name;
    CComVariant cell;
  };
  std::vector<Field> fields;
  for (const wchar_t* parameter :
       {L"input_point_field_1", L"input_point_field_2", L"input_start_field_1", L"input_start_field_2"}) {
    Field f{parameter, ParameterText(infos, parameter), {}};
    if (f.name.empty()) continue;
    LONG index = -1;
    if (row && SUCCEEDED(table->FindField(CComBSTR(f.name.c_str()), &index)) && index >= 0)
      row->get_Value(index, &f.cell);
    fields.push_back(f);
  }
  if (fields.empty()) return;
  // Decimal degrees are numbers: the first field that holds none is the one
  // that could not be read; in another notation the first field is named.
  const Field* named = &fields.front();
  if (ParameterText(infos, L"coord_format_type") == L"Decimal Degrees")
    for (const Field& f : fields)
      if (!NumberCell(f.cell)) {
        named = &f;
        break;
      }
  const std::wstring value = CellText(named->cell);
  std::wstring text = L"warning: no feature was stored: none of the " + std::to_wstring(skipped) +
                      L" rows could be read; the first, row " + std::to_wstring(firstRow) + L", holds " +
                      (value.empty() ? std::wstring(L"no value") : L"\"" + value + L"\"") +
                      L" in the coordinate field " + named->name + L" (" + named->parameter + L")";
  std::wstring pointed = value;
  std::replace(pointed.begin(), pointed.end(), L',', L'.');
  double number = 0;
  if (pointed != value && oxhost::ParseNumber(Narrow(pointed).c_str(), &number))
    text += L": numbers are read with a decimal point, not a comma";
  Err(text);
}

void HintTransformations(const std::wstring& tool, const std::vector<Assignment>& values,
                         const std::vector<ParamInfo>& infos) {
  auto given = [&](const wchar_t* name) {
    std::wstring text;
    for (const Assignment& a : values)
      if (oxhost::SameText(a.name, name)) text = a.value;
    if (text.empty()) text = ParameterText(infos, name);
    if (text.empty() || text.find_first_of(L" '\"\\") != std::wstring::npos) {
      std::wstring quoted = L"'";
      for (wchar_t c : text) quoted += c == L'\'' ? std::wstring(L"'\\''") : std::wstring(1, c);
      return quoted + L"'";
    }
    return text;
  };
  Err(L"oxgp: oxgp help " + tool + L" " + given(L"in_input_coordinate_system") + L" " +
      given(L"in_output_coordinate_system") + L" lists the transformations between the two systems");
}

// After a whole CreateLinks run: the links stored, and the rows of the links
// table that made none (an end not among the points), which the tool does
// not count: the stores' count against the table's rows.
void SayLinks(IGPUtilities* utility, const std::vector<ParamInfo>& infos, long long stored) {
  CComPtr<IGPValue> input;
  if (ParameterText(infos, L"input_connectivity_table", &input).empty()) {
    input.Release();
    ParameterText(infos, L"input_point_fc", &input);
  }
  CComPtr<IUnknown> dataset;
  LONG rows = -1;
  if (input && utility->OpenDataset(input, &dataset) == S_OK)
    if (CComQIPtr<ITable> table{dataset.p}; !table || FAILED(table->RowCount(nullptr, &rows))) rows = -1;
  Out(L"message: " + std::to_wstring(stored) + (stored == 1 ? L" link stored" : L" links stored"));
  if (rows > stored) {
    const long long missed = rows - stored;
    Err(L"warning: " + std::to_wstring(missed) + L" of the " + std::to_wstring(rows) +
        L" rows of the links table made no line: an end was not found among the points");
  }
}

// After the tool's lines: each class the runtime could not create since
// `before` (a registry changed under the run, a library gone), whose rows a
// tool may have skipped as it would an unreadable one. Whether there was one.
bool SayClassFailures(size_t before) {
  const std::vector<oxrt::ClassFailure> failures = oxrt::ClassFailures();
  for (size_t i = before; i < failures.size(); ++i)
    Err(L"error: class " + Wide(failures[i].name) + L" could not be created (registry " + Wide(failures[i].registry) +
        L"): " + Wide(failures[i].reason));
  return failures.size() > before;
}

// After a run cancelled: the rows it stored or changed, which stay.
void SayKept(long long stored, long long updated) {
  const bool changed = updated > 0;
  const long long n = changed ? updated : stored;
  const std::wstring done = changed ? L"updated" : L"stored";
  Show(veskGPMessageTypeWarning,
       std::to_wstring(n) + (n == 1 ? L" row was " + done + L" before the cancel; it is kept."
                                    : L" rows were " + done + L" before the cancel; they are kept."));
}

int Run(const std::wstring& toolName, const std::vector<Assignment>& values, const std::vector<Assignment>& envs,
        oxhost::InterruptWatch& watch) {
  HRESULT listedError = S_OK;
  CComPtr<IGPFunction> tool = FindTool(toolName, &listedError);
  if (!tool) return NoTool(toolName, listedError);
  CComBSTR nameB;
  tool->get_Name(&nameB);
  const std::wstring name = TextOf(nameB);

  CComPtr<IArray> params;
  HRESULT hr = tool->get_ParameterInfo(&params);
  if (FAILED(hr) || !params) return Fail(1, name + L": its parameters cannot be read (" + Hex(hr) + L")");
  std::vector<ParamInfo> infos = ParametersOf(params);

  // The process's current environment, so that --env settings reach whatever
  // the tool asks of the geoprocessor as well.
  CComPtr<IGPUtilities> utility;
  CComPtr<IGeoProcessor> gp;
  CComPtr<IGPEnvironmentManager> env;
  if (FAILED(hr = Framework(utility, gp, env)))
    return Fail(1, L"the geoprocessing framework is not registered (" + Hex(hr) + L")");

  // Usage first: every name must be known, each given once.
  std::vector<int> target(values.size(), -1);
  for (size_t k = 0; k < values.size(); ++k) {
    for (size_t i = 0; i < infos.size(); ++i)
      if (oxhost::SameText(infos[i].name, values[k].name)) target[k] = int(i);
    if (target[k] < 0) return Fail(2, name + L" has no parameter named '" + values[k].name + L"'");
    for (size_t j = 0; j < k; ++j)
      if (target[j] == target[k]) return Fail(2, L"parameter '" + values[k].name + L"' is given twice");
  }
  std::vector<CComPtr<IGPEnvironment>> settings(envs.size());
  for (size_t k = 0; k < envs.size(); ++k)
    if (env->FindEnvironment(CComBSTR(envs[k].name.c_str()), &settings[k]) != S_OK || !settings[k])
      return Fail(2, L"unknown environment setting '" + envs[k].name + L"'");

  bool refused = false;
  for (size_t k = 0; k < envs.size(); ++k) {
    CComPtr<IGPValue> current, value;
    settings[k]->get_Value(&current);
    CComPtr<IGPMessage> why;
    if (current) {  // a copy of the current value, so the setting's kind of value is kept
      CComPtr<IClone> copy;
      if (SUCCEEDED(CComQIPtr<IClone>(current)->Clone(&copy))) value = CComQIPtr<IGPValue>(copy);
    }
    if (!value) {
      CComPtr<IGPDataType> type;
      settings[k]->get_DataType(&type);
      if (type) type->CreateValue(nullptr, &value);
    }
    if (!value || FAILED(value->SetAsText(CComBSTR(envs[k].value.c_str()), &why))) {
      CComBSTR d;
      if (why) why->get_Description(&d);
      Err(L"error: environment " + envs[k].name + L": " + (d.Length() ? TextOf(d) : std::wstring(L"not settable")));
      refused = true;
      continue;
    }
    settings[k]->putref_Value(value);
  }

  std::vector<std::wstring> parseErrors(infos.size());
  for (size_t k = 0; k < values.size(); ++k) {
    ParamInfo& p = infos[size_t(target[k])];
    CComPtr<IGPDataType> type;
    p.param->get_DataType(&type);
    // A folder is kept by what the tool writes (a catalog's paths): relative
    // to this run's working folder it would name nothing elsewhere.
    std::wstring text = values[k].value;
    if (CComQIPtr<IDEFolderType>(type) && !text.empty()) text = AbsoluteFolder(text);
    CComPtr<IGPValue> value;
    hr = utility->CreateParameterValue(CComBSTR(text.c_str()), type, p.direction, &value);
    if (FAILED(hr) || !value) {
      parseErrors[size_t(target[k])] = WhyNot(type, values[k].value);
      refused = true;
      continue;
    }
    CComQIPtr<IGPParameterEdit> edit(p.param);
    if (!edit || FAILED(hr = edit->putref_Value(value))) {
      parseErrors[size_t(target[k])] = L"the value cannot be set (" + Hex(hr) + L")";
      refused = true;
    }
  }

  const size_t classFailuresBefore = oxrt::ClassFailures().size();
  OutputDatabase database(infos);
  if (!database.Failure().empty()) return Fail(1, database.Failure());
  if (const std::wstring missing = MissingLocation(infos); !missing.empty()) {
    Err(L"error: output_location: " + missing + L" does not exist");
    return Fail(1, name + L": the parameters are not valid");
  }
  // From here on a Ctrl-C that quits at once first removes what the run made
  // and left holding no row.
  const LeftBehind leftBehind(infos, database.Made());
  watch.AtQuit([&leftBehind] { leftBehind.Remove(); });
  struct QuitStepEnd {
    oxhost::InterruptWatch& watch;
    ~QuitStepEnd() { watch.AtQuit(nullptr); }
  } quitStepEnd{watch};

  // Validation, as the tool asks for it.
  CComPtr<IGPMessages> messages;
  CComQIPtr<IGPFunction2> updating(tool);
  if (updating) {
    hr = updating->UpdateParameters(params, env);
    CComPtr<IArray> info;
    if (SUCCEEDED(hr)) hr = tool->get_ParameterInfo(&info);
    if (SUCCEEDED(hr)) hr = utility->InternalValidate(info, params, VARIANT_TRUE, VARIANT_TRUE, env, &messages);
    if (SUCCEEDED(hr) && messages) hr = updating->UpdateMessages(params, env, messages);
  } else {
    hr = tool->Validate(params, VARIANT_TRUE, env, &messages);
  }
  LONG count = 0;
  if (messages) messages->get_Count(&count);
  bool namedOverwrite = false, transformationRefused = false;
  std::vector<std::wstring> validationWarnings;
  for (LONG i = 0; i < count; ++i) {
    CComPtr<IGPMessage> m;
    messages->GetMessage(i, &m);
    veskGPMessageType t = veskGPMessageTypeEmpty;
    CComBSTR d;
    if (m) {
      m->get_Type(&t);
      m->get_Description(&d);
    }
    if (size_t(i) < infos.size() && !parseErrors[size_t(i)].empty()) continue;  // said below
    if (t != veskGPMessageTypeWarning && !IsError(t)) continue;
    refused = refused || IsError(t);
    namedOverwrite = namedOverwrite || (IsError(t) && NamesOverwrite(TextOf(d)));
    if (t == veskGPMessageTypeWarning) validationWarnings.push_back(TextOf(d));
    transformationRefused = transformationRefused || (IsError(t) && size_t(i) < infos.size() &&
                                                      infos[size_t(i)].name == L"in_geo_transformation");
    const std::wstring where = size_t(i) < infos.size() ? infos[size_t(i)].name + L": " : L"";
    Show(t, where + TextOf(d));
  }
  for (size_t i = 0; i < infos.size(); ++i)
    if (!parseErrors[i].empty()) Err(L"error: " + infos[i].name + L": " + parseErrors[i]);
  if (transformationRefused) HintTransformations(name, values, infos);
  if (FAILED(hr)) return Fail(1, name + L": validation failed: " + Described(hr));
  if (refused && (namedOverwrite || OutputThere(utility, infos))) HintOverwrite(env);
  if (refused) return Fail(1, name + L": the parameters are not valid");
  // A tool may refuse an existing output only as it runs (as it makes it).
  const bool outputThere = OutputThere(utility, infos);

  // Execution, with Ctrl-C tied to the cancel tracker.
  CComPtr<ITrackCancel> platformTracker;
  if (FAILED(hr = platformTracker.CoCreateInstance(CLSID_CancelTracker)))
    return Fail(1, L"no cancel tracker (" + Hex(hr) + L")");
  CComObject<HostTracker>* hostTracker = nullptr;
  CComObject<HostTracker>::CreateInstance(&hostTracker);
  CComPtr<ITrackCancel> tracker(hostTracker);
  hostTracker->Wrap(platformTracker);
  CComObject<HostProgressor>* progressor = nullptr;
  CComObject<HostProgressor>::CreateInstance(&progressor);
  CComPtr<IStepProgressor> holdProgressor(progressor);
  tracker->putref_Progressor(progressor);
  CComPtr<IGPMessages> platformMessages;
  if (FAILED(hr = platformMessages.CoCreateInstance(CLSID_GPMessages)))
    return Fail(1, L"no message list (" + Hex(hr) + L")");
  CComObject<HostMessages>* hostMessages = nullptr;
  CComObject<HostMessages>::CreateInstance(&hostMessages);
  CComPtr<IGPMessages> runMessages(hostMessages);
  hostMessages->Wrap(platformMessages);
  for (const std::wstring& text : validationWarnings) hostMessages->Said(text);
  watch.Arm(tracker);
  const long long storedBefore = oxrt::RowsStored(), updatedBefore = oxrt::RowsUpdated();
  {
    StoredRowsTicker ticker(progressor);
    hr = tool->Execute(params, tracker, env, runMessages);
  }
  const long long stored = oxrt::RowsStored() - storedBefore, updated = oxrt::RowsUpdated() - updatedBefore;
  const bool interrupted = watch.Disarm();
  progressor->Finish();
  tracker->putref_Progressor(nullptr);
  const bool reportedError = hostMessages->Finish();
  hostMessages->ShowGeodatabaseWarnings();
  const bool classesFailed = SayClassFailures(classFailuresBefore);
  // Only a tool that saw the request stopped early; one that never asked ran to its end.
  if (interrupted && hostTracker->Heeded()) {
    if (SUCCEEDED(hr) && !reportedError) SayKept(stored, updated);
    return Fail(130, name + L": cancelled");
  }
  // A tool that asks had passed its last row when the request came.
  if (interrupted)
    Fail(0, hostTracker->Asked() ? name + L" had finished its rows when Ctrl-C came; it ran to its end"
                                 : name + L" cannot be cancelled; it ran to its end");
  // An output there now may be what the failed run itself left: only one
  // there before the run, or a refusal that names the setting, is answered
  // with the hint.
  // A failed run that committed nothing to the GeoPackage made for it leaves
  // none, so the same command runs again once the cause is mended.
  const bool failed = FAILED(hr) || reportedError;
  if (failed) leftBehind.RemoveDatabase();
  // The output a failed run made stays, empty or with the rows it stored:
  // said apart from the tool's lines, with how a new run replaces it.
  const std::wstring left = failed && !outputThere ? OutputPresent(utility, infos) : std::wstring();
  if (!left.empty())
    Err(L"oxgp: the failed run left " + left + L" in place; a new run replaces it with --env overwriteOutput=true");
  else if (failed && (outputThere || hostMessages->NamedOverwrite()))
    HintOverwrite(env);
  // A wait for another program that ran out is why the run failed, whatever
  // code the tool answers: the last line names the database and the wait.
  if (const std::string held = oxrt::BusyGaveUpOn(); failed && !held.empty()) {
    char waited[32];
    std::snprintf(waited, sizeof waited, "%g", std::round(oxrt::BusyWaited() * 10) / 10);
    return Fail(1, name + L" failed: another program is writing '" + Wide(held) + L"' (waited " + Wide(waited) +
                       L" seconds for it)" + (FAILED(hr) ? L" (" + Hex(hr) + L")" : std::wstring()));
  }
  // Past validation an invalid argument is what the tool could not open or
  // make, which its first error names: the code's own words would blame the parameters.
  if (hr == E_INVALIDARG && !hostMessages->FirstError().empty())
    return Fail(1, name + L" failed: " + hostMessages->FirstError() + L" (" + Hex(hr) + L")");
  if (FAILED(hr)) return Fail(1, name + L" failed: " + Described(hr));
  if (reportedError) return Fail(1, name + L" reported an error");
  if (classesFailed) return Fail(1, name + L": objects the run needed could not be created; its output may lack rows");
  WarnNoRowRead(utility, infos, hostMessages->Skipped(), hostMessages->FirstSkipped());
  if (name == L"CreateLinks" && !interrupted) SayLinks(utility, infos, stored);
  for (const ParamInfo& p : infos) {
    if (!p.param || p.direction != veskGPParameterDirectionOutput) continue;
    CComPtr<IGPValue> v;
    p.param->get_Value(&v);
    Out(p.name + L" = " + ValueText(v));
  }
  database.Keep();
  return 0;
}

// How long a run waits for another program writing a database it writes:
// OXGP_WAIT_SECONDS, 30 unless set. The wait is said once.
void SetBusyWait() {
  double seconds = 30;
  if (const char* text = std::getenv("OXGP_WAIT_SECONDS"); text && *text) {
    double value = 0;
    if (oxhost::ParseNumber(text, &value) && value >= 0 && value <= 86400) seconds = value;
  }
  oxrt::SetBusyWait(seconds, [](const char* path) {
    static std::atomic<bool> said{false};
    if (said.exchange(true)) return;
    char limit[32];
    std::snprintf(limit, sizeof limit, "%g", oxrt::BusyWaitSeconds());
    Err(L"waiting: another program is writing '" + Wide(path) + L"'; waiting up to " + Wide(limit) +
        L" seconds (OXGP_WAIT_SECONDS)");
  });
}

const char kUsage[] =
    "usage: oxgp list | oxgp help TOOL [FROM TO] | oxgp open GEODATABASE | oxgp TOOL [NAME=VALUE ...] [--env "
    "NAME=VALUE ...]\n";

const char kOptions[] =
    "  list                 the tools: name, display name and category, tab-separated\n"
    "  help TOOL            a tool's parameters in order: name, label, direction, required, optional\n"
    "                       or derived, type, default and keywords, and which may be left out\n"
    "  help TOOL FROM TO    the geographic transformations the tool takes between two coordinate\n"
    "                       systems (ConvertCoordinatesInFile), one a line\n"
    "  open GEODATABASE     opens a file geodatabase (.gdb) and nothing more, putting in or dropping\n"
    "                       a change a stopped run left part way\n"
    "  NAME=VALUE           a parameter of the tool (names ignore case)\n"
    "  --env NAME=VALUE     an environment setting, such as overwriteOutput=true (replace an output)\n"
    "  -h, --help           this text\n"
    "Results (NAME = VALUE) and messages go to standard output, warnings, errors and progress to\n"
    "standard error; off a terminal a progress line every 5 seconds at most, or every\n"
    "OXGP_PROGRESS_SECONDS seconds (0: at every 2.5%).\n"
    "Exit status: 0 done, 1 a value was refused or the tool failed or reported an error, 2 bad usage\n"
    "(an unknown tool, parameter or setting), 130 cancelled with Ctrl-C.\n";

int Usage() {
  std::string text = kUsage;
  text.pop_back();
  return Fail(2, text);
}

}  // namespace

static int Run(int argc, char** argv) {
  oxhost::Init("oxgp", kUsage);
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0))
    return oxhost::Help(kOptions);
  oxhost::InterruptWatch::BlockSignals();
  SetBusyWait();
  if (FAILED(CoInitialize(nullptr))) return Fail(1, L"COM cannot start");
  // Without it no tool is found: its own reason, not "unknown tool".
  if (!oxhost::RegistryReadable()) {
    CoUninitialize();
    return 1;
  }
  int status = 0;
  {
    oxhost::InterruptWatch watch("asking the tool to stop", true);
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) {
      status = Usage();
    } else if (args[0] == "list") {
      status = args.size() == 1 ? List() : Usage();
    } else if (args[0] == "open") {
      status = args.size() == 2 ? Open(args[1]) : Usage();
    } else if (args[0] == "help") {
      status = args.size() == 2   ? Help(Wide(args[1]))
               : args.size() == 4 ? HelpTransformations(Wide(args[1]), Wide(args[2]), Wide(args[3]))
                                  : Usage();
    } else if (args[0].rfind("-", 0) == 0) {
      status = Usage();
    } else {
      std::vector<Assignment> values, envs;
      status = -1;
      auto setting = [&](const std::string* text) {
        Assignment a;
        if (!text || !Split(*text, &a))
          status = Fail(2, L"--env needs NAME=VALUE");
        else
          envs.push_back(a);
      };
      for (size_t i = 1; i < args.size() && status < 0; ++i) {
        Assignment a;
        if (args[i] == "--env") {
          setting(i + 1 < args.size() ? &args[i + 1] : nullptr);
          ++i;
        } else if (args[i].rfind("--env=", 0) == 0) {
          const std::string text = args[i].substr(6);
          setting(&text);
        } else if (!Split(args[i], &a)) {
          status = Fail(2, L"malformed argument '" + Wide(args[i]) + L"' (NAME=VALUE expected)");
        } else {
          values.push_back(a);
        }
      }
      if (status < 0) status = Run(Wide(args[0]), values, envs, watch);
    }
  }
  CoUninitialize();
  if (!oxhost::OutputWritten()) return 1;
  return status;
}

int main(int argc, char** argv) { return oxhost::Guarded(Run, argc, argv); }
