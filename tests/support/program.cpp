/*
 * Starts child programs for the tests, feeds them input and collects what they write and how they
 * ended. RunProgram does the work: it builds the environment, connects three pipes, spawns, serves
 * the pipes from one poll loop and then reaps the child. RunProgramMeasured puts /usr/bin/time in
 * front of the command and goes through RunProgram too. OnSmallDisk and WithFileSizeLimit start
 * nothing: they return a longer argv for the caller to run, while HaveProgram tells whether a tool
 * can be found.
 */
#include "oxtest.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>

extern char** environ;

namespace ox::test {
namespace {

// The parent's environment with the changes applied; a change replaces every
// earlier entry of its name.
std::vector<std::string> ChildEnvironment(const std::vector<EnvSetting>& changes) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
  for (const EnvSetting& change : changes) {
    const std::string prefix = change.name + "=";
    // The prefix ends in "=", so a change to PATH leaves an entry such as PATH_EXTRA alone.
    std::erase_if(env, [&](const std::string& entry) { return entry.compare(0, prefix.size(), prefix) == 0; });
    if (change.value) env.push_back(prefix + *change.value);
  }
  return env;
}

// The pointers borrow the strings' own buffers, so the vector must outlive them and stay
// unchanged. The null at the end is what posix_spawnp takes as the end of the list.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> p;
  for (std::string& s : strings) p.push_back(s.data());
  p.push_back(nullptr);
  return p;
}

struct Pipe {
  int fd[2] = {-1, -1};
  // Close-on-exec keeps the parent's pipe ends out of the child. A child holding the write end of
  // its own standard input would never see end of file; the dup2 copies at 0, 1 and 2 lose the
  // flag and stay open.
  bool Open() { return pipe2(fd, O_CLOEXEC) == 0; }
  void Close(int end) {
    if (fd[end] >= 0) close(fd[end]);
    fd[end] = -1;
  }
  ~Pipe() {
    Close(0);
    Close(1);
  }
};

// Writing to a child that has already exited must not kill the test with
// SIGPIPE: the signal is blocked on this thread and a pending one consumed.
class SigpipeBlock {
 public:
  SigpipeBlock() {
    sigemptyset(&m_set);
    sigaddset(&m_set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &m_set, &m_old);
  }
  ~SigpipeBlock() {
    const timespec zero{0, 0};
    // A zero timeout takes a pending SIGPIPE without waiting. This must come before the old mask
    // returns, or the signal would be delivered at that moment.
    while (sigtimedwait(&m_set, nullptr, &zero) > 0) {
    }
    pthread_sigmask(SIG_SETMASK, &m_old, nullptr);
  }

 private:
  sigset_t m_set{}, m_old{};
};

}  // namespace

ProgramResult RunProgram(const std::vector<std::string>& argv, const std::string& input,
                         const std::vector<EnvSetting>& env, const ProgramWatch& watch) {
  ProgramResult result;
  if (argv.empty()) {
    result.status = 127;
    result.err = "RunProgram: no program given";
    return result;
  }
  Pipe in, out, err;
  if (!in.Open() || !out.Open() || !err.Open()) {
    result.err = std::string("RunProgram: pipe: ") + std::strerror(errno);
    return result;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in.fd[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out.fd[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err.fd[1], 2);
  std::vector<std::string> args = argv;
  std::vector<std::string> environment = ChildEnvironment(env);
  std::vector<char*> argp = Pointers(args), envp = Pointers(environment);
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, args[0].c_str(), &actions, nullptr, argp.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    result.status = 127;
    result.err = "RunProgram: cannot start " + argv[0] + ": " + std::strerror(spawned);
    return result;
  }
  // The child has its own copies now. Were the parent to keep the write ends of the output pipes,
  // read would never return 0 and the loop below would not end.
  in.Close(0);
  out.Close(1);
  err.Close(1);
  // A blocking write of a large input could stall while the child itself is stalled on a full
  // output pipe, leaving both waiting for each other.
  fcntl(in.fd[1], F_SETFL, O_NONBLOCK);

  // Blocked after the spawn, because a child inherits the signal mask of the thread that spawns
  // it.
  SigpipeBlock noSigpipe;
  size_t written = 0;
  if (input.empty()) in.Close(1);
  while (out.fd[0] >= 0 || err.fd[0] >= 0) {
    // Closed ends are -1, which poll skips, leaving their revents at 0.
    pollfd fds[3] = {{in.fd[1], POLLOUT, 0}, {out.fd[0], POLLIN, 0}, {err.fd[0], POLLIN, 0}};
    if (poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[0].fd >= 0 && fds[0].revents) {
      const ssize_t n = write(in.fd[1], input.data() + written, input.size() - written);
      if (n > 0) written += size_t(n);
      if (n < 0 && errno != EAGAIN && errno != EINTR) written = input.size();  // the child stopped reading
      if (written == input.size()) in.Close(1);
    }
    for (int k = 1; k < 3; ++k) {
      if (fds[k].fd < 0 || !fds[k].revents) continue;
      char buf[4096];
      const ssize_t n = read(fds[k].fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      Pipe& pipe = k == 1 ? out : err;
      if (n <= 0) {
        pipe.Close(0);
        continue;
      }
      (k == 1 ? result.out : result.err).append(buf, size_t(n));
      if (watch) watch(pid, result);
    }
  }
  // A child may close both outputs and still read its input; without this close, waitpid could
  // wait for it forever.
  in.Close(1);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status))
    result.status = WEXITSTATUS(status);
  else if (WIFSIGNALED(status))
    result.status = 128 + WTERMSIG(status);
  return result;
}

ProgramResult RunProgramMeasured(const std::vector<std::string>& argv, const std::string& input,
                                 const std::vector<EnvSetting>& env) {
  const char* tmp = std::getenv("TMPDIR");
  std::string peakFile = std::string(tmp && *tmp ? tmp : "/tmp") + "/oxpeak-XXXXXX";
  const int fd = mkstemp(peakFile.data());
  if (fd < 0) {
    ProgramResult result = RunProgram(argv, input, env);
    result.peakKb = -1;
    return result;
  }
  close(fd);
  std::vector<std::string> timed{"/usr/bin/time", "-q", "-f", "%M", "-o", peakFile};
  timed.insert(timed.end(), argv.begin(), argv.end());
  ProgramResult result = RunProgram(timed, input, env);
  // The figure is the file's last line; a failing child's status line may
  // come before it.
  result.peakKb = -1;
  std::ifstream peak(peakFile);
  // Lines with anything but digits are skipped, and the last figure wins. An empty file leaves -1.
  for (std::string line; std::getline(peak, line);)
    if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos) result.peakKb = std::stol(line);
  unlink(peakFile.c_str());
  return result;
}

std::vector<std::string> OnSmallDisk(size_t kilobytes, const std::string& mountDir, const std::string& copyTo,
                                     const std::vector<std::string>& argv) {
  // A mount that fails exits 125, which no host gives, so a test sees it.
  std::vector<std::string> wrapped{
      "unshare",
      "-m",
      "--propagation",
      "private",
      "/bin/sh",
      "-c",
      "mount -t tmpfs -o size=\"$0\"k oxsmall \"$1\" || exit 125; d=$1; o=$2; shift 2; \"$@\"; rc=$?; "
      "cp -a \"$d\"/. \"$o\"/ || exit 125; exit $rc",
      std::to_string(kilobytes),
      mountDir,
      copyTo};
  // The shell takes the first three values as $0, $1 and $2; "shift 2" then leaves just argv in
  // "$@".
  wrapped.insert(wrapped.end(), argv.begin(), argv.end());
  return wrapped;
}

std::vector<std::string> WithFileSizeLimit(long blocks, const std::vector<std::string>& argv) {
  std::vector<std::string> wrapped{"/bin/sh", "-c", "trap '' XFSZ; ulimit -f \"$0\"; exec \"$@\"",
                                   std::to_string(blocks)};
  // The ignored XFSZ signal and the limit both survive exec. With 8 blocks, files stop at 4096
  // bytes.
  wrapped.insert(wrapped.end(), argv.begin(), argv.end());
  return wrapped;
}

bool HaveProgram(const std::string& name) {
  if (name.find('/') != std::string::npos) return access(name.c_str(), X_OK) == 0;
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  // The <= lets an empty last entry count: "/bin:" has size 5, and start 5 gives the empty entry,
  // taken as the current folder.
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string dir = dirs.substr(start, end - start);
    if (dir.empty()) dir = ".";
    if (access((dir + "/" + name).c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

}  // namespace ox::test
