// Evidence that the server took the requests: probes sent after their
// heads that the server answers in turn (docs/reconnects.md#kept-calls).
#include <nghttp2/nghttp2.h>

#include "revizer/client/http2/http2_connection.h"

namespace revizer::client {
namespace {

// An evidence PING's opaque data: a tag the liveness PINGs (all zeros)
// never carry, then its number in seven bytes.
constexpr std::uint8_t kEvidenceTag = 'E';

}  // namespace

bool Http2Connection::send_evidence_probe() {
  const std::int32_t answered_through = acknowledged_.empty() ? 0 : acknowledged_.back().through;
  if (!usable() || last_head_out_ <= answered_through) return false;
  const auto now = Clock::now();
  if (!ping_probe_ && pings_since_server_data_ < kEvidencePings) {
    std::uint8_t opaque[8] = {kEvidenceTag};
    const std::uint64_t number = ++evidence_pings_sent_;
    for (int i = 1; i < 8; ++i) opaque[i] = static_cast<std::uint8_t>(number >> (8 * (i - 1)));
    if (nghttp2_submit_ping(session_, NGHTTP2_FLAG_NONE, opaque) != 0) return false;
    ++pings_.sent;
    ++pings_since_server_data_;
    ping_probe_ = EvidenceProbe{number, last_head_out_, now};
  } else if (!settings_probe_) {
    if (nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, nullptr, 0) != 0) return false;
    settings_probe_ = EvidenceProbe{++settings_sent_, last_head_out_, now};
  } else {
    return false;
  }
  flush();
  return true;
}

void Http2Connection::evidence_ping_answered(const std::uint8_t* opaque) {
  if (opaque[0] != kEvidenceTag || !ping_probe_) return;
  std::uint64_t number = 0;
  for (int i = 1; i < 8; ++i) number |= static_cast<std::uint64_t>(opaque[i]) << (8 * (i - 1));
  if (number == ping_probe_->number) evidence_answered(ping_probe_);
}

void Http2Connection::settings_answered(std::uint64_t number) {
  // Our first SETTINGS is the session's own, answered once.
  if (number == 1) {
    settings_acknowledged_ = true;
    return;
  }
  if (settings_probe_ && number == settings_probe_->number) evidence_answered(settings_probe_);
}

void Http2Connection::evidence_answered(std::optional<EvidenceProbe>& probe) {
  const EvidenceProbe answered = *probe;
  probe.reset();
  // After a GOAWAY the server's word on its streams is the GOAWAY's.
  if (going_away_ || (!acknowledged_.empty() && answered.boundary <= acknowledged_.back().through)) return;
  if (acknowledged_.size() == kAcknowledgedKept) acknowledged_.erase(acknowledged_.begin());
  acknowledged_.push_back({answered.boundary, answered.sent_at, Clock::now()});
  change_pending_ = true;
}

}  // namespace revizer::client
