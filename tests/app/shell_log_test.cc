/*
 * Checks the shell log by writing through ShellLog and reading the raw bytes back, covering line
 * shape, hidden secrets, rotation to ".1" and lines staying whole under concurrent writers. Lines
 * and SplitLine take a log apart strictly, while WriterLines just searches for markers, because
 * files at the rotation limit are too large for that. Rotation between processes is driven by
 * LogWriterProcess children, which take commands over pipes and keep one log state through all
 * their batches. The frame-trace log is shared with other tests, so its contents are searched for
 * a marker with the pid in it and not compared whole.
 */
#include "app/foundation/shell_log.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "base/text_conversion.h"
#include "tests/support/file_contents.h"
#include "tests/support/temp_folder.h"

namespace velmora::app {
namespace {

namespace fs = std::filesystem;
using velmora::testing::ReadFileBytes;
using velmora::testing::TempFolder;

// Each piece keeps its '\n', so that SplitLine can check the full "\r\n" ending. "a\r\nb" gives
// "a\r\n" and "b", and the tail "b" then fails in SplitLine. Empty text gives no lines.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));  // an unterminated tail is a fault
      break;
    }
    lines.push_back(text.substr(start, end - start + 1));
    start = end + 1;
  }
  return lines;
}

// Goes through UTF-8 because the log functions take wide paths while fs::path holds bytes here.
std::wstring Wide(const fs::path& path) { return Utf8ToWide(path.string()); }

// Splits "YYYY-MM-DD hh:mm:ss.mmm [pid=N] message\r\n"; false when the line
// does not have that shape. (No regex over the message: lines are long.)
bool SplitLine(const std::string& line, std::string* pid, std::string* message) {
  // Static, so the costly regex is built once and not again for each of the many lines checked.
  static const std::regex head(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3} \[pid=(\d+)\] )");
  // The first "] " closes the pid part. A message may contain "] " itself, as "[shell] build=x"
  // does, and is still returned whole.
  const size_t close = line.find("] ");
  // The 4 counts "] " and "\r\n", the least that must follow. With an empty message the size is
  // exactly close + 4 and the message length below comes to 0; anything shorter would make that
  // subtraction wrap around.
  if (close == std::string::npos || line.size() < close + 4) return false;
  std::smatch match;
  const std::string prefix = line.substr(0, close + 2);
  if (!std::regex_match(prefix, match, head)) return false;
  // The last check before the outputs are set, so a false result leaves both of them untouched.
  if (line.compare(line.size() - 2, 2, "\r\n") != 0) return false;
  *pid = match[1].str();
  *message = line.substr(close + 2, line.size() - close - 4);
  return true;
}

TEST(ShellLog, LineFormatAndEmptyMessage) {
  TempFolder temp;
  auto log = MakeShellLogState(Wide(temp.path() / "app.log"));
  ShellLog(log, std::wstring_view(L""));
  ShellLog(log, std::wstring_view(L"[shell] 云手机 ok=1"));
  // The bytes E4 BA 91 are one valid character, but FF can't occur in UTF-8. The expected text has
  // EF BF BD, the replacement character U+FFFD, in its place.
  ShellLog(log, std::string_view("[shell] utf8 \xE4\xBA\x91 bad=\xFF"));
  const auto lines = Lines(ReadFileBytes(temp.path() / "app.log"));
  // Three calls must give three lines: the empty message still gets its own line, with just the
  // time and pid.
  ASSERT_EQ(lines.size(), 3u);
  const std::string expected_messages[] = {"", "[shell] 云手机 ok=1",
                                           "[shell] utf8 云 bad=\xEF\xBF\xBD"};
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string pid, message;
    ASSERT_TRUE(SplitLine(lines[i], &pid, &message)) << lines[i];
    EXPECT_EQ(pid, std::to_string(::getpid()));
    EXPECT_EQ(message, expected_messages[i]);
  }
}

TEST(ShellLog, NothingWithoutPathOrFolder) {
  ShellLog(nullptr, std::wstring_view(L"ignored"));
  TempFolder temp;
  auto no_path = MakeShellLogState();
  ShellLog(no_path, std::wstring_view(L"ignored"));
  EXPECT_TRUE(fs::is_empty(temp.path()));

  const fs::path logs = temp.path() / "logs";
  // The state is made while its folder is missing and used again once the folder exists. A failed
  // first write must therefore not switch the log off for good.
  auto log = MakeShellLogState(Wide(logs / "app.log"));
  ShellLog(log, std::wstring_view(L"lost"));
  EXPECT_FALSE(fs::exists(logs)) << "the log must not create its folder";
  fs::create_directories(logs);
  ShellLog(log, std::wstring_view(L"kept"));
  const std::string text = ReadFileBytes(logs / "app.log");
  EXPECT_EQ(text.find("lost"), std::string::npos);
  EXPECT_NE(text.find("] kept\r\n"), std::string::npos);
}

// The file moves to ".1" when a writer opens it at the limit (the line goes to
// a new file) or when a line brings it there (the line goes with it).
TEST(ShellLog, RotatesAtTheLimitOnOpenAndAfterTheLineThatReachesIt) {
  // rotates tells whether the first line makes the file move, and line_in_new_file whether that
  // line ends up in the fresh file or in ".1".
  struct Case {
    const char* name;
    std::uintmax_t size;
    bool rotates;
    bool line_in_new_file;
  };
  // The 4096 spare bytes are far more than the line needs, so that case stays put. With one byte
  // spare, any line passes the limit after it is written and moves along with the old file. At the
  // limit itself the move comes first.
  const Case cases[] = {{"well below", kShellLogRotateBytes - 4096, false, false},
                        {"one byte below: the line reaches it", kShellLogRotateBytes - 1, true, false},
                        {"exactly the limit", kShellLogRotateBytes, true, true}};
  for (const auto& c : cases) {
    TempFolder temp;
    const fs::path path = temp.path() / "app.log";
    // An older ".1" is put there first, to show that a rotation replaces it and that a plain write
    // leaves it alone.
    const std::string rotated = path.string() + ".1";
    { std::ofstream(rotated) << "older generation"; }
    { std::ofstream(path) << "x"; }
    // Growing the file this way fills it with zero bytes, so the limit is reached without writing
    // megabytes of log lines.
    fs::resize_file(path, c.size);
    auto log = MakeShellLogState(Wide(path));
    ShellLog(log, std::wstring_view(L"first"));
    if (!c.rotates) {
      EXPECT_EQ(ReadFileBytes(rotated), "older generation") << c.name;
      EXPECT_GT(fs::file_size(path), c.size) << c.name;
      continue;
    }
    const std::string older = ReadFileBytes(rotated);
    EXPECT_GE(older.size(), c.size) << c.name;
    EXPECT_EQ(older.find("older generation"), std::string::npos) << c.name;
    EXPECT_EQ(older.find("] first\r\n") != std::string::npos, !c.line_in_new_file) << c.name;
    // Written through the same state, to show that it goes on in the new file after the rotation
    // and not in the one that was moved away.
    ShellLog(log, std::wstring_view(L"second"));
    const std::string newer = ReadFileBytes(path);
    // A short line takes about 45 bytes with its time and pid, so even two of them stay below 200.
    // A larger size would mean old content was carried over.
    EXPECT_LT(newer.size(), 200u) << c.name;
    EXPECT_NE(newer.find("] second\r\n"), std::string::npos) << c.name;
    EXPECT_EQ(newer.find("] first\r\n") != std::string::npos, c.line_in_new_file) << c.name;
  }
}

// Several processes with several threads each append long lines at once;
// the file must hold every line whole and exactly once.
TEST(ShellLog, ConcurrentProcessesWriteWholeLines) {
  TempFolder temp;
  const fs::path path = temp.path() / "shared.log";
  constexpr int kProcesses = 4;
  constexpr int kThreads = 3;
  constexpr int kLines = 150;
  // The padding makes lines long enough for broken or interleaved writes to show. All 4 * 3 * 150
  // = 1800 lines come to about 5.5 MB, below the 16 MiB limit, so no rotation splits them over two
  // files.
  const std::wstring padding(3000, L'p');
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Made after the fork, so the processes share nothing but the file, while the threads of one
      // process share this state.
      auto log = MakeShellLogState(Wide(path));
      std::vector<std::thread> threads;
      for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
          for (int i = 0; i < kLines; ++i) {
            ShellLog(log, std::wstring_view(L"writer t=" + std::to_wstring(t) + L" i=" +
                                            std::to_wstring(i) + L" " + padding + L" end"));
          }
        });
      }
      // The threads must be done before _exit, which would end them in the middle of a line. _exit
      // also skips destructors and test reporting, which belong to the parent.
      for (auto& thread : threads) thread.join();
      ::_exit(0);
    }
    children.push_back(child);
  }
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  // Must match the end of the text built in the writers, since it is cut off below to leave the
  // part that differs.
  const std::string tail = " " + std::string(3000, 'p') + " end";
  std::map<std::string, int> seen;
  for (const auto& line : Lines(ReadFileBytes(path))) {
    std::string pid, text;
    ASSERT_TRUE(SplitLine(line, &pid, &text)) << line.substr(0, 80);
    ASSERT_TRUE(text.starts_with("writer t=")) << text.substr(0, 80);
    ASSERT_GT(text.size(), tail.size());
    ASSERT_EQ(text.substr(text.size() - tail.size()), tail) << text.substr(0, 80);
    // A key looks like "4321/writer t=1 i=7". The pid is needed because each process uses the same
    // t and i values.
    ++seen[pid + "/" + text.substr(0, text.size() - tail.size())];
  }
  // A lost line makes the number of keys too small, while a doubled line shows only in the counts
  // below, so both checks are needed.
  EXPECT_EQ(seen.size(), static_cast<size_t>(kProcesses * kThreads * kLines));
  for (const auto& [key, count] : seen) EXPECT_EQ(count, 1) << key;
}

// A child process that holds its own log state open and writes one batch of
// lines each time the test says so.
class LogWriterProcess {
 public:
  // If a pipe or the fork fails, pid_ stays or becomes -1 and StartBatch returns false, so the
  // test fails there. The child answers at most `batches` commands and then exits, so a test must
  // not ask for more.
  LogWriterProcess(const fs::path& path, int writer, int batches, int lines) {
    int command[2], done[2];
    if (::pipe(command) != 0 || ::pipe(done) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(command[1]);
      ::close(done[0]);
      // One state serves all batches. A new one per batch would open the log by name again and
      // could not show whether a writer follows a rotation.
      auto log = MakeShellLogState(Wide(path));
      char go = 0;
      for (int batch = 0; batch < batches && ::read(command[0], &go, 1) == 1; ++batch) {
        for (int i = 0; i < lines; ++i) {
          ShellLog(log, std::wstring_view(L"writer w=" + std::to_wstring(writer) + L" batch=" +
                                          std::to_wstring(batch) + L" i=" + std::to_wstring(i)));
        }
        // Sent once ShellLog has returned for the whole batch, so the parent can change the file
        // after reading it without disturbing this writer.
        if (::write(done[1], "d", 1) != 1) ::_exit(1);
      }
      ::_exit(0);
    }
    ::close(command[0]);
    ::close(done[1]);
    command_ = command[1];
    done_ = done[0];
  }
  ~LogWriterProcess() {
    ::close(command_);
    ::close(done_);
    // Waits until the child has exited, so that tests which clear their writers read files that no
    // child still writes to.
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }
  // Starts a batch and waits (boundedly) until it is written.
  bool WriteBatch() { return StartBatch() && WaitForBatch(); }
  // Separate from the waiting, so that a test can start several writers before it waits for any
  // and have their batches overlap.
  bool StartBatch() { return pid_ > 0 && ::write(command_, "g", 1) == 1; }
  bool WaitForBatch() {
    pollfd wait{done_, POLLIN, 0};
    char ack = 0;
    // A child that dies closes its end of the pipe. poll then returns, read gives 0 and the result
    // is false without waiting out the 30 seconds.
    return ::poll(&wait, 1, 30000) == 1 && ::read(done_, &ack, 1) == 1;
  }

 private:
  pid_t pid_ = -1;
  int command_ = -1;
  int done_ = -1;
};

// The writer lines found in a file, as "w=.. batch=.. i=..". (No regex: a
// rotated file is 16 MiB.)
std::multiset<std::string> WriterLines(const fs::path& path) {
  // A multiset, because a line written twice must count as 2 and not disappear into one entry.
  std::multiset<std::string> found;
  const std::string text = ReadFileBytes(path);
  constexpr std::string_view kMarker = "] writer ";
  for (std::size_t pos = text.find(kMarker); pos != std::string::npos; pos = text.find(kMarker, pos + 1)) {
    const std::size_t begin = pos + kMarker.size();
    const std::size_t end = text.find("\r\n", begin);
    // A line cut off at the end of the file is left out and so shows up as missing in the tests.
    if (end != std::string::npos) found.insert(text.substr(begin, end - begin));
  }
  return found;
}

// Processes that keep the log open while others rotate it must follow the
// file to its new name: rotated twice, the old file would be replaced with
// their lines in it. Every line written after the first rotation is in the
// log or its ".1".
TEST(ShellLog, WritersFollowRotationsByOtherProcesses) {
  TempFolder temp;
  const fs::path path = temp.path() / "shared.log";
  constexpr int kWriters = 3;
  constexpr int kBatches = 3;
  constexpr int kLines = 40;
  std::vector<std::unique_ptr<LogWriterProcess>> writers;
  for (int w = 0; w < kWriters; ++w) writers.push_back(std::make_unique<LogWriterProcess>(path, w, kBatches, kLines));
  // One writer at a time, each finished before the next begins, so no one writes while a new
  // process rotates the file.
  auto batch = [&] {
    for (auto& writer : writers) ASSERT_TRUE(writer->WriteBatch());
  };
  // A process starting up finds the log at the limit and rotates it.
  auto rotate_by_a_new_process = [&] {
    // The larger of the two sizes is taken, since a resize to the bare limit could cut lines off a
    // file that is already longer.
    fs::resize_file(path, std::max<std::uintmax_t>(fs::file_size(path), kShellLogRotateBytes));
    const pid_t starter = ::fork();
    ASSERT_GE(starter, 0);
    if (starter == 0) {
      ShellLog(MakeShellLogState(Wide(path)), std::wstring_view(L"starter"));
      ::_exit(0);
    }
    ASSERT_EQ(::waitpid(starter, nullptr, 0), starter);
    // The new file holds just the starter's line. A size near the limit would mean that the file
    // never moved.
    ASSERT_LT(fs::file_size(path), 1000u);  // the rotation happened
  };
  batch();
  rotate_by_a_new_process();
  batch();
  rotate_by_a_new_process();
  batch();
  writers.clear();

  std::multiset<std::string> found = WriterLines(path);
  // Merging keeps duplicates, so a line present in both files is counted twice and fails the check
  // below.
  found.merge(WriterLines(path.string() + ".1"));
  for (int w = 0; w < kWriters; ++w) {
    // Starts at 1 because batch 0 is lost by design: the first rotation moves it to ".1" and the
    // second puts batch 1 there instead, leaving batch 2 in the log. A writer still holding the
    // first file would lose its batch 1 lines in the same way.
    for (int b = 1; b < kBatches; ++b) {
      for (int i = 0; i < kLines; ++i) {
        const std::string key =
            "w=" + std::to_string(w) + " batch=" + std::to_string(b) + " i=" + std::to_string(i);
        EXPECT_EQ(found.count(key), 1u) << key;
      }
    }
  }
}

// A process that runs for days rotates the file itself: the writer whose line
// reaches the limit moves it while two others keep writing, once, and every
// line is in the log or its ".1".
TEST(ShellLog, AWriterReachingTheLimitRotatesOnceWhileOthersWrite) {
  TempFolder temp;
  const fs::path path = temp.path() / "shared.log";
  constexpr int kWriters = 3;
  constexpr int kBatches = 3;
  constexpr int kLines = 300;
  std::vector<std::unique_ptr<LogWriterProcess>> writers;
  for (int w = 0; w < kWriters; ++w) writers.push_back(std::make_unique<LogWriterProcess>(path, w, kBatches, kLines));
  auto batch_at_once = [&] {
    // All writers are started before the first wait, so they are writing together when one of them
    // reaches the limit.
    for (auto& writer : writers) ASSERT_TRUE(writer->StartBatch());
    for (auto& writer : writers) ASSERT_TRUE(writer->WaitForBatch());
  };
  batch_at_once();
  ASSERT_FALSE(fs::exists(path.string() + ".1"));
  // A few lines below the limit, with every writer holding the file open.
  fs::resize_file(path, kShellLogRotateBytes - 2000);
  // With 2000 bytes left and lines of about 60 bytes, the limit is passed after some 30 of this
  // batch's 900 lines. The rest of both batches is about 100 KB, far too little to fill a second
  // file.
  batch_at_once();
  batch_at_once();
  writers.clear();

  ASSERT_TRUE(fs::exists(path.string() + ".1"));
  // A second rotation would have put the small new file in place of the full one, so the size of
  // ".1" tells the two apart.
  EXPECT_GE(fs::file_size(path.string() + ".1"), kShellLogRotateBytes) << "rotated more than once";
  EXPECT_LT(fs::file_size(path), kShellLogRotateBytes);
  std::multiset<std::string> found = WriterLines(path);
  found.merge(WriterLines(path.string() + ".1"));
  for (int w = 0; w < kWriters; ++w) {
    // Counts from 0, unlike the test before, because a single rotation replaces nothing and the
    // first batch must still be in ".1".
    for (int b = 0; b < kBatches; ++b) {
      for (int i = 0; i < kLines; ++i) {
        const std::string key =
            "w=" + std::to_string(w) + " batch=" + std::to_string(b) + " i=" + std::to_string(i);
        EXPECT_EQ(found.count(key), 1u) << key;
      }
    }
  }
}

// The frame-trace log has the same limit. Other tests of this folder may
// write to it meanwhile, so the line is looked for in both files.
TEST(ShellLog, TheFrameTraceLogRotatesAtTheLimit) {
  const std::wstring trace_path = FrameTraceLogPath();
  ASSERT_FALSE(trace_path.empty());
  const fs::path trace(WideToUtf8(trace_path));
  { std::ofstream touch(trace, std::ios::binary | std::ios::app); }
  // Never shrinks the file, which may already hold lines from other tests.
  fs::resize_file(trace, std::max<std::uintmax_t>(fs::file_size(trace), kShellLogRotateBytes));
  const std::string marker = "frame_render rotation-" + std::to_string(::getpid());
  WriteFrameTraceLine(Utf8ToWide(marker));
  const fs::path rotated = trace.string() + ".1";
  ASSERT_TRUE(fs::exists(rotated));
  // The log may be missing right after the rotation, if the line moved with the old file and
  // nothing has been written since.
  EXPECT_TRUE(!fs::exists(trace) || fs::file_size(trace) < kShellLogRotateBytes);
  const std::string both = ReadFileBytes(rotated) + (fs::exists(trace) ? ReadFileBytes(trace) : std::string());
  EXPECT_NE(both.find("] " + marker + "\r\n"), std::string::npos);
  fs::remove(rotated);
}

TEST(ShellLog, TraceKeywordsAndFrameTraceCopy) {
  struct Case {
    const wchar_t* message;
    bool trace;
  };
  // The match is exact: "[thumb-diag]" counts but "[thumb_diag]" with an underscore does not, and
  // neither does the upper-case "FRAME_SUBMIT".
  const Case cases[] = {
      {L"[thumb-diag] card=3", true},
      {L"[thumb_diag] card=3", false},
      {L"dropped_stale_stream_window_launch_result id=4", true},
      {L"render_skip reason=occluded", true},
      {L"[shell] build=x", false},
      {L"FRAME_SUBMIT", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsTraceKeywordLine(c.message), c.trace) << c.message;

  TempFolder temp;
  // The trace file outlives a run and pids come round again, so the clock value is added to tell
  // this run's lines from older ones.
  const std::wstring marker = L"m" + std::to_wstring(::getpid()) + L"-" +
                              std::to_wstring(std::chrono::steady_clock::now().time_since_epoch().count());
  auto log = MakeShellLogState(Wide(temp.path() / "app.log"));
  ShellLog(log, std::wstring_view(L"[thumb-diag] " + marker + L" copied"));
  ShellLog(log, std::wstring_view(L"[thumb_diag] " + marker + L" not copied"));
  const std::string main_log = ReadFileBytes(temp.path() / "app.log");
  EXPECT_NE(main_log.find("copied"), std::string::npos);
  EXPECT_NE(main_log.find("not copied"), std::string::npos);
  const std::wstring trace_path = FrameTraceLogPath();
  ASSERT_FALSE(trace_path.empty());
  // Another test may have rotated it meanwhile.
  const std::string trace_file = WideToUtf8(trace_path);
  const std::string trace = ReadFileBytes(trace_file) +
                            (fs::exists(trace_file + ".1") ? ReadFileBytes(trace_file + ".1") : std::string());
  const std::string marker_utf8 = WideToUtf8(marker);
  EXPECT_NE(trace.find("[thumb-diag] " + marker_utf8 + " copied\r\n"), std::string::npos);
  EXPECT_EQ(trace.find(marker_utf8 + " not copied"), std::string::npos);
}

TEST(ShellLog, SecretsNeverReachTheFile) {
  struct Case {
    const wchar_t* input;
    const wchar_t* expected;
  };
  // A value is hidden up to the next space or '&', and the name before it stays readable. Names
  // that merely contain such a word keep their values, as use_pro_token, token_count and
  // password_set do. In "token= empty" nothing follows the '=' directly, so nothing is hidden.
  const Case cases[] = {
      {L"[signin] token=abc.def ok=1", L"[signin] token=*** ok=1"},
      {L"user_token=s3cret&x=1", L"user_token=***&x=1"},
      {L"Authorization: Bearer eyJhbGciOi", L"Authorization: Bearer ***"},
      {L"password=hunter2 sms_code=123456", L"password=*** sms_code=***"},
      {L"use_pro_token=1 token_count=2", L"use_pro_token=1 token_count=2"},
      {L"refresh_token=r1 new_password=p2 password_set=1",
       L"refresh_token=*** new_password=*** password_set=1"},
      {L"token= empty", L"token= empty"},
  };
  for (const auto& c : cases) EXPECT_EQ(RedactSecrets(c.input), c.expected) << c.input;

  TempFolder temp;
  auto log = MakeShellLogState(Wide(temp.path() / "app.log"));
  // The cases above call RedactSecrets directly. This line shows that ShellLog applies it before
  // writing.
  ShellLog(log, std::wstring_view(L"[signin] password=hunter2"));
  EXPECT_EQ(ReadFileBytes(temp.path() / "app.log").find("hunter2"), std::string::npos);
}

TEST(ShellLog, TwoThreadsGiveTwoWholeLines) {
  TempFolder temp;
  auto log = MakeShellLogState(Wide(temp.path() / "app.log"));
  const std::wstring a(5000, L'a');
  const std::wstring b(5000, L'b');
  // Both threads share one state, so this covers locking inside a process, without the forks of
  // the larger test.
  std::thread first([&] { ShellLog(log, std::wstring_view(a)); });
  std::thread second([&] { ShellLog(log, std::wstring_view(b)); });
  first.join();
  second.join();
  const auto lines = Lines(ReadFileBytes(temp.path() / "app.log"));
  ASSERT_EQ(lines.size(), 2u);
  for (const auto& line : lines) {
    std::string pid, text;
    ASSERT_TRUE(SplitLine(line, &pid, &text));
    // Either order is accepted, but a line that mixes both letters equals neither string and
    // fails.
    EXPECT_TRUE(text == std::string(5000, 'a') || text == std::string(5000, 'b'));
  }
}

}  // namespace
}  // namespace velmora::app
