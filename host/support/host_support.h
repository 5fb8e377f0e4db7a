// What the hosts share: one way to name the program in a message, to report
// a bad argument or a failing server with the host's exit status, to read a
// number from the command line, to convert text, and to watch for Ctrl-C.
#pragma once

#include <atlbase.h>

#include <zembra/system.h>

#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace oxhost {

// How a server's failure is laid out: its description after the code on the
// same line, or on the lines below it.
enum class Layout { kOneLine, kDescriptionBelow };

// Names the program in every message, with the usage text a bad argument
// prints after its reason (none by default). Call first in main.
void Init(const char* program, const char* usage = "", Layout layout = Layout::kOneLine);
const char* Program();

// ---------------------------------------------------------------------------
// Text

std::wstring Wide(const std::string& utf8);
// UTF-8 of a wide text up to its first NUL; a null pointer is empty.
std::string Narrow(const wchar_t* text);
std::string Narrow(const std::wstring& text);
// A string's whole text, NULs and all; a null string is empty.
std::wstring TextOf(BSTR text);
// Equal but for case.
bool SameText(const std::wstring& a, const std::wstring& b);

// ---------------------------------------------------------------------------
// Messages and exit statuses

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// "0x8000FFFF".
std::string Hex(HRESULT hr);
// The description the last failing server left on this thread; empty when none.
std::string ErrorDescription();
// "WHAT (0x...: DESCRIPTION)", the description left out when there is none.
std::string Failure(const std::string& what, HRESULT hr);

// "PROGRAM: REASON" on stderr after what stdout holds; answers the status.
int Fail(int status, const std::string& reason);
int Fail(int status, const std::wstring& reason);
// The usage and then `options` (what each option means, the exit status) on
// stdout, as --help asks: status 0, or 1 when it cannot be written (a full
// disk, a closed pipe). A bad argument shows the usage alone.
int Help(const char* options = "");
// "PROGRAM: REASON" and the usage; exit status 2.
[[noreturn]] void BadInput(const std::string& reason);
// "PROGRAM: WHAT failed (0x...)" with the server's description; exit status 1.
[[noreturn]] void ServerFailed(const std::string& what, HRESULT hr);
void Check(HRESULT hr, const std::string& what);
// Whether the registry the program's classes are found through can be read;
// when not, says so with its file, line and reason ("PROGRAM: the registry
// cannot be read: ...") and answers false.
bool RegistryReadable();
// Runs a host's body: an exception that reaches it (memory running out, a
// fault of the program's own) is said with the program's name and ends the
// run with status 1 instead of leaving main.
int Guarded(int (*body)(int, char**), int argc, char** argv);

// Flushes standard output, keeping the reason of the first flush that failed,
// which OutputWritten gives at the end.
void FlushOutput();

// Whether standard output took everything written to it: a full disk or a
// closed pipe must not pass for success. Says why when it did not.
bool OutputWritten();

// ---------------------------------------------------------------------------
// Numbers

// A decimal number that is the whole text and within range (infinities and
// NaN spelled out are numbers too); false for anything else.
bool ParseNumber(const char* text, double* value);
// The number, or a bad argument "not a number for WHAT: TEXT".
double Number(const char* text, const char* what);
// As Number, and finite.
double FiniteNumber(const char* text, const char* what);

// ---------------------------------------------------------------------------
// Folders

// Absolute, without "." or ".." steps or a trailing separator; the path as it
// is when it cannot be made absolute.
std::string AbsoluteFolder(const std::string& folder);

// ---------------------------------------------------------------------------
// Ctrl-C, taken on a thread of its own. The first one while a run is armed
// asks its tracker to stop and says so ("PROGRAM: NOTE (Ctrl-C again to quit
// at once)"); the next ends the program at once with status 130. A host
// blocks the signals before any thread starts.
class InterruptWatch {
 public:
  // quitUnlessCancellable: Ctrl-C with no run armed, or with a tracker that
  // ignores the cancel key, ends the program at once as well. A tracker given
  // here arms the watch from its start.
  InterruptWatch(const char* note, bool quitUnlessCancellable, ITrackCancel* tracker = nullptr);
  ~InterruptWatch();
  InterruptWatch(const InterruptWatch&) = delete;
  InterruptWatch& operator=(const InterruptWatch&) = delete;

  void Arm(ITrackCancel* tracker);
  // Whether the run was interrupted; forgets the tracker.
  bool Disarm();
  // A step run on the watch's thread just before a Ctrl-C ends the program
  // at once (none: nothing). It runs beside the program's own thread, which
  // may be inside any call: it should keep to system calls on paths known
  // before.
  void AtQuit(std::function<void()> step);

  static void BlockSignals();

 private:
  void Run();
  void OnInterrupt();
  const std::string m_note;
  const bool m_quitUnlessCancellable;
  std::mutex m_mutex;
  CComPtr<ITrackCancel> m_tracker;
  std::function<void()> m_atQuit;
  bool m_interrupted = false;
  std::thread m_thread;  // last: it starts once the rest is set
};

}  // namespace oxhost
