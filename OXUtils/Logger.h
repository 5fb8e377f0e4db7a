// Logger: the trace-file logger of the library. Static state only; each
// library that compiles it keeps its own file, switches and indentation.
// Lines are written only while a file is open; every line is flushed at once.
#pragma once

#include <windows.h>

#include <cstdio>

class Logger {
 public:
  static bool EnableDebug;
  static bool EnableTrace;
  static bool EnableTimeStamp;

  // Opens traceFile with mode "w"; false (and the open file stays) when one is open already.
  static bool Initialize(const wchar_t* traceFile);
  static void UnInitialize();

  // printf-style wide formats ("%s" wide text, "%d" integer). Texts that are
  // already formatted go in as an argument of "%s", never as the format.
  static void Warning(const wchar_t* format, ...);
  static void Trace(const wchar_t* format, ...);
  static void Debug(const wchar_t* format, ...);

  static int Indent();
  static int Unindent();
  static int SetIndent(int level);

  // The text after the last '\\' or '/', or "<error>" when there is neither.
  static const wchar_t* FileName(const wchar_t* path);

  // Writes the line buffer as one line.
  static void Log();

 private:
  static void Format(const wchar_t* format, va_list args);

  static FILE* s_TraceFile;
  static wchar_t atlLogOutput[1025];
  static int indentation;
};
