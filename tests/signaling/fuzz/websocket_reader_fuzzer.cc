// libFuzzer target: the upgrade-reply parser, and the connection's reader
// fed the same bytes in pieces through an in-memory transport.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "signaling/websocket_upgrade.h"
#include "signaling/win7_signaling_connection.h"

namespace {

// Hands out the input in pieces of one size, then reports the peer gone.
class ScriptedTransport final : public velmora::Transport {
 public:
  ScriptedTransport(std::string input, std::size_t piece) : input_(std::move(input)), piece_(piece) {}
  void WriteAll(std::string_view) override {}
  std::string ReadSome() override {
    if (offset_ >= input_.size()) {
      peer_closed_ = true;
      return {};
    }
    std::string out = input_.substr(offset_, piece_);
    offset_ += out.size();
    return out;
  }
  bool WaitReadable(std::chrono::milliseconds, int) override { return true; }
  bool PeerClosed() const override { return peer_closed_; }
  void Close() override {}

 private:
  std::string input_;
  std::size_t piece_;
  std::size_t offset_ = 0;
  bool peer_closed_ = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);

  const velmora::UpgradeReply reply = velmora::ParseUpgradeReply(bytes);
  if (reply.status == velmora::UpgradeReply::Status::kAccepted && reply.after_headers.size() >= bytes.size()) {
    std::abort();
  }

  if (size == 0) {
    return 0;
  }
  velmora::SignalingConnectOptions options;
  options.max_message_bytes = 1 << 16;
  options.max_queued_bytes = 1 << 12;
  const std::size_t piece = 1 + data[0] % 64;
  auto connection = velmora::MakeWin7SignalingConnection(
      std::make_unique<ScriptedTransport>(bytes.substr(1), piece), "", "", options);
  std::size_t total = 0;
  for (int polls = 0; polls < 100000; ++polls) {
    try {
      const auto message = connection->ReceiveText();
      if (!message) {
        break;
      }
      total += message->size();
    } catch (const std::runtime_error&) {
      // A reader failure is reported once; the next call gives no value.
    }
  }
  if (total > size) {
    std::abort();
  }
  connection->Close();
  return 0;
}
