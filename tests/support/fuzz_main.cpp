// The main program of every fuzz driver (see ox_add_fuzz in cmake/OxCom.cmake).
// g++ has no libFuzzer, so this runs the driver's LLVMFuzzerTestOneInput over
// every seed file and then over inputs made from the seeds by a deterministic
// mutator, until a count or a time budget is used up. A crash, a sanitizer
// report, an abort or an input that runs too long writes the input to
// <artifact_prefix>crash-<hash> and ends the program with a failure.
//
//   driver [-runs=N] [-max_total_time=S] [-timeout=S] [-seed=N] [-max_len=B]
//          [-artifact_prefix=P] FILE_OR_FOLDER...
//
// Without -runs and -max_total_time only the given files are run (to replay a
// finding). OX_FUZZ_SECONDS in the environment replaces -max_total_time.
#include "oxfuzz.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) __attribute__((weak));
extern "C" void OxFuzzSeeds(std::vector<std::vector<uint8_t>>& seeds) __attribute__((weak));
extern "C" void __sanitizer_set_death_callback(void (*callback)()) __attribute__((weak));

namespace {

using Bytes = std::vector<uint8_t>;

// The input being run, kept where a signal handler can reach it.
const uint8_t* g_current = nullptr;
size_t g_currentSize = 0;
char g_artifact[4096] = "./";
volatile sig_atomic_t g_dumped = 0;

void WriteAll(int fd, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = write(fd, p, size);
    if (n <= 0) return;
    p += n;
    size -= size_t(n);
  }
}

// Async-signal-safe: builds the name by hand and writes with write(2).
void DumpCurrent() {
  if (g_dumped || !g_current) return;
  g_dumped = 1;
  uint64_t h = 1469598103934665603ull;
  for (size_t i = 0; i < g_currentSize; ++i) h = (h ^ g_current[i]) * 1099511628211ull;
  char path[sizeof g_artifact + 32];
  size_t n = strlen(g_artifact);
  memcpy(path, g_artifact, n);
  memcpy(path + n, "crash-", 6);
  n += 6;
  for (int i = 15; i >= 0; --i) path[n++] = "0123456789abcdef"[(h >> (4 * i)) & 15];
  path[n] = 0;
  int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd >= 0) {
    WriteAll(fd, g_current, g_currentSize);
    close(fd);
  }
  const char msg[] = "\nfuzz: finding; the input is in ";
  WriteAll(2, msg, sizeof msg - 1);
  WriteAll(2, path, n);
  WriteAll(2, "\n", 1);
}

void OnSignal(int sig) {
  if (sig == SIGALRM) {
    const char msg[] = "\nfuzz: an input ran longer than the timeout\n";
    WriteAll(2, msg, sizeof msg - 1);
  }
  DumpCurrent();
  signal(sig, SIG_DFL);
  if (sig == SIGALRM) _exit(70);
  raise(sig);
}

void InstallHandlers() {
  static char altstack[1 << 16];
  stack_t ss{};
  ss.ss_sp = altstack;
  ss.ss_size = sizeof altstack;
  const bool sanitized = __sanitizer_set_death_callback != nullptr;
  if (sanitized) __sanitizer_set_death_callback(DumpCurrent);
  // The sanitizers keep their own handlers for faults, with their reports.
  if (!sanitized) sigaltstack(&ss, nullptr);
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sa.sa_flags = SA_ONSTACK;
  sigemptyset(&sa.sa_mask);
  int own[] = {SIGABRT, SIGALRM};
  for (int sig : own) sigaction(sig, &sa, nullptr);
  if (!sanitized) {
    int faults[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};
    for (int sig : faults) sigaction(sig, &sa, nullptr);
  }
}

bool ReadFile(const std::string& path, Bytes& out) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  out.clear();
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
  std::fclose(f);
  return true;
}

void CollectFiles(const std::string& path, std::vector<std::string>& out) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    std::fprintf(stderr, "fuzz: %s: %s\n", path.c_str(), std::strerror(errno));
    std::exit(2);
  }
  if (S_ISREG(st.st_mode)) {
    out.push_back(path);
    return;
  }
  if (!S_ISDIR(st.st_mode)) return;
  DIR* d = opendir(path.c_str());
  if (!d) return;
  std::vector<std::string> names;
  while (dirent* e = readdir(d))
    if (e->d_name[0] != '.') names.push_back(e->d_name);
  closedir(d);
  std::sort(names.begin(), names.end());  // the same order on every machine
  for (const std::string& n : names) CollectFiles(path + "/" + n, out);
}

// splitmix64: small, fast and the same everywhere.
struct Random {
  uint64_t state;
  uint64_t Next() {
    uint64_t z = (state += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
  }
  size_t Below(size_t n) { return n ? size_t(Next() % n) : 0; }
};

void Mutate(Bytes& b, const std::vector<Bytes>& corpus, Random& r, size_t maxLen) {
  static const uint8_t kInteresting[] = {0x00, 0x01, 0x7F, 0x80, 0xFF, 0xFE, '\n', '\\', '"', '[', ']', '{', '}'};
  size_t steps = 1 + r.Below(4);
  for (size_t s = 0; s < steps; ++s) {
    switch (r.Below(9)) {
      case 0:  // truncate
        if (!b.empty()) b.resize(r.Below(b.size()));
        break;
      case 1:  // flip a bit
        if (!b.empty()) b[r.Below(b.size())] ^= uint8_t(1u << r.Below(8));
        break;
      case 2:  // an interesting byte
        if (!b.empty()) b[r.Below(b.size())] = kInteresting[r.Below(sizeof kInteresting)];
        break;
      case 3: {  // a random byte inserted
        b.insert(b.begin() + std::ptrdiff_t(r.Below(b.size() + 1)), uint8_t(r.Next()));
        break;
      }
      case 4: {  // a range removed
        if (b.empty()) break;
        size_t at = r.Below(b.size()), len = 1 + r.Below(std::min<size_t>(b.size() - at, 64));
        b.erase(b.begin() + std::ptrdiff_t(at), b.begin() + std::ptrdiff_t(at + len));
        break;
      }
      case 5: {  // a range repeated, which grows nesting and counts
        if (b.empty()) break;
        size_t at = r.Below(b.size()), len = 1 + r.Below(std::min<size_t>(b.size() - at, 256));
        Bytes piece(b.begin() + std::ptrdiff_t(at), b.begin() + std::ptrdiff_t(at + len));
        size_t times = 1 + r.Below(8);
        for (size_t t = 0; t < times; ++t) b.insert(b.begin() + std::ptrdiff_t(at), piece.begin(), piece.end());
        break;
      }
      case 6: {  // spliced with another seed
        const Bytes& other = corpus[r.Below(corpus.size())];
        if (other.empty()) break;
        size_t cut = r.Below(b.size() + 1), from = r.Below(other.size());
        b.resize(cut);
        b.insert(b.end(), other.begin() + std::ptrdiff_t(from), other.end());
        break;
      }
      case 7: {  // a 32-bit number overwritten with an extreme
        if (b.size() < 4) break;
        static const uint32_t kNumbers[] = {0, 1, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0xFFFF, 0x10000};
        uint32_t v = kNumbers[r.Below(sizeof kNumbers / sizeof kNumbers[0])];
        std::memcpy(b.data() + r.Below(b.size() - 3), &v, 4);
        break;
      }
      default:  // a random byte
        if (!b.empty()) b[r.Below(b.size())] = uint8_t(r.Next());
    }
  }
  if (b.size() > maxLen) b.resize(maxLen);
}

void RunOne(const Bytes& input, unsigned timeout) {
  // A copy of exactly the input's size, so reading past it is caught.
  uint8_t* copy = static_cast<uint8_t*>(std::malloc(input.size() ? input.size() : 1));
  if (!input.empty()) std::memcpy(copy, input.data(), input.size());
  g_current = copy;
  g_currentSize = input.size();
  if (timeout) alarm(timeout);
  LLVMFuzzerTestOneInput(copy, input.size());
  if (timeout) alarm(0);
  g_current = nullptr;
  std::free(copy);
}

bool Option(const char* arg, const char* name, std::string& value) {
  size_t n = std::strlen(name);
  if (std::strncmp(arg, name, n) != 0 || arg[n] != '=') return false;
  value = arg + n + 1;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  ox::fuzz::MakeScratch();
  if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);
  unsigned long long runs = 0, seed = 1;
  double seconds = 0;
  unsigned timeout = 25;
  size_t maxLen = 0;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    std::string v;
    if (Option(argv[i], "-runs", v)) {
      runs = std::strtoull(v.c_str(), nullptr, 10);
    } else if (Option(argv[i], "-max_total_time", v)) {
      seconds = std::strtod(v.c_str(), nullptr);
    } else if (Option(argv[i], "-timeout", v)) {
      timeout = unsigned(std::strtoul(v.c_str(), nullptr, 10));
    } else if (Option(argv[i], "-seed", v)) {
      seed = std::strtoull(v.c_str(), nullptr, 10);
    } else if (Option(argv[i], "-max_len", v)) {
      maxLen = size_t(std::strtoull(v.c_str(), nullptr, 10));
    } else if (Option(argv[i], "-artifact_prefix", v)) {
      std::snprintf(g_artifact, sizeof g_artifact, "%s", v.c_str());
    } else if (argv[i][0] == '-') {
      std::fprintf(stderr, "fuzz: unknown option %s\n", argv[i]);
      return 2;
    } else {
      CollectFiles(argv[i], files);
    }
  }
  if (const char* env = std::getenv("OX_FUZZ_SECONDS"); env && *env) seconds = std::strtod(env, nullptr);
  InstallHandlers();

  std::vector<Bytes> corpus;
  for (const std::string& f : files) {
    Bytes b;
    if (!ReadFile(f, b)) {
      std::fprintf(stderr, "fuzz: cannot read %s\n", f.c_str());
      return 2;
    }
    RunOne(b, timeout);
    corpus.push_back(std::move(b));
  }
  size_t made = 0;
  if (OxFuzzSeeds) {
    std::vector<Bytes> own;
    OxFuzzSeeds(own);
    for (Bytes& b : own) {
      RunOne(b, timeout);
      corpus.push_back(std::move(b));
    }
    made = own.size();
  }
  if (corpus.empty()) corpus.emplace_back();
  if (!maxLen) {
    for (const Bytes& b : corpus) maxLen = std::max(maxLen, 2 * b.size());
    maxLen = std::max<size_t>(maxLen, 4096);
  }

  Random r{seed};
  const auto start = std::chrono::steady_clock::now();
  unsigned long long done = 0;
  Bytes last;
  while ((runs || seconds > 0) && (!runs || done < runs)) {
    if (seconds > 0 && std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() >= seconds)
      break;
    // Mostly from a seed; sometimes the last input mutated further.
    Bytes input = (!last.empty() && r.Below(4) == 0) ? last : corpus[r.Below(corpus.size())];
    Mutate(input, corpus, r, maxLen);
    RunOne(input, timeout);
    last = std::move(input);
    ++done;
  }
  std::fprintf(stderr, "fuzz: %zu seed file(s), %zu made seed(s), %llu mutated input(s), no finding\n", files.size(),
               made, done);
  return 0;
}
