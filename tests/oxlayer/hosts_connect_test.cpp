// The hosts and a PostgreSQL server that takes the connection and never
// answers: each gives up after the connection file's wait, naming the server,
// and Ctrl-C ends the wait at once. A connection file that oxmap cannot take
// says why.
#include "oxlayer_test.h"
#include "vpflayer_test.h"

#include "oxtest.h"

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

using ox::fixtures::TempDir;

namespace {

// A listening Unix socket where a PostgreSQL server's would be: it takes each
// connection, holds it and never writes a byte. With interrupt set it sends
// the connecting process Ctrl-C's signal once the connection is taken, and
// again a moment later (a host running a tool takes the first as a request to
// the tool).
class SilentServer {
 public:
  static constexpr int kPort = 5999;
  SilentServer(const std::string& folder, bool interrupt) : m_interrupt(interrupt) {
    m_listen = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = folder + "/.s.PGSQL." + std::to_string(kPort);
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    m_ready = m_listen >= 0 && ::bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
              ::listen(m_listen, 8) == 0;
    if (m_ready) m_thread = std::thread([this] { Serve(); });
  }
  ~SilentServer() {
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
    for (int fd : m_taken) ::close(fd);
    if (m_listen >= 0) ::close(m_listen);
  }
  bool Ready() const { return m_ready; }
  int Taken() const { return m_count; }

 private:
  void Serve() {
    while (!m_stop) {
      pollfd p{m_listen, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const int fd = ::accept(m_listen, nullptr, nullptr);
      if (fd < 0) continue;
      m_taken.push_back(fd);
      ++m_count;
      ucred peer{};
      socklen_t size = sizeof peer;
      if (m_interrupt && ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.pid > 0) {
        ::kill(peer.pid, SIGINT);
        ::usleep(500 * 1000);
        ::kill(peer.pid, SIGINT);
      }
    }
  }
  const bool m_interrupt;
  int m_listen = -1;
  bool m_ready = false;
  std::atomic<bool> m_stop{false};
  std::atomic<int> m_count{0};
  std::vector<int> m_taken;
  std::thread m_thread;
};

class HostsConnecting : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    vpflayer_test::RegisterVpf();
    ASSERT_EQ(S_OK, ox::test::RegisterServer("veskGeoprocessing"));
    ASSERT_EQ(S_OK, ox::test::RegisterServer("GpOXFunctions"));
  }
  // A connection file for the silent server, waiting `seconds`.
  std::string Connection(int seconds) {
    const std::string conn = dir.path + "/team.conn";
    std::ofstream(conn) << "SERVER=" << dir.path << "\nPORT=" << SilentServer::kPort
                        << "\nDATABASE=team\nUSER=tester\nCONNECT_TIMEOUT=" << seconds << "\n";
    return conn;
  }
  // The host, stopped by `timeout` should it wait far past the file's wait.
  static ox::test::ProgramResult Host(const std::string& name, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"timeout", "120", ox::test::BinDir() + "/" + name};
    argv.insert(argv.end(), args.begin(), args.end());
    return ox::test::RunProgram(argv);
  }
  TempDir dir{"hostsconnect"};
};

struct HostCase {
  const char* host;
  std::vector<std::string> args;
  std::string says;  // oxgp names the parameter whose input cannot be opened, and why alone
};

std::vector<HostCase> Cases(const std::string& conn, const std::string& folder) {
  return {
      {"oxcatalog", {"check", "--kind", "dted", conn, "cells"}, ""},
      {"oxmap", {"-o", folder + "/map.png", conn + "/roads"}, ""},
      {"oxgp",
       {"LoadOxCatalog", "input_table=" + conn + "/cells", "input_data_folder=" + folder},
       "error: input_table: "},
  };
}

TEST_F(HostsConnecting, AServerThatNeverAnswersIsLeftAfterTheWaitNamingIt) {
  SilentServer server(dir.path, false);
  ASSERT_TRUE(server.Ready());
  const std::string conn = Connection(2);
  for (const HostCase& c : Cases(conn, dir.path)) {
    SCOPED_TRACE(c.host);
    const int before = server.Taken();
    const auto run = Host(c.host, c.args);
    EXPECT_EQ(1, run.status) << run.out << run.err;
    // One wait for the user, however often the run opens the workspace.
    EXPECT_EQ(before + 1, server.Taken()) << "the host reached the server once";
    const std::string said = run.out + run.err;
    if (!c.says.empty()) {
      EXPECT_NE(std::string::npos, said.find(c.says)) << said;
      EXPECT_EQ(std::string::npos, said.find("does not exist or is not supported")) << said;
    }
    EXPECT_NE(std::string::npos, said.find("on " + dir.path + " port " + std::to_string(SilentServer::kPort))) << said;
    EXPECT_NE(std::string::npos, said.find("did not answer within 2 seconds")) << said;
    EXPECT_FALSE(std::filesystem::exists(dir.path + "/map.png"));
  }
}

// Ctrl-C while the host waits for the server ends it at once with status 130,
// however long the file's wait.
TEST_F(HostsConnecting, CtrlCEndsTheWaitForAServer) {
  SilentServer server(dir.path, true);
  ASSERT_TRUE(server.Ready());
  const std::string conn = Connection(3600);
  for (const HostCase& c : Cases(conn, dir.path)) {
    SCOPED_TRACE(c.host);
    const int before = server.Taken();
    const auto run = Host(c.host, c.args);
    EXPECT_LT(before, server.Taken()) << "the host reached the server";
    EXPECT_EQ(130, run.status) << run.out << run.err;
  }
}

// Connection files that oxmap cannot take say why, as oxcatalog's do; the
// password never shows.
TEST_F(HostsConnecting, OxmapSaysWhyAConnectionFileIsRefused) {
  const std::string conn = dir.path + "/secret.conn";
  std::ofstream(conn) << "DATABASE=team\nPASSWORD=not-the-Secret-42\n";
  const auto run = Host("oxmap", {"-o", dir.path + "/map.png", conn + "/roads"});
  EXPECT_EQ(1, run.status) << run.err;
  EXPECT_NE(std::string::npos, run.err.find("Connection file '" + conn +
                                            "', line 2: a password is kept in the user's "
                                            "password file, never in a connection file"))
      << run.err;
  EXPECT_EQ(std::string::npos, run.err.find("not a layer")) << run.err;
  EXPECT_EQ(std::string::npos, run.err.find("not-the-Secret-42")) << run.err;
}

}  // namespace
