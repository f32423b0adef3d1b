/*
 * Feeds SessionObserverImpl the reports that a WebRTC session makes and checks what it keeps and
 * forwards. Control texts are counted, and clipboard ones also go to the callback. Connection
 * state, the local description, the first error and the ICE candidates are kept until a snapshot
 * or a take reads them. All calls come from the test's own thread.
 */
#include "app/controller_session/session_observer_impl.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmora::app {
namespace {

vykrtc::IceCandidate Candidate(const std::string& text) {
  vykrtc::IceCandidate candidate;
  candidate.sdp_mid = "0";
  candidate.candidate = text;
  return candidate;
}

// Only a "type" that is the string "clipboard" is forwarded: a number, an array holding that word
// and text that is not JSON are just counted. "ok" plays no part, so the message with false goes
// through too, which makes two forwarded out of six.
TEST(SessionObserverTest, ControlTextsAreCountedAndOnlyClipboardIsForwarded) {
  std::vector<std::string> forwarded;
  SessionObserverImpl observer([&forwarded](std::string text) { forwarded.push_back(std::move(text)); });
  const std::string clipboard = "{\"type\":\"clipboard\",\"ok\":true,\"text\":\"\xE4\xBA\x91 \\u00e9\"}";
  observer.OnControlMessage(R"({"type":"pong"})");
  observer.OnControlMessage("not json at all");
  observer.OnControlMessage(clipboard);
  observer.OnControlMessage(R"({"type":42})");
  observer.OnControlMessage(R"({"type":["clipboard"],"text":"x"})");
  observer.OnControlMessage(R"({"ok":false,"type":"clipboard"})");
  const SessionObserverSnapshot snapshot = observer.TakeSnapshot();
  EXPECT_EQ(snapshot.control_messages, 6);
  EXPECT_TRUE(snapshot.pong_received);
  ASSERT_EQ(forwarded.size(), 2u);
  EXPECT_EQ(forwarded[0], clipboard);  // byte for byte, escapes untouched
  EXPECT_EQ(forwarded[1], R"({"ok":false,"type":"clipboard"})");
}

// An empty callback must not be called, since calling an empty std::function throws.
TEST(SessionObserverTest, ClipboardWithoutCallbackIsOnlyCounted) {
  SessionObserverImpl observer({});
  observer.OnControlMessage(R"({"type":"clipboard","ok":true,"text":"a"})");
  EXPECT_EQ(observer.TakeSnapshot().control_messages, 1);
  EXPECT_FALSE(observer.TakeSnapshot().pong_received);
}

TEST(SessionObserverTest, CallbackRunsOutsideTheObserverLock) {
  // The callback needs the observer before it is constructed, so it goes through this pointer,
  // which is set before the first message.
  SessionObserverImpl* self = nullptr;
  int snapshots_taken = 0;
  SessionObserverImpl observer([&](std::string) {
    // Would deadlock if the observer still held its mutex.
    snapshots_taken += self->TakeSnapshot().control_messages;
  });
  self = &observer;
  observer.OnControlMessage(R"({"type":"clipboard","ok":true,"text":"a"})");
  // The snapshot taken inside the callback already shows 1, so a message is counted before it is
  // forwarded.
  EXPECT_EQ(snapshots_taken, 1);
}

// The empty report does not take the slot, and the later error does not replace the first, which
// is usually closest to the cause.
TEST(SessionObserverTest, FirstNonEmptyErrorWins) {
  SessionObserverImpl observer({});
  observer.OnError("");
  observer.OnError("remote answer failed: bad sdp");
  observer.OnError("control channel send failed: data channel send returned false.");
  EXPECT_EQ(observer.TakeSnapshot().error, "remote answer failed: bad sdp");
}

// Both flags follow the latest report, so they must go back to false and not stay set once they
// were true.
TEST(SessionObserverTest, StateFollowsReports) {
  SessionObserverImpl observer({});
  observer.OnConnectionStateChanged(true);
  observer.OnControlChannelStateChanged(true);
  vykrtc::SessionDescription offer{"offer", "v=0\r\n"};
  observer.OnLocalDescription(offer);
  SessionObserverSnapshot snapshot = observer.TakeSnapshot();
  EXPECT_TRUE(snapshot.transport_connected);
  EXPECT_TRUE(snapshot.control_open);
  ASSERT_TRUE(snapshot.local_description.has_value());
  EXPECT_EQ(snapshot.local_description->sdp, "v=0\r\n");
  observer.OnConnectionStateChanged(false);
  observer.OnControlChannelStateChanged(false);
  snapshot = observer.TakeSnapshot();
  EXPECT_FALSE(snapshot.transport_connected);
  EXPECT_FALSE(snapshot.control_open);
}

// Taking the candidates empties the unsent list, so none is signalled twice, while later ones can
// still be fetched.
TEST(SessionObserverTest, CandidatesAreTakenOnceInGatheringOrder) {
  SessionObserverImpl observer({});
  observer.OnLocalIceCandidate(Candidate("candidate:1"));
  observer.OnLocalIceCandidate(Candidate("candidate:2"));
  auto first = observer.TakeUnsentCandidates();
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0].candidate, "candidate:1");
  EXPECT_EQ(first[1].candidate, "candidate:2");
  EXPECT_TRUE(observer.TakeUnsentCandidates().empty());
  observer.OnLocalIceCandidate(Candidate("candidate:3"));  // gathered after the offer went out
  auto late = observer.TakeUnsentCandidates();
  ASSERT_EQ(late.size(), 1u);
  EXPECT_EQ(late[0].candidate, "candidate:3");
  // The snapshot keeps all three candidates, whether taken or not.
  EXPECT_EQ(observer.TakeSnapshot().local_candidates.size(), 3u);
}

}  // namespace
}  // namespace velmora::app
