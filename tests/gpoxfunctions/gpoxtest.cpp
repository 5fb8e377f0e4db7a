/*
 * Prepares the process once for the tests and resets the logger after each one. SetUpProcess
 * registers the servers, then initialises the module, then obtains the utility object. StartLog
 * puts the path of a new temporary file in m_logPath, Log reads that file, and TearDown deletes it
 * and obtains the utility object again if a test cleared it.
 */
#include "gpoxtest.h"

#include <unistd.h>

CComModule _Module;

namespace gpoxtest {

void SetUpProcess() {
  static bool done = false;
  if (done) return;
  // Set before the work, so a failed registration is not repeated by the next suite.
  done = true;
  for (const char* server : {"veskSystem", "veskGeoprocessing", "veskGeometry", "veskGeoDatabase", "OXGeometry",
                             "GpOXFunctions", "GpOXTestTools"})
    ASSERT_EQ(S_OK, ox::test::RegisterServer(server)) << server;
  // Strings load from this program's own resource table (the test tools' texts).
  _Module.Init(nullptr, GetModuleHandleW(nullptr), &LIBID_veskHalvorn);
  ASSERT_EQ(S_OK, OxGpUtils::GetGPUtility());
}

void GpoxTest::TearDown() {
  Logger::UnInitialize();
  Logger::EnableDebug = Logger::EnableTrace = Logger::EnableTimeStamp = false;
  Logger::SetIndent(0);
  if (!m_logPath.empty()) std::remove(m_logPath.c_str());
  if (!OxGpUtils::GetUtility()) OxGpUtils::GetGPUtility();
}

void GpoxTest::StartLog(bool debug, bool trace, bool timeStamp) {
  Logger::UnInitialize();
  // A case may start several logs: only the last is left for TearDown.
  if (!m_logPath.empty()) std::remove(m_logPath.c_str());
  char pattern[] = "/tmp/gpoxlog-XXXXXX";
  int fd = mkstemp(pattern);
  ASSERT_GE(fd, 0);
  // Only the unique name is needed; the logger is given the path.
  close(fd);
  m_logPath = pattern;
  ASSERT_TRUE(Logger::Initialize(CString(m_logPath.c_str())));
  Logger::EnableDebug = debug;
  Logger::EnableTrace = trace;
  Logger::EnableTimeStamp = timeStamp;
}

std::string GpoxTest::Log() {
  std::ifstream in(m_logPath, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace gpoxtest
