// The body of a thumbnail session's run thread: book, connect, create and
// start the media session under the start gate, send the offer, relay
// candidates and answers, and hand the close to a short-lived task.
#include <chrono>
#include <exception>
#include <future>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/text_conversion.h"
#include "app/rtc_support/bounded_call.h"
#include "app/rtc_support/ice_servers.h"
#include "app/rtc_support/loopback_url.h"
#include "app/rtc_support/platform_lines.h"
#include "app/thumbnails/thumbnail_media_link.h"
#include "app/thumbnails/thumbnail_run_support.h"
#include "app/thumbnails/thumbnail_session.h"
#include "app/thumbnails/thumbnail_session_cleanup.h"
#include "signaling/session_bootstrap.h"
#include "signaling/signaling_connection.h"
#include "vykrtc/signaling_messages.h"

namespace velmora::app {
namespace {

using Clock = std::chrono::steady_clock;

velmora::ProbeConfig BootstrapRecord(const ShellThumbnailSessionConfig& config) {
  velmora::ProbeConfig probe;
  probe.api_base_url = config.api_base_url;
  probe.user_token = config.user_token;
  probe.client_id.clear();
  probe.platform = "app";
  probe.device_id = config.device_id;
  probe.display_code.clear();
  probe.ttl_seconds = 900;
  probe.watch = true;
  probe.control = false;
  probe.transport_mode = config.transport_mode.empty() ? "direct" : config.transport_mode;
  probe.use_pro_token = config.use_pro_token;
  probe.h265_backend_override.clear();
  return probe;
}

velmora::BootstrapOptions ThumbnailBootstrapOptions() {
  velmora::BootstrapOptions options;
  options.path = "/sessions/h265";
  options.prefer_embed_url = true;
  options.panel_sub = true;
  options.token_mode = 1;
  return options;
}

std::wstring RuntimeLine(const vykrtc::RuntimeDiagnostics& d) {
  return L"[thumb] runtime backend=" + Utf8ToWide(d.status_text) + L" video_factory=" +
         Utf8ToWide(d.video_factory_name) + L" platform_h265_available=" + Flag01(d.platform_h265_available) +
         L" platform_backend=" + Utf8ToWide(d.platform_h265_backend) + L" backend_override=" +
         L" platform_diag=" + Utf8ToWide(d.platform_h265_diagnostics);
}

// Calls on_run_end however the run leaves, as the very last thing it does.
class RunEndAction {
 public:
  RunEndAction(const ShellThumbnailSessionCallbacks& callbacks, const bool& has_offer,
               const std::atomic<bool>& saw_first_frame, const std::atomic<bool>& stop)
      : callbacks_(callbacks), has_offer_(has_offer), saw_first_frame_(saw_first_frame), stop_(stop) {}
  ~RunEndAction() {
    if (!callbacks_.on_run_end) return;
    try {
      callbacks_.on_run_end(has_offer_, saw_first_frame_.load(), stop_.load());
    } catch (...) {
      // A callback that throws must not take the process down with it.
    }
  }
  RunEndAction(const RunEndAction&) = delete;
  RunEndAction& operator=(const RunEndAction&) = delete;

 private:
  const ShellThumbnailSessionCallbacks& callbacks_;
  const bool& has_offer_;
  const std::atomic<bool>& saw_first_frame_;
  const std::atomic<bool>& stop_;
};

}  // namespace

void ShellThumbnailSession::Run(ShellThumbnailSessionConfig config, ShellThumbnailSessionCallbacks callbacks) {
  const ThumbnailRunLog log(callbacks.on_log, config.device_id);
  bool has_offer = false;
  const auto saw_first_frame = std::make_shared<std::atomic<bool>>(false);
  const RunEndAction run_end(callbacks, has_offer, *saw_first_frame, flags_->stop_requested);

  bool reached_cleanup = false;
  try {
    reached_cleanup = RunBody(std::move(config), callbacks, log, saw_first_frame, &has_offer);
  } catch (const std::exception& error) {
    awaiting_deferred_close_.store(false);
    log.Event(L"session_failed", L" error=" + Utf8ToWide(error.what()));
    ClearPublished();
    reached_cleanup = true;
  } catch (...) {
    awaiting_deferred_close_.store(false);
    log.Event(L"session_unknown_failed");
    ClearPublished();
    reached_cleanup = true;
  }
  if (reached_cleanup) log.Event(L"run_end", L" stop_requested=" + Flag01(flags_->stop_requested.load()));
  awaiting_deferred_close_.store(false);
  running_.store(false);
}

bool ShellThumbnailSession::RunBody(ShellThumbnailSessionConfig config, const ShellThumbnailSessionCallbacks& callbacks,
                                    const ThumbnailRunLog& log,
                                    const std::shared_ptr<std::atomic<bool>>& saw_first_frame, bool* has_offer) {
  const std::atomic<bool>& stop = flags_->stop_requested;
  const velmora::ProbeConfig probe = BootstrapRecord(config);
  log.Event(L"bootstrap_begin", L" transport=" + Utf8ToWide(probe.transport_mode));
  // The booking and the connect block for as long as the network lets them;
  // a stop must not wait for them.
  auto booked = CallWithBound<velmora::EdgeSessionInfo>(
      [probe] { return velmora::BootstrapEdgeSession(probe, ThumbnailBootstrapOptions()); },
      std::chrono::milliseconds(0), &stop);
  if (booked.end != BoundedCallEnd::kDone || stop.load()) return false;
  const velmora::EdgeSessionInfo edge = std::move(*booked.value);
  log.Event(L"bootstrap_ok", L" edge=" + Utf8ToWide(edge.edge_base_url) + L" token_kind=" +
                                 Utf8ToWide(edge.token_kind) + L" token_candidates=" +
                                 Utf8ToWide(edge.token_candidates) + L" h265_specific=" +
                                 Flag01(edge.h265_specific) + L" session_has_token_h265=" +
                                 Flag01(edge.session_has_token_h265) + L" session_has_token_pro_h265=" +
                                 Flag01(edge.session_has_token_pro_h265) + L" session_json_keys=" +
                                 Utf8ToWide(SessionJsonKeys(edge.session_json)));

  log.Event(L"signaling_connect_begin");
  auto connected = CallWithBound<std::unique_ptr<velmora::SignalingConnection>>(
      [url = edge.websocket_url, token = edge.token] { return velmora::CreateSignalingConnection(url, token); },
      std::chrono::milliseconds(0), &stop);
  if (connected.end != BoundedCallEnd::kDone) return false;
  std::shared_ptr<velmora::SignalingConnection> signaling = std::move(*connected.value);
  if (!signaling) {
    log.Event(L"signaling_connect_failed");
    return false;
  }
  log.Event(L"signaling_connect_ok");
  PublishSignaling(signaling);
  signaling->SendText(kThumbnailClientDebugText);
  std::vector<vykrtc::IceServer> ice_servers = ParseIceServers(edge.ice_json);

  vykrtc::RuntimeConfig runtime_config;
  runtime_config.force_relay = edge.transport_mode == "turn";
  runtime_config.d3d12_direct_output = false;
  runtime_config.profile = "interactive";
  runtime_config.loopback_only = IsLoopbackUrl(edge.edge_base_url);
  std::shared_ptr<vykrtc::Runtime> shared_runtime = std::move(config.shared_runtime);
  std::unique_ptr<vykrtc::Runtime> private_runtime;
  if (shared_runtime) {
    log.Event(L"runtime_shared_reuse");
  } else {
    log.Event(L"runtime_create_begin");
    try {
      private_runtime = vykrtc::CreateRuntime(runtime_config);
    } catch (const std::exception& error) {
      log.Event(L"runtime_create_exception", L" error=" + Utf8ToWide(error.what()));
    } catch (...) {
      log.Event(L"runtime_create_unknown_exception");
    }
    if (!private_runtime) {
      log.Event(L"runtime_create_failed");
      PublishSignaling(nullptr);
      return false;
    }
  }
  vykrtc::Runtime& runtime = shared_runtime ? *shared_runtime : *private_runtime;
  const vykrtc::RuntimeDiagnostics diagnostics = runtime.GetDiagnostics();
  log.Line(RuntimeLine(diagnostics));
  log.Line(FormatPlatformReportLine(L"[thumb] platform", diagnostics));
  log.Line(FormatPlatformHevcLine(L"[thumb] platform_hevc", diagnostics));

  vykrtc::SessionConfig session_config;
  session_config.ice_servers = std::move(ice_servers);
  session_config.watch = true;
  session_config.control = false;
  session_config.no_video = false;
  session_config.preferred_video_codec = "H265";
  auto observer = std::make_shared<ThumbnailSessionObserver>(log.sink(), log.device_id());
  auto sink = std::make_shared<ThumbnailVideoSink>(callbacks, flags_, saw_first_frame);

  const auto gate_start = Clock::now();
  log.Event(L"session_start_gate_wait_begin");
  std::shared_ptr<ThumbnailMediaLink> media;
  {
    std::lock_guard gate(ThumbnailSessionStartGate());
    log.Event(L"session_start_gate_enter");
    std::unique_ptr<vykrtc::Session> created = runtime.CreateSession(session_config, observer.get());
    if (!created) {
      // The signaling connection stays with the session object until its
      // next Stop closes it.
      log.Event(L"session_create_failed");
      return false;
    }
    media = std::make_shared<ThumbnailMediaLink>();
    media->observer = observer;
    media->sink = sink;
    media->session = std::move(created);
    PublishMedia(media);
    media->session->SetVideoSink(sink.get());
    media->session->Start();
  }
  log.Event(L"session_start_gate_wait_end", L" elapsed_ms=" + ElapsedMsSince(gate_start));

  log.Event(L"offer_wait_begin");
  const auto offer_start = Clock::now();
  WaitForLocalOffer(*observer, stop);
  const ThumbnailObserverSnapshot offer = observer->Snapshot();
  log.Event(L"offer_wait_end", L" has_offer=" + Flag01(offer.local_description.has_value()) +
                                   L" offer_has_h265=" + Flag01(OfferHasH265(offer)) + L" stop_requested=" +
                                   Flag01(stop.load()) + L" elapsed_ms=" + ElapsedMsSince(offer_start) +
                                   L" last_error=" + Utf8ToWide(offer.first_error));
  *has_offer = offer.local_description.has_value();
  // The callback gives this start's place to the next card's start: by then
  // the edge must be able to tell that this one is over, by its offer on
  // the wire or, without one, by its closed socket (the edge would
  // otherwise see one start more than the budget allows).
  const auto report_offer = [&callbacks, has_offer] {
    if (callbacks.on_offer_ready) callbacks.on_offer_ready(*has_offer);
  };
  if (!*has_offer) {
    // A stopped run's place is no longer counted; its socket closes with
    // the rest of the run, in the order a shutdown asks for.
    if (!stop.load()) signaling->Close();
    report_offer();
    log.Event(L"local_offer_timeout",
              L" elapsed_ms=" + ElapsedMsSince(offer_start) + L" last_error=" + Utf8ToWide(offer.first_error));
  } else {
    try {
      signaling->SendText(vykrtc::BuildOfferMessage(*offer.local_description).dump());
    } catch (...) {
      report_offer();
      throw;
    }
    report_offer();
    log.Event(L"receive_loop_begin");
    ReceiveLoop(*media, *signaling, log, config, *saw_first_frame);
  }

  observer.reset();
  sink.reset();
  HandOverClose(std::move(media), std::move(signaling), std::move(private_runtime), std::move(shared_runtime),
                log);
  return true;
}

void ShellThumbnailSession::ReceiveLoop(ThumbnailMediaLink& media, velmora::SignalingConnection& signaling,
                                        const ThumbnailRunLog& log, const ShellThumbnailSessionConfig& config,
                                        const std::atomic<bool>& saw_first_frame) {
  std::size_t sent_candidates = 0;
  std::size_t remote_candidates = 0;
  bool answered = false;
  const auto offer_sent = Clock::now();
  const auto end = [&](const wchar_t* reason) {
    log.Event(L"receive_loop_end", std::wstring(L" reason=") + reason + L" answered=" + Flag01(answered) +
                                       L" saw_first_frame=" + Flag01(saw_first_frame.load()) + L" elapsed_ms=" +
                                       ElapsedMsSince(offer_sent));
  };
  for (;;) {
    if (flags_->stop_requested.load()) return end(L"stop");
    // An edge that never answers, or a stream that never shows a picture,
    // would otherwise hold the card dark for good.
    const auto waited = Clock::now() - offer_sent;
    if (!answered && waited >= config.answer_deadline) return end(L"answer_timeout");
    if (!saw_first_frame.load() && waited >= config.first_frame_deadline) return end(L"first_frame_timeout");
    const ThumbnailObserverSnapshot snapshot = media.observer->Snapshot();
    try {
      for (; sent_candidates < snapshot.local_candidates.size(); ++sent_candidates) {
        signaling.SendText(vykrtc::BuildCandidateMessage(snapshot.local_candidates[sent_candidates]).dump());
      }
    } catch (const std::exception& error) {
      // The connection may have closed since the last receive (the edge hung
      // up, a stop closed it): the receive below tells how, as it does when it
      // is the first to notice, so the run ends the same way either way.
      log.Event(L"candidate_send_failed", L" error=" + Utf8ToWide(error.what()));
    }

    std::optional<std::string> text;
    try {
      text = signaling.ReceiveText();
    } catch (const std::exception& error) {
      if (IsSignalingTimeout(error)) continue;
      log.Event(L"signaling_receive_failed", L" error=" + Utf8ToWide(error.what()));
      return end(L"receive_failed");
    }
    if (!text) return end(flags_->stop_requested.load() ? L"stop" : L"edge_closed");

    const nlohmann::json message = nlohmann::json::parse(*text, nullptr, false);
    if (!message.is_object()) continue;
    const auto type_member = message.find("type");
    const std::string type =
        type_member != message.end() && type_member->is_string() ? type_member->get<std::string>() : std::string();
    try {
      if (type == "answer") {
        if (const auto answer = vykrtc::ParseAnswerMessage(message)) {
          media.session->SetRemoteDescription(*answer);
          answered = true;
          log.Event(L"answer_applied");
        }
      } else if (type == "candidate") {
        if (const auto candidate = vykrtc::ParseCandidateMessage(message)) {
          media.session->AddRemoteIceCandidate(*candidate);
          if (++remote_candidates == 1) log.Event(L"remote_candidate_first");
        }
      } else if (type == "error") {
        const auto detail = message.find("error");
        log.Event(L"edge_error", L" detail=" + (detail != message.end() && detail->is_string()
                                                    ? Utf8ToWide(detail->get<std::string>())
                                                    : std::wstring()));
      }
    } catch (const nlohmann::json::exception&) {
      // A member of the wrong type: the parsers reject the message, which is
      // ignored like any other they cannot read.
    }
  }
}

void ShellThumbnailSession::HandOverClose(std::shared_ptr<ThumbnailMediaLink> media,
                                          std::shared_ptr<velmora::SignalingConnection> signaling,
                                          std::unique_ptr<vykrtc::Runtime> private_runtime,
                                          std::shared_ptr<vykrtc::Runtime> shared_runtime,
                                          const ThumbnailRunLog& log) {
  log.Event(L"cleanup_begin", L" stop_requested=" + Flag01(flags_->stop_requested.load()));
  log.Event(L"cleanup_detach_video_sink_begin");
  media->session->SetVideoSink(nullptr);
  log.Event(L"cleanup_detach_video_sink_end");
  if (defer_session_close_.load()) ParkForDeferredClose(log);

  auto promise = std::make_shared<std::promise<void>>();
  const std::shared_future<void> closed = promise->get_future().share();
  {
    std::lock_guard lock(close_mutex_);
    close_future_ = closed;
  }
  ThumbnailCleanupTask task;
  task.media = std::move(media);
  task.signaling = std::move(signaling);
  task.private_runtime = std::move(private_runtime);
  task.shared_runtime = std::move(shared_runtime);
  task.log = log.sink();
  task.device_id = log.device_id();
  task.promise = std::move(promise);
  std::thread cleanup([task = std::move(task)]() mutable { RunSessionCleanup(std::move(task)); });

  ClearPublished();
  log.Event(L"cleanup_handles_cleared");
  if (closed.wait_until(Clock::now() + kThumbnailCloseWait) == std::future_status::ready) {
    cleanup.join();
    std::lock_guard lock(close_mutex_);
    close_future_ = {};
  } else {
    log.Event(L"cleanup_close_offloaded", L" timeout_ms=" + std::to_wstring(kThumbnailCloseWait.count()));
    cleanup.detach();
  }
}

void ShellThumbnailSession::ParkForDeferredClose(const ThumbnailRunLog& log) {
  awaiting_deferred_close_.store(true);
  log.Event(L"cleanup_defer_session_close_ready");
  log.Event(L"cleanup_defer_session_close_wait_begin");
  const auto start = Clock::now();
  {
    std::unique_lock lock(state_mutex_);
    state_changed_.wait(lock, [this] { return close_permitted_; });
  }
  awaiting_deferred_close_.store(false);
  log.Event(L"cleanup_defer_session_close_wait_end", L" elapsed_ms=" + ElapsedMsSince(start));
}

}  // namespace velmora::app
