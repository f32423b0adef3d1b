#pragma once
// Two peer connections of the packaged WebRTC library in one process,
// joined over 127.0.0.1 by one ordered, reliable data channel, with the far
// side echoing every text. The physical floor of a control-message round
// trip on this machine.

#include <chrono>
#include <memory>
#include <string>

namespace velmora::bench {

class LoopbackDataChannelPair {
 public:
  // Connects both sides and waits (bounded) for the channel to open; throws
  // std::runtime_error when it does not.
  static std::unique_ptr<LoopbackDataChannelPair> Connect(std::chrono::milliseconds limit);
  ~LoopbackDataChannelPair();

  // Sends one text and waits for its echo; the round trip, or a negative
  // duration when no echo came within `limit`.
  std::chrono::nanoseconds RoundTrip(const std::string& text, std::chrono::milliseconds limit);

  // Closes the near side's open peer connection and returns how long the
  // close took: the floor of ending a session on this machine.
  std::chrono::nanoseconds CloseNear();

  class State;

 private:
  LoopbackDataChannelPair() = default;
  std::unique_ptr<State> state_;
};

}  // namespace velmora::bench
