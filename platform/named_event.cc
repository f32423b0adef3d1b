#include "platform/named_event.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <thread>

#include "platform/unique_fd.h"

namespace velmora::platform {

// The layout every process of the user maps. `magic` is stored last by the
// creator, so an opener never uses a half-made lock.
struct NamedEvent::Shared {
  std::atomic<std::uint32_t> magic;
  pthread_mutex_t mutex;
  pthread_cond_t changed;
  std::uint32_t signalled;
};

namespace {

constexpr std::uint32_t kMagic = 0x56455631;  // "VEV1"
constexpr size_t kMaxNameBytes = 200;
// An opener that races the creator waits this long for the lock to be made.
constexpr auto kInitWait = std::chrono::seconds(2);

void SetError(std::string* error, std::string text) {
  if (error != nullptr) *error = std::move(text);
}

std::string ErrnoText(const char* call) { return std::string(call) + ": " + std::strerror(errno); }

// The object's name: the user's id keeps users apart, and every byte outside
// a plain set is escaped, so that names such as "Local\Velmora..." stay
// readable and no name can reach another folder.
bool SharedMemoryName(std::string_view name, std::string* out) {
  if (name.empty() || name.size() > kMaxNameBytes) return false;
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded = "/velmora-event-" + std::to_string(::geteuid()) + "-";
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
        byte == '_' || byte == '-' || byte == '.') {
      encoded += c;
    } else {
      encoded += '%';
      encoded += kHex[byte >> 4];
      encoded += kHex[byte & 0xF];
    }
  }
  *out = std::move(encoded);
  return true;
}

// Locks the robust mutex; a holder that died leaves the flag as it was,
// which is always a consistent state here.
bool LockShared(NamedEvent::Shared* shared) {
  const int result = ::pthread_mutex_lock(&shared->mutex);
  if (result == EOWNERDEAD) return ::pthread_mutex_consistent(&shared->mutex) == 0;
  return result == 0;
}

bool InitShared(NamedEvent::Shared* shared) {
  pthread_mutexattr_t mutex_attr;
  pthread_condattr_t cond_attr;
  if (::pthread_mutexattr_init(&mutex_attr) != 0) return false;
  bool ok = ::pthread_mutexattr_setpshared(&mutex_attr, PTHREAD_PROCESS_SHARED) == 0 &&
            ::pthread_mutexattr_setrobust(&mutex_attr, PTHREAD_MUTEX_ROBUST) == 0 &&
            ::pthread_mutex_init(&shared->mutex, &mutex_attr) == 0;
  ::pthread_mutexattr_destroy(&mutex_attr);
  if (!ok || ::pthread_condattr_init(&cond_attr) != 0) return false;
  ok = ::pthread_condattr_setpshared(&cond_attr, PTHREAD_PROCESS_SHARED) == 0 &&
       ::pthread_condattr_setclock(&cond_attr, CLOCK_MONOTONIC) == 0 &&
       ::pthread_cond_init(&shared->changed, &cond_attr) == 0;
  ::pthread_condattr_destroy(&cond_attr);
  if (!ok) return false;
  shared->signalled = 0;
  shared->magic.store(kMagic, std::memory_order_release);
  return true;
}

NamedEvent::Shared* MapShared(int fd) {
  void* memory = ::mmap(nullptr, sizeof(NamedEvent::Shared), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  return memory == MAP_FAILED ? nullptr : static_cast<NamedEvent::Shared*>(memory);
}

// Maps an object made by someone else once it is private to this user, has
// its size and carries the creator's mark.
NamedEvent::Shared* MapExisting(int fd, std::string* error) {
  const auto deadline = std::chrono::steady_clock::now() + kInitWait;
  for (;;) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
      SetError(error, ErrnoText("fstat"));
      return nullptr;
    }
    if (info.st_uid != ::geteuid() || (info.st_mode & 077) != 0) {
      SetError(error, "event is not private to this user");
      return nullptr;
    }
    if (static_cast<size_t>(info.st_size) >= sizeof(NamedEvent::Shared)) {
      NamedEvent::Shared* shared = MapShared(fd);
      if (shared == nullptr) {
        SetError(error, ErrnoText("mmap"));
        return nullptr;
      }
      while (shared->magic.load(std::memory_order_acquire) != kMagic) {
        if (std::chrono::steady_clock::now() > deadline) {
          ::munmap(shared, sizeof(NamedEvent::Shared));
          SetError(error, "event was never initialised");
          return nullptr;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      return shared;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      SetError(error, "event was never initialised");
      return nullptr;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace

NamedEvent::NamedEvent(std::string name, Shared* shared) : name_(std::move(name)), shared_(shared) {}

NamedEvent::~NamedEvent() { ::munmap(shared_, sizeof(Shared)); }

std::unique_ptr<NamedEvent> NamedEvent::Create(std::string_view name, std::string* error) {
  std::string object;
  if (!SharedMemoryName(name, &object)) {
    SetError(error, kInvalidEventNameError);
    return nullptr;
  }
  UniqueFd fd(::shm_open(object.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd) {
    if (errno == EEXIST) return Open(name, error);
    SetError(error, ErrnoText("shm_open"));
    return nullptr;
  }
  // The mode is set again in case the umask took bits away from the owner.
  Shared* shared = nullptr;
  if (::fchmod(fd.get(), 0600) == 0 && ::ftruncate(fd.get(), sizeof(Shared)) == 0) shared = MapShared(fd.get());
  if (shared == nullptr || !InitShared(shared)) {
    SetError(error, ErrnoText("create event"));
    if (shared != nullptr) ::munmap(shared, sizeof(Shared));
    ::shm_unlink(object.c_str());
    return nullptr;
  }
  return std::unique_ptr<NamedEvent>(new NamedEvent(std::string(name), shared));
}

std::unique_ptr<NamedEvent> NamedEvent::Open(std::string_view name, std::string* error) {
  std::string object;
  if (!SharedMemoryName(name, &object)) {
    SetError(error, kInvalidEventNameError);
    return nullptr;
  }
  UniqueFd fd(::shm_open(object.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW, 0));
  if (!fd) {
    SetError(error, ErrnoText("shm_open"));
    return nullptr;
  }
  Shared* shared = MapExisting(fd.get(), error);
  if (shared == nullptr) return nullptr;
  return std::unique_ptr<NamedEvent>(new NamedEvent(std::string(name), shared));
}

bool NamedEvent::Remove(std::string_view name) {
  std::string object;
  return SharedMemoryName(name, &object) && ::shm_unlink(object.c_str()) == 0;
}

bool NamedEvent::Set() {
  if (!LockShared(shared_)) return false;
  shared_->signalled = 1;
  ::pthread_cond_broadcast(&shared_->changed);
  ::pthread_mutex_unlock(&shared_->mutex);
  return true;
}

bool NamedEvent::Reset() {
  if (!LockShared(shared_)) return false;
  shared_->signalled = 0;
  ::pthread_mutex_unlock(&shared_->mutex);
  return true;
}

bool NamedEvent::IsSet() const {
  if (!LockShared(shared_)) return false;
  const bool set = shared_->signalled != 0;
  ::pthread_mutex_unlock(&shared_->mutex);
  return set;
}

NamedEventWait NamedEvent::Wait(std::chrono::milliseconds timeout) {
  timespec deadline{};
  ::clock_gettime(CLOCK_MONOTONIC, &deadline);
  const auto millis = std::max<std::int64_t>(timeout.count(), 0);
  deadline.tv_sec += static_cast<time_t>(millis / 1000);
  deadline.tv_nsec += static_cast<long>((millis % 1000) * 1000000);
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
  if (!LockShared(shared_)) return NamedEventWait::kFailed;
  NamedEventWait result = NamedEventWait::kFailed;
  for (;;) {
    if (shared_->signalled != 0) {
      result = NamedEventWait::kSignalled;
      break;
    }
    if (interrupted_.load()) {
      result = NamedEventWait::kInterrupted;
      break;
    }
    const int waited = ::pthread_cond_timedwait(&shared_->changed, &shared_->mutex, &deadline);
    if (waited == EOWNERDEAD) {
      ::pthread_mutex_consistent(&shared_->mutex);
    } else if (waited == ETIMEDOUT) {
      result = shared_->signalled != 0 ? NamedEventWait::kSignalled : NamedEventWait::kTimedOut;
      break;
    } else if (waited != 0) {
      break;
    }
  }
  ::pthread_mutex_unlock(&shared_->mutex);
  return result;
}

void NamedEvent::Interrupt() {
  interrupted_.store(true);
  // Wakes every waiter of the event; the others find their own condition
  // unchanged and wait on.
  if (!LockShared(shared_)) return;
  ::pthread_cond_broadcast(&shared_->changed);
  ::pthread_mutex_unlock(&shared_->mutex);
}

}  // namespace velmora::platform
