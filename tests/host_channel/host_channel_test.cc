/*
 * Tests the channel on which host processes tell the shell about events: one JSON message per line
 * over a Unix socket in the private runtime folder. The first tests cover the line format and the
 * rules for names and folders without any socket. The fixture then points XDG_RUNTIME_DIR at a
 * temporary folder, starts real listeners and stores what they hear with the sender's credentials.
 * Messages can arrive on the listener's thread, so the tests wait on a condition variable and read
 * the stored list under its mutex.
 */
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/host_channel/host_channel_client.h"
#include "app/host_channel/host_channel_endpoint.h"
#include "app/host_channel/host_channel_listener.h"
#include "app/host_channel/host_channel_messages.h"
#include "tests/support/temp_folder.h"

namespace velmora::app {
namespace {

using namespace std::chrono_literals;

TEST(HostChannelMessages, EveryMessageSurvivesItsLine) {
  // The device id 9000000000 does not fit in 32 bits, so a narrowing anywhere on the way would
  // show.
  const HostChannelMessage messages[] = {
      {HostChannelMessageType::kWindowClosed, 41, false, 0, 0},
      {HostChannelMessageType::kCloseNotice, 41, false, 0, 0},
      {HostChannelMessageType::kQualityCommit, 41, true, 9000000000LL, 0},
      {HostChannelMessageType::kQualityCommit, 41, false, 0, 0},
      {HostChannelMessageType::kRelaunched, 41, false, 0, 77},
  };
  for (const auto& message : messages) {
    const std::string line = FormatHostChannelLine(message);
    ASSERT_EQ(line.back(), '\n');
    // The line end separates messages, so it may occur only once, at the very end.
    ASSERT_EQ(line.find('\n'), line.size() - 1) << line;
    // The parser takes the line without its end.
    const auto parsed = ParseHostChannelLine(std::string_view(line).substr(0, line.size() - 1));
    ASSERT_TRUE(parsed) << line;
    EXPECT_EQ(parsed->type, message.type);
    EXPECT_EQ(parsed->pid, 41);
    EXPECT_EQ(parsed->use_pro, message.use_pro);
    EXPECT_EQ(parsed->device_id, message.device_id);
    EXPECT_EQ(parsed->new_pid, message.new_pid);
  }
  // Pins the exact text: sorted keys, and no new_pid, since this type does not use it.
  EXPECT_EQ(FormatHostChannelLine({HostChannelMessageType::kQualityCommit, 5, true, 42, 0}),
            "{\"device_id\":42,\"pid\":5,\"type\":\"quality_commit\",\"use_pro\":true}\n");
}

// The pid must be a number above zero and the type a known one. Fields that a type needs must be
// there with the right JSON type, so 1 is not accepted for a boolean.
TEST(HostChannelMessages, MalformedLinesAreRefused) {
  for (const char* line : {
           "", "not json", "[1]", "{\"type\":\"close_notice\"}", "{\"type\":\"close_notice\",\"pid\":\"7\"}",
           "{\"type\":\"close_notice\",\"pid\":0}", "{\"type\":\"reboot\",\"pid\":7}",
           "{\"type\":\"quality_commit\",\"pid\":7,\"device_id\":1}",
           "{\"type\":\"quality_commit\",\"pid\":7,\"use_pro\":1,\"device_id\":1}",
           "{\"type\":\"relaunched\",\"pid\":7}",
       }) {
    EXPECT_FALSE(ParseHostChannelLine(line)) << line;
  }
}

// A name that could leave the folder or hold a separator is refused, so a socket path built from
// it stays inside the runtime folder.
TEST(HostChannelEndpoint, NamesArePlainFileNamesInThePrivateRuntimeFolder) {
  for (const char* name : {"velmora-shell-12.sock", "a", "A_b.c-9"}) EXPECT_TRUE(IsValidHostChannelName(name)) << name;
  for (const char* name : {"", ".", "..", "../x", "a/b", "a b", "/tmp/s"}) EXPECT_FALSE(IsValidHostChannelName(name)) << name;
  // 65 characters is too long, even when each character is allowed.
  EXPECT_FALSE(IsValidHostChannelName(std::string(65, 'a')));

  testing::TempFolder runtime;
  ::chmod(runtime.path().c_str(), 0700);
  testing::ScopedEnv env("XDG_RUNTIME_DIR", runtime.path().c_str());
  EXPECT_EQ(HostChannelSocketPath("s.sock"), runtime.path().string() + "/s.sock");
  // The path function applies the name rule itself, so callers cannot skip it.
  EXPECT_FALSE(HostChannelSocketPath("../s.sock"));
  ::chmod(runtime.path().c_str(), 0777);
  EXPECT_FALSE(HostChannelSocketPath("s.sock")) << "a folder others can write to is refused";
}

// A listener in a private runtime folder that keeps what it hears.
class HostChannelTest : public ::testing::Test {
 protected:
  HostChannelTest() : env_("XDG_RUNTIME_DIR", runtime_.path().c_str()) {
    ::chmod(runtime_.path().c_str(), 0700);
  }

  // The callback uses the fixture's members, so the returned listener must be destroyed before the
  // fixture, as a local of the test body is.
  std::unique_ptr<HostChannelListener> Listen(const std::string& name, std::string* error = nullptr) {
    return HostChannelListener::Start(
        name,
        [this](const HostChannelMessage& message, const HostChannelPeer& peer) {
          std::lock_guard lock(mutex_);
          heard_.push_back({message, peer});
          changed_.notify_all();
        },
        error);
  }
  bool WaitForCount(size_t count) {
    std::unique_lock lock(mutex_);
    // The predicate is checked before the first wait, so messages that came earlier are not
    // missed.
    return changed_.wait_for(lock, 20s, [&] { return heard_.size() >= count; });
  }

  // Must stay ahead of env_, which is built from its path. Members are destroyed in reverse order,
  // so the variable is restored before the folder goes.
  testing::TempFolder runtime_;
  testing::ScopedEnv env_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::pair<HostChannelMessage, HostChannelPeer>> heard_;
};

TEST_F(HostChannelTest, HostMessagesReachTheShellInOrderWithTheSendersCredentials) {
  auto listener = Listen("velmora-shell-1.sock");
  ASSERT_TRUE(listener);
  struct stat info {};
  ASSERT_EQ(::stat(listener->path().c_str(), &info), 0);
  EXPECT_TRUE(S_ISSOCK(info.st_mode));
  // Only the owner may connect, whatever the umask of the process.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_TRUE(IsHostChannelListening("velmora-shell-1.sock"));

  const pid_t pid = ::getpid();
  ASSERT_TRUE(SendHostChannelMessage(listener->name(), {HostChannelMessageType::kWindowClosed, pid, false, 0, 0}));
  ASSERT_TRUE(SendHostChannelMessage(listener->name(), {HostChannelMessageType::kQualityCommit, pid, true, 42, 0}));
  ASSERT_TRUE(SendHostChannelMessage(listener->name(), {HostChannelMessageType::kCloseNotice, pid, false, 0, 0}));
  // Whatever the listener's thread is doing, a notice already sent is in hand
  // once DrainPending returns.
  listener->DrainPending();
  {
    // The inner scope lets go of the mutex before WaitForCount locks it; std::mutex cannot be
    // locked twice by one thread.
    std::lock_guard lock(mutex_);
    EXPECT_EQ(heard_.size(), 3u);
  }
  ASSERT_TRUE(WaitForCount(3));
  std::lock_guard lock(mutex_);
  EXPECT_EQ(heard_[0].first.type, HostChannelMessageType::kWindowClosed);
  EXPECT_EQ(heard_[1].first.type, HostChannelMessageType::kQualityCommit);
  EXPECT_EQ(heard_[1].first.device_id, 42);
  EXPECT_EQ(heard_[2].first.type, HostChannelMessageType::kCloseNotice);
  for (const auto& [message, peer] : heard_) {
    EXPECT_EQ(peer.pid, pid);
    // The credentials are handed over beside the message and must name this process, which is both
    // sender and listener here.
    EXPECT_EQ(peer.uid, ::geteuid());
  }
}

// A live listener keeps its name and a second Start fails with an error text. A socket file that
// nobody listens on is no obstacle.
TEST_F(HostChannelTest, OneNameHasOneListenerAndAStaleSocketIsTakenOver) {
  const std::string name = "velmora-shell-2.sock";
  {
    auto first = Listen(name);
    ASSERT_TRUE(first);
    std::string error;
    EXPECT_FALSE(Listen(name, &error));
    EXPECT_FALSE(error.empty());
  }
  // The listener went away with the scope above, so the name is free and sending to it reports
  // failure.
  EXPECT_FALSE(IsHostChannelListening(name));
  EXPECT_FALSE(SendHostChannelMessage(name, {HostChannelMessageType::kCloseNotice, 1, false, 0, 0}));

  // A shell that died leaves its socket file behind.
  const std::string path = runtime_.path().string() + "/" + name;
  const int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, path.c_str());
  // Binding creates the socket file, and closing the descriptor does not remove it, which leaves
  // the same state as a crash.
  ASSERT_EQ(::bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::close(stale);
  auto second = Listen(name);
  ASSERT_TRUE(second);
  EXPECT_TRUE(IsHostChannelListening(name));
}

TEST_F(HostChannelTest, APartialOrOversizedLineIsDroppedAndTheListenerGoesOn) {
  auto listener = Listen("velmora-shell-3.sock");
  ASSERT_TRUE(listener);
  // Writes raw bytes and closes the connection, going around the sender's formatting to produce
  // input it would not send.
  const auto raw_send = [&](const std::string& bytes) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, listener->path().c_str());
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    ::close(fd);
  };
  raw_send("{\"type\":\"close_notice\",\"pid\":5}");  // no line end
  raw_send(std::string(10000, 'x'));
  // Well-formed but over the bound, its line end in the read that crosses it.
  raw_send("{\"type\":\"close_notice\",\"pid\":7" + std::string(4200, ' ') + "}\n");
  // Two lines on one connection: the bad first line is skipped and the second is still read. It is
  // the only message here that may be heard.
  raw_send("garbage\n{\"type\":\"window_closed\",\"pid\":6}\n");
  ASSERT_TRUE(WaitForCount(1));
  // Gives a wrongly accepted message time to arrive before the exact count is checked.
  std::this_thread::sleep_for(50ms);
  std::lock_guard lock(mutex_);
  ASSERT_EQ(heard_.size(), 1u);
  // The pid inside the message is 6, not this process's, so the listener does not demand that it
  // match the sender.
  EXPECT_EQ(heard_[0].first.pid, 6);
}

TEST_F(HostChannelTest, APeerOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  ::chmod(runtime_.path().c_str(), 0711);
  // With mode 0711 the other user can pass through the folder to the socket but cannot write to
  // it; a folder that others can write to would be refused.
  auto listener = Listen("velmora-shell-4.sock");
  ASSERT_TRUE(listener);
  ::chmod(listener->path().c_str(), 0666);  // let the stranger reach the credential check
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The exit codes tell the failed step apart: 2 for the change of user, 3 for the connection.
    // _exit skips destructors and exit handlers, so the child does not clean up the temporary
    // folder that the parent still uses.
    if (::setuid(65534) != 0) ::_exit(2);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, listener->path().c_str());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) ::_exit(3);
    const char line[] = "{\"type\":\"close_notice\",\"pid\":5}\n";
    ::send(fd, line, sizeof line - 1, MSG_NOSIGNAL);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // Zero proves that the child got as far as connecting, so the refusal below is due to its
  // credentials and not to file permissions.
  ASSERT_EQ(WEXITSTATUS(status), 0);
  // The child can be gone before the listener's thread has counted the refusal, hence the bounded
  // polling.
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (listener->RefusedPeers() == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(listener->RefusedPeers(), 1);
  std::lock_guard lock(mutex_);
  EXPECT_TRUE(heard_.empty());
}

}  // namespace
}  // namespace velmora::app
