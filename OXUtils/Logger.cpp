/*
 * Formats each message into one static line buffer and writes it to the trace file as a UTF-8
 * line. Warning, Trace and Debug fill the buffer through Format and then call Log, which adds the
 * time stamp, the indentation and a newline where one is missing. Initialize has to open the file
 * first; until then messages are formatted but dropped. Trace and Debug also need their switch on,
 * while Warning has none.
 */
#include "Logger.h"

#include <atlstr.h>

#include <cstdarg>
#include <cstring>
#include <string>

bool Logger::EnableDebug = false;
bool Logger::EnableTrace = false;
bool Logger::EnableTimeStamp = false;
FILE* Logger::s_TraceFile = nullptr;
wchar_t Logger::atlLogOutput[1025] = {};
int Logger::indentation = 0;

namespace {

constexpr size_t c_maxLineChars = 1024;

// The first call measures and the second converts. The length is passed explicitly, so no
// terminator is counted; zero is answered early because WideCharToMultiByte fails on it.
std::string ToUtf8(const wchar_t* text, size_t length) {
  if (length == 0) return std::string();
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, int(length), nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return std::string();
  std::string out(size_t(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, int(length), out.data(), bytes, nullptr, nullptr);
  return out;
}

}  // namespace

bool Logger::Initialize(const wchar_t* traceFile) {
  if (s_TraceFile != nullptr) return false;
  if (traceFile == nullptr) return false;
  const std::string path = ToUtf8(traceFile, wcslen(traceFile));
  s_TraceFile = std::fopen(path.c_str(), "w");
  return s_TraceFile != nullptr;
}

void Logger::UnInitialize() {
  if (s_TraceFile != nullptr) {
    std::fclose(s_TraceFile);
    // The switches keep their values; only the indentation starts afresh for the next file.
    indentation = 0;
  }
  s_TraceFile = nullptr;
}

void Logger::Format(const wchar_t* format, va_list args) {
  const std::wstring text = format ? oxrt::FormatWideV(format, args) : std::wstring();
  // Longer texts are cut to 1024 characters, which leaves the last of the 1025 slots for the
  // terminator. A null format gives an empty line.
  const size_t n = text.size() < c_maxLineChars ? text.size() : c_maxLineChars;
  std::wmemcpy(atlLogOutput, text.data(), n);
  atlLogOutput[n] = L'\0';
  atlLogOutput[c_maxLineChars] = L'\0';
}

void Logger::Warning(const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  Format(format, args);
  va_end(args);
  Log();
}

void Logger::Trace(const wchar_t* format, ...) {
  if (!EnableTrace) return;
  va_list args;
  va_start(args, format);
  Format(format, args);
  va_end(args);
  Log();
}

void Logger::Debug(const wchar_t* format, ...) {
  if (!EnableDebug) return;
  va_list args;
  va_start(args, format);
  Format(format, args);
  va_end(args);
  Log();
}

int Logger::Indent() { return ++indentation; }

int Logger::Unindent() {
  if (indentation > 0) --indentation;
  return indentation;
}

int Logger::SetIndent(int level) {
  indentation = level < 0 ? 0 : level;
  return indentation;
}

const wchar_t* Logger::FileName(const wchar_t* path) {
  if (path == nullptr) return L"<error>";
  const wchar_t* slash = wcsrchr(path, L'/');
  const wchar_t* backslash = wcsrchr(path, L'\\');
  // The later of the two separators wins, as in "C:/a\b.cpp", which gives "b.cpp". The result
  // points into path and lives no longer than it does.
  const wchar_t* last = slash > backslash ? slash : backslash;
  return last ? last + 1 : L"<error>";
}

void Logger::Log() {
  const size_t length = wcslen(atlLogOutput);
  // A message that brings its own newline gets no second one; one that lost it to the cut in
  // Format gets it back.
  const bool endsWithNewLine = length > 0 && atlLogOutput[length - 1] == L'\n';
  if (s_TraceFile == nullptr) return;
  try {
    if (EnableTimeStamp) {
      SYSTEMTIME now{};
      // GetSystemTime gives UTC, not local time.
      GetSystemTime(&now);
      std::fprintf(s_TraceFile, "%04d-%02d-%02d    %02d:%02d:%02d.%03d > ", int(now.wYear), int(now.wMonth),
                   int(now.wDay), int(now.wHour), int(now.wMinute), int(now.wSecond), int(now.wMilliseconds));
    }
    for (int i = 0; i < indentation; ++i) std::fputs("  ", s_TraceFile);
    const std::string text = ToUtf8(atlLogOutput, length);
    std::fwrite(text.data(), 1, text.size(), s_TraceFile);
    if (!endsWithNewLine) std::fputc('\n', s_TraceFile);
    std::fflush(s_TraceFile);
  } catch (...) {
    // A failing write loses the line, never the caller.
  }
}
