/*
 * Gives command-line hosts their common frame: Init stores the program's name, usage and layout in
 * globals that the message functions read, and Guarded turns escaping exceptions into an exit
 * status. Some failures return a status to the caller, while BadInput and ServerFailed end the
 * process. Standard output is flushed through FlushOutput, which remembers the first error until
 * OutputWritten reports it. InterruptWatch runs a thread that waits for signals synchronously, so
 * its reaction to Ctrl-C is ordinary code under a mutex, not a signal handler. For that,
 * BlockSignals has to come before the watch and other threads are created.
 */
#include "host_support.h"

#include <oxrt/utf8.h>
#include <oxrt/write_section.h>

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <new>
#include <utility>

namespace oxhost {

namespace {

// Init stores these pointers without copying the text, so the strings must live as long as
// messages may be printed.
const char* g_program = "";
const char* g_usage = "";
Layout g_layout = Layout::kOneLine;

// BlockSignals and Run must use the same set: sigwait takes only signals that are blocked, and an
// unblocked SIGINT would have its usual effect.
sigset_t Signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGUSR1);  // the watch's own end
  return set;
}

}  // namespace

void Init(const char* program, const char* usage, Layout layout) {
  g_program = program;
  g_usage = usage;
  g_layout = layout;
}

const char* Program() { return g_program; }

std::wstring Wide(const std::string& utf8) { return oxrt::FromUtf8(utf8); }

std::string Narrow(const wchar_t* text) { return oxrt::ToUtf8(text); }

std::string Narrow(const std::wstring& text) { return oxrt::ToUtf8(text); }

std::wstring TextOf(BSTR text) { return text ? std::wstring(text, SysStringLen(text)) : std::wstring(); }

// The comparison works on C strings, so text after an embedded NUL is not looked at.
bool SameText(const std::wstring& a, const std::wstring& b) { return _wcsicmp(a.c_str(), b.c_str()) == 0; }

std::string Hex(HRESULT hr) {
  char code[16];
  // The cast makes a failing, negative HRESULT print as its eight hex digits, as in 0x80004005;
  // with "0x" and the NUL that takes 11 of the 16 bytes.
  std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
  return code;
}

std::string ErrorDescription() {
  CComPtr<IErrorInfo> info;
  // GetErrorInfo hands over the thread's error object and clears it, so a second call for the same
  // failure finds nothing. Fetch the description once and keep it.
  if (GetErrorInfo(0, &info) != S_OK || !info) return std::string();
  CComBSTR text;
  if (FAILED(info->GetDescription(&text))) return std::string();
  return oxrt::ToUtf8(TextOf(text));
}

std::string Failure(const std::string& what, HRESULT hr) {
  const std::string detail = ErrorDescription();
  return what + " (" + Hex(hr) + (detail.empty() ? "" : ": " + detail) + ")";
}

int Fail(int status, const std::string& reason) {
  // Flushed first so that, where both streams go to one place, the message follows the output that
  // came before it.
  FlushOutput();
  std::fprintf(stderr, "%s: %s\n", g_program, reason.c_str());
  return status;
}

int Fail(int status, const std::wstring& reason) { return Fail(status, Narrow(reason)); }

int Help(const char* options) {
  std::fputs(g_usage, stdout);
  std::fputs(options, stdout);
  return OutputWritten() ? 0 : kExitFailed;
}

int Guarded(int (*body)(int, char**), int argc, char** argv) {
  try {
    return body(argc, argv);
  } catch (const std::bad_alloc&) {
    return Fail(kExitFailed, "out of memory");
  } catch (const std::exception& e) {
    return Fail(kExitFailed, std::string("stopped by an unexpected failure: ") + e.what());
  } catch (...) {
    return Fail(kExitFailed, "stopped by an unexpected failure");
  }
}

void BadInput(const std::string& reason) {
  std::fprintf(stderr, "%s: %s\n%s", g_program, reason.c_str(), g_usage);
  std::exit(kExitUsage);
}

void ServerFailed(const std::string& what, HRESULT hr) {
  std::string description = ErrorDescription();
  // A registry that cannot be read may leave no COM error object, so the runtime's own message
  // fills in.
  if (description.empty() && hr == REGDB_E_READREGDB) description = OxRegistryLastError();
  if (g_layout == Layout::kDescriptionBelow) {
    while (!description.empty() && description.back() == '\n') description.pop_back();
    std::fprintf(stderr, "%s: %s failed (%s)%s%s\n", g_program, what.c_str(), Hex(hr).c_str(),
                 description.empty() ? "" : ":\n", description.c_str());
  } else {
    std::fprintf(stderr, "%s: %s failed (%s)%s%s\n", g_program, what.c_str(), Hex(hr).c_str(),
                 description.empty() ? "" : ": ", description.c_str());
  }
  std::exit(kExitFailed);
}

void Check(HRESULT hr, const std::string& what) {
  if (FAILED(hr)) ServerFailed(what, hr);
}

bool RegistryReadable() {
  const std::string why = OxRegistryLastError();
  // Judged by the runtime's last message alone; nothing is opened or read here.
  if (why.empty()) return true;
  Fail(kExitFailed, "the registry cannot be read: " + why);
  return false;
}

namespace {
// errno is long gone by the end of the run: the first failure's is kept.
int g_outputErrno = 0;
}  // namespace

void FlushOutput() {
  // Cleared so that an error number left by some earlier call is not recorded as the reason.
  errno = 0;
  if (std::fflush(stdout) != 0 && g_outputErrno == 0) g_outputErrno = errno;
}

bool OutputWritten() {
  FlushOutput();
  // The stream's error flag stays set, so this also catches a write that failed earlier, when the
  // buffer emptied itself. No errno was kept for such a write, hence the general wording below.
  if (!std::ferror(stdout)) return true;
  std::fprintf(stderr, "%s: cannot write the output: %s\n", g_program,
               g_outputErrno ? std::strerror(g_outputErrno) : "a write to it failed");
  return false;
}

bool ParseNumber(const char* text, double* value) {
  // Decimal only: the C library would also read "0x10" as sixteen.
  const char* digits = text;
  while (std::isspace(static_cast<unsigned char>(*digits))) ++digits;
  // The sign is stepped over so that "-0x10" is refused like "0x10".
  if (*digits == '+' || *digits == '-') ++digits;
  if (digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) return false;
  char* end = nullptr;
  errno = 0;
  const double v = std::strtod(text, &end);
  // In turn: nothing was read (an empty text), something follows the number ("12m", or a trailing
  // space), or the value does not fit ("1e999"). *value is left untouched in each case.
  if (end == text || *end != '\0' || errno == ERANGE) return false;
  *value = v;
  return true;
}

double Number(const char* text, const char* what) {
  double v = 0;
  if (!ParseNumber(text, &v)) BadInput(std::string("not a number for ") + what + ": " + text);
  return v;
}

double FiniteNumber(const char* text, const char* what) {
  double v = 0;
  if (!ParseNumber(text, &v) || !std::isfinite(v)) BadInput(std::string("not a number for ") + what + ": " + text);
  return v;
}

std::string AbsoluteFolder(const std::string& folder) {
  std::error_code ec;
  const std::filesystem::path full = std::filesystem::absolute(folder, ec);
  if (ec) return folder;
  // Normalising works on the text alone and follows no links: "/a/b/../c/" becomes "/a/c/", and
  // the loop then drops the last slash. A bare "/" is kept.
  std::string text = full.lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

// The note is put together now, so that an interrupt only has to write finished bytes. It reads
// g_program, so Init must have run.
InterruptWatch::InterruptWatch(const char* note, bool quitUnlessCancellable, ITrackCancel* tracker)
    : m_note(std::string("\n") + g_program + ": " + note + " (Ctrl-C again to quit at once)\n"),
      m_quitUnlessCancellable(quitUnlessCancellable),
      m_tracker(tracker) {
  m_thread = std::thread([this] { Run(); });
}

InterruptWatch::~InterruptWatch() {
  // SIGUSR1 wakes this thread out of sigwait. It is blocked there, since a thread inherits its
  // creator's mask; unblocked, it would by default end the process.
  pthread_kill(m_thread.native_handle(), SIGUSR1);
  m_thread.join();
}

void InterruptWatch::Arm(ITrackCancel* tracker) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_tracker = tracker;
  // A new run starts afresh: without this, the first Ctrl-C after an interrupted run would count
  // as the second and quit.
  m_interrupted = false;
}

bool InterruptWatch::Disarm() {
  // Waits for an OnInterrupt in progress, so the tracker is not released in the middle of its
  // Cancel. The flag is left set until the next Arm.
  std::lock_guard<std::mutex> lock(m_mutex);
  m_tracker.Release();
  return m_interrupted;
}

void InterruptWatch::AtQuit(std::function<void()> step) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_atQuit = std::move(step);
}

void InterruptWatch::BlockSignals() {
  const sigset_t set = Signals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void InterruptWatch::Run() {
  const sigset_t set = Signals();
  for (;;) {
    int sig = 0;
    if (sigwait(&set, &sig) != 0 || sig == SIGUSR1) return;
    // Held for the whole of OnInterrupt, so Arm, Disarm and AtQuit cannot change the state it is
    // working on.
    std::lock_guard<std::mutex> lock(m_mutex);
    OnInterrupt();
  }
}

void InterruptWatch::OnInterrupt() {
  // A tracker that ignores the cancel key cannot stop the run politely.
  VARIANT_BOOL onKey = VARIANT_TRUE;
  if (m_quitUnlessCancellable && m_tracker) m_tracker->get_CancelOnKeyPress(&onKey);
  // With a cancellable tracker the first Ctrl-C falls through to Cancel and the second quits. With
  // m_quitUnlessCancellable set and no tracker, the first one already quits.
  if (m_interrupted || (m_quitUnlessCancellable && (!m_tracker || onKey == VARIANT_FALSE))) {
    // A store writing its headers finishes them first (a moment), so the
    // files left count the same records.
    oxrt::EndWriteSections(std::chrono::seconds(2));
    if (m_atQuit) m_atQuit();
    // Leaves without running destructors or flushing stdio, as the main thread may be in the
    // middle of using either. 130 is 128 plus SIGINT's number, 2, as shells report it.
    _exit(130);
  }
  m_interrupted = true;
  if (m_tracker) m_tracker->Cancel();
  // Written straight to the descriptor, so it does not wait for a stdio lock that another thread
  // may hold.
  const ssize_t written = write(STDERR_FILENO, m_note.data(), m_note.size());
  (void)written;
}

}  // namespace oxhost
