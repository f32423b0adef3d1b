#include "platform/crash_handler.h"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <typeinfo>

namespace velmora::platform {
namespace {

constexpr size_t kPathCapacity = 4096;
constexpr size_t kAlternateStackBytes = 256 * 1024;
constexpr int kBacktraceDepth = 128;
constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

// Prepared at install time; read (never written) by the handler.
char g_folder[kPathCapacity];
char g_executable[kPathCapacity];
char g_prefix[256];
long g_utc_offset_seconds = 0;
// What std::terminate saw, for the dump.
char g_terminate_reason[512];
std::atomic<bool> g_terminate_reason_set{false};
std::atomic<int> g_handling{0};

void CopyText(char* target, size_t capacity, const std::string& text) {
  const size_t length = text.size() < capacity - 1 ? text.size() : capacity - 1;
  std::memcpy(target, text.data(), length);
  target[length] = '\0';
}

// --- async-signal-safe output --------------------------------------------

// A number's digits (upper-case in base 16), zero-padded on the left to
// `width` (at most 32), without touching the heap or the locale.
struct NumberText {
  static constexpr int kMaxWidth = 32;
  char text[kMaxWidth + 8];

  NumberText(std::uint64_t value, unsigned base, int width) {
    static const char kDigits[] = "0123456789ABCDEF";
    char digits[24];
    int count = 0;
    do {
      digits[count++] = kDigits[value % base];
      value /= base;
    } while (value != 0);
    int used = 0;
    for (int i = count; i < width && i < kMaxWidth; ++i) text[used++] = '0';
    while (count > 0) text[used++] = digits[--count];
    text[used] = '\0';
  }
};

class Writer {
 public:
  explicit Writer(int fd) : fd_(fd) {}
  ~Writer() { Flush(); }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  Writer& Text(const char* text) {
    while (*text != '\0') Byte(*text++);
    return *this;
  }
  Writer& Bytes(const char* data, size_t size) {
    for (size_t i = 0; i < size; ++i) Byte(data[i]);
    return *this;
  }
  Writer& Decimal(std::uint64_t value, int width = 0) { return Text(NumberText(value, 10, width).text); }
  Writer& Hex(std::uint64_t value, int width) { return Text(NumberText(value, 16, width).text); }
  void Flush() {
    size_t done = 0;
    while (done < used_) {
      const ssize_t written = ::write(fd_, buffer_ + done, used_ - done);
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) break;
      done += static_cast<size_t>(written);
    }
    used_ = 0;
  }

 private:
  void Byte(char c) {
    if (used_ == sizeof buffer_) Flush();
    buffer_[used_++] = c;
  }

  int fd_;
  char buffer_[1024];
  size_t used_ = 0;
};

const char* SignalName(int signal) {
  switch (signal) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGABRT: return "SIGABRT";
    default: return "signal";
  }
}

// mkdir -p with the folder's own text; true when the folder exists.
bool MakeFolders(const char* folder) {
  char partial[kPathCapacity];
  const size_t length = std::strlen(folder);
  if (length == 0 || length >= sizeof partial) return false;
  for (size_t i = 1; i <= length; ++i) {
    if (folder[i] != '/' && folder[i] != '\0') continue;
    std::memcpy(partial, folder, i);
    partial[i] = '\0';
    if (::mkdir(partial, 0700) != 0 && errno != EEXIST) return false;
  }
  struct stat info {};
  return ::stat(folder, &info) == 0 && S_ISDIR(info.st_mode);
}

struct CivilTime {
  std::int64_t year;
  unsigned month, day, hour, minute, second, millisecond;
};

// Local time without localtime_r (which may take a lock): the offset from
// UTC is taken at install time.
CivilTime LocalNow() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const std::int64_t seconds = now.tv_sec + g_utc_offset_seconds;
  std::int64_t days = seconds / 86400;
  std::int64_t rest = seconds % 86400;
  if (rest < 0) rest += 86400, --days;
  // Days to civil date (proleptic Gregorian).
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const std::int64_t doe = days - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
  CivilTime time{};
  time.year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  time.month = static_cast<unsigned>(month);
  time.day = static_cast<unsigned>(day);
  time.hour = static_cast<unsigned>(rest / 3600);
  time.minute = static_cast<unsigned>(rest / 60 % 60);
  time.second = static_cast<unsigned>(rest % 60);
  time.millisecond = static_cast<unsigned>(now.tv_nsec / 1000000);
  return time;
}

// Appends to a fixed buffer; the handler builds its paths with it.
struct PathBuilder {
  char text[kPathCapacity];
  size_t length = 0;

  void Add(const char* part) {
    while (*part != '\0' && length + 1 < sizeof text) text[length++] = *part++;
    text[length] = '\0';
  }
  void AddDecimal(std::uint64_t value, int width) { Add(NumberText(value, 10, width).text); }
};

std::uintptr_t InstructionPointer(const ucontext_t* context) {
  if (context == nullptr) return 0;
#if defined(__x86_64__)
  return static_cast<std::uintptr_t>(context->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
  return static_cast<std::uintptr_t>(context->uc_mcontext.pc);
#else
  return 0;
#endif
}

void WriteRegisters(Writer& out, const ucontext_t* context) {
  out.Text("registers:\n");
  if (context == nullptr) return;
#if defined(__x86_64__)
  static const struct {
    const char* name;
    int index;
  } kRegisters[] = {
      {"rip", REG_RIP}, {"rsp", REG_RSP}, {"rbp", REG_RBP}, {"rax", REG_RAX}, {"rbx", REG_RBX},
      {"rcx", REG_RCX}, {"rdx", REG_RDX}, {"rsi", REG_RSI}, {"rdi", REG_RDI}, {"r8", REG_R8},
      {"r9", REG_R9},   {"r10", REG_R10}, {"r11", REG_R11}, {"r12", REG_R12}, {"r13", REG_R13},
      {"r14", REG_R14}, {"r15", REG_R15}, {"eflags", REG_EFL}, {"err", REG_ERR},
      {"trapno", REG_TRAPNO},
  };
  for (const auto& reg : kRegisters) {
    out.Text("  ").Text(reg.name).Text("=0x");
    out.Hex(static_cast<std::uint64_t>(context->uc_mcontext.gregs[reg.index]), 16).Text("\n");
  }
#elif defined(__aarch64__)
  for (int i = 0; i < 31; ++i) {
    out.Text("  x").Decimal(static_cast<std::uint64_t>(i)).Text("=0x");
    out.Hex(context->uc_mcontext.regs[i], 16).Text("\n");
  }
  out.Text("  sp=0x").Hex(context->uc_mcontext.sp, 16).Text("\n");
  out.Text("  pc=0x").Hex(context->uc_mcontext.pc, 16).Text("\n");
#endif
}

// Calls visit(line, length) for every line of /proc/self/maps; lines longer
// than the buffer are cut. Stops when visit returns false.
template <typename Visit>
void ForEachMapsLine(Visit visit) {
  const int fd = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  static char chunk[4096];
  static char line[kPathCapacity + 128];
  size_t used = 0;
  bool keep_going = true;
  for (;;) {
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    for (ssize_t i = 0; i < got && keep_going; ++i) {
      if (chunk[i] == '\n') {
        line[used] = '\0';
        keep_going = visit(line, used);
        used = 0;
      } else if (used + 1 < sizeof line) {
        line[used++] = chunk[i];
      }
    }
    if (!keep_going) break;
  }
  if (keep_going && used > 0) {
    line[used] = '\0';
    visit(line, used);
  }
  ::close(fd);
}

std::uint64_t ParseHex(const char*& text) {
  std::uint64_t value = 0;
  for (;; ++text) {
    const char c = *text;
    if (c >= '0' && c <= '9') {
      value = value * 16 + static_cast<std::uint64_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      value = value * 16 + static_cast<std::uint64_t>(c - 'a' + 10);
    } else {
      return value;
    }
  }
}

// The file mapped at address, from /proc/self/maps; false when none.
bool ModuleOf(std::uintptr_t address, char* module, size_t capacity) {
  bool found = false;
  ForEachMapsLine([&](const char* line, size_t) {
    const char* cursor = line;
    const std::uint64_t begin = ParseHex(cursor);
    if (*cursor != '-') return true;
    ++cursor;
    const std::uint64_t end = ParseHex(cursor);
    if (address < begin || address >= end) return true;
    // The path is the last field and the only one with a "/"; anonymous
    // mappings and "[stack]" have none.
    const char* path = std::strchr(cursor, '/');
    if (path != nullptr) {
      size_t i = 0;
      while (path[i] != '\0' && i + 1 < capacity) module[i] = path[i], ++i;
      module[i] = '\0';
      found = true;
    }
    return false;
  });
  return found;
}

int OpenPrivateNewFile(const char* path) {
  return ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
}

void WriteDump(const char* path, int signal, const siginfo_t* info, const ucontext_t* context) {
  const int fd = OpenPrivateNewFile(path);
  if (fd < 0) return;
  {
    Writer out(fd);
    out.Text("velmora crash dump\n");
    out.Text("signal=").Decimal(static_cast<std::uint64_t>(signal)).Text(" (").Text(SignalName(signal));
    out.Text(")\n");
    if (info != nullptr) {
      out.Text("si_code=").Decimal(static_cast<std::uint64_t>(static_cast<unsigned>(info->si_code)));
      out.Text("\nfault_address=0x").Hex(reinterpret_cast<std::uintptr_t>(info->si_addr), 16);
      out.Text("\n");
    }
    out.Text("process_id=").Decimal(static_cast<std::uint64_t>(::getpid())).Text("\n");
    out.Text("thread_id=").Decimal(static_cast<std::uint64_t>(::syscall(SYS_gettid))).Text("\n");
    if (g_terminate_reason_set.load()) {
      out.Text("terminate=").Text(g_terminate_reason).Text("\n");
    }
    WriteRegisters(out, context);
    out.Text("backtrace:\n");
    out.Flush();
    void* frames[kBacktraceDepth];
    const int depth = ::backtrace(frames, kBacktraceDepth);
    ::backtrace_symbols_fd(frames, depth, fd);
    out.Text("maps:\n");
    ForEachMapsLine([&](const char* line, size_t length) {
      out.Bytes(line, length).Text("\n");
      return true;
    });
  }
  ::close(fd);
}

void WriteNote(const char* path, const char* dump_path, int signal, const ucontext_t* context) {
  const int fd = OpenPrivateNewFile(path);
  if (fd < 0) return;
  {
    Writer out(fd);
    out.Text("process_id=").Decimal(static_cast<std::uint64_t>(::getpid())).Text("\r\n");
    out.Text("thread_id=").Decimal(static_cast<std::uint64_t>(::syscall(SYS_gettid))).Text("\r\n");
    out.Text("exe=").Text(g_executable[0] != '\0' ? g_executable : "(unknown)").Text("\r\n");
    out.Text("dump=").Text(dump_path).Text("\r\n");
    out.Text("exception_code=0x").Hex(static_cast<std::uint64_t>(signal), 8).Text("\r\n");
    const std::uintptr_t address = InstructionPointer(context);
    out.Text("exception_address=").Hex(address, 16).Text("\r\n");
    static char module[kPathCapacity];
    out.Text("exception_module=")
        .Text(ModuleOf(address, module, sizeof module) ? module : "(unknown)")
        .Text("\r\n");
  }
  ::close(fd);
}

void WriteReports(int signal, const siginfo_t* info, const ucontext_t* context) {
  if (!MakeFolders(g_folder)) return;
  const CivilTime time = LocalNow();
  PathBuilder base;
  base.Add(g_folder);
  base.Add("/");
  base.Add(g_prefix);
  base.AddDecimal(static_cast<std::uint64_t>(time.year), 4);
  base.AddDecimal(time.month, 2);
  base.AddDecimal(time.day, 2);
  base.Add("_");
  base.AddDecimal(time.hour, 2);
  base.AddDecimal(time.minute, 2);
  base.AddDecimal(time.second, 2);
  base.Add("_");
  base.AddDecimal(time.millisecond, 3);
  base.Add("_pid");
  base.AddDecimal(static_cast<std::uint64_t>(::getpid()), 0);
  PathBuilder dump = base;
  dump.Add(".dmp");
  PathBuilder note = base;
  note.Add(".log");
  WriteDump(dump.text, signal, info, context);
  WriteNote(note.text, dump.text, signal, context);
}

void CrashSignalHandler(int signal, siginfo_t* info, void* raw_context) {
  const int saved_errno = errno;
  // SA_RESETHAND already put the default action back for this signal.
  if (g_handling.fetch_add(1) == 0) {
    WriteReports(signal, info, static_cast<const ucontext_t*>(raw_context));
  } else {
    // Another thread is writing its report and will end the process; a
    // crash inside the handler itself falls through to the default action.
    const timespec pause{0, 200 * 1000 * 1000};
    for (int i = 0; i < 25; ++i) ::nanosleep(&pause, nullptr);
  }
  // Blocked while the handler runs; delivered with the default action when it
  // returns, so the process dies by this signal (also for a raise()d one).
  ::raise(signal);
  errno = saved_errno;
}

void TerminateHandler() {
  if (!g_terminate_reason_set.load()) {
    std::string reason = "no active exception";
    if (const std::exception_ptr current = std::current_exception()) {
      try {
        std::rethrow_exception(current);
      } catch (const std::exception& error) {
        reason = std::string("uncaught exception: ") + error.what();
      } catch (...) {
        reason = "uncaught exception of a non-standard type";
      }
    }
    CopyText(g_terminate_reason, sizeof g_terminate_reason, reason);
    g_terminate_reason_set.store(true);
  }
  std::abort();
}

}  // namespace

namespace {

// One per thread: gives the memory back only after the thread stopped using
// it as its signal stack.
class AlternateStack {
 public:
  AlternateStack() = default;
  AlternateStack(const AlternateStack&) = delete;
  AlternateStack& operator=(const AlternateStack&) = delete;
  ~AlternateStack() {
    if (memory_ == nullptr) return;
    stack_t disable{};
    disable.ss_flags = SS_DISABLE;
    ::sigaltstack(&disable, nullptr);
    std::free(memory_);
  }

  void Install() {
    if (memory_ != nullptr) return;
    stack_t current{};
    if (::sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE) &&
        current.ss_size >= kAlternateStackBytes) {
      return;  // someone else already gave this thread a big enough one
    }
    void* memory = std::malloc(kAlternateStackBytes);
    if (memory == nullptr) return;
    stack_t stack{};
    stack.ss_sp = memory;
    stack.ss_size = kAlternateStackBytes;
    if (::sigaltstack(&stack, nullptr) != 0) {
      std::free(memory);
      return;
    }
    memory_ = memory;
  }

 private:
  void* memory_ = nullptr;
};

thread_local AlternateStack t_alternate_stack;

}  // namespace

void EnsureCrashAlternateStack() { t_alternate_stack.Install(); }

void InstallCrashHandler(const CrashReportSettings& settings) {
  CopyText(g_folder, sizeof g_folder, settings.folder.empty() ? "logs" : settings.folder);
  CopyText(g_executable, sizeof g_executable, settings.executable);
  CopyText(g_prefix, sizeof g_prefix, settings.file_prefix);
  const time_t now = ::time(nullptr);
  tm local{};
  if (::localtime_r(&now, &local) != nullptr) g_utc_offset_seconds = local.tm_gmtoff;

  // backtrace() loads its unwinder on first use (which allocates); do that
  // now, not inside the handler.
  void* frame[1];
  ::backtrace(frame, 1);

  EnsureCrashAlternateStack();
  struct sigaction action {};
  action.sa_sigaction = CrashSignalHandler;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  for (int signal : kSignals) ::sigaction(signal, &action, nullptr);
  std::set_terminate(TerminateHandler);
}

}  // namespace velmora::platform
