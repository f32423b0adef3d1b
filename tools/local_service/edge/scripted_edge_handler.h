#pragma once
// The edge's stand-in peer when no real one is wired in: answers an offer
// with a fixed answer and one candidate, echoes messages of type "echo" and
// reports anything it cannot read with an "error" message.

#include <memory>

#include "tools/local_service/edge/edge_session_handler.h"

namespace velmora::local_service {

std::unique_ptr<EdgeSessionHandler> MakeScriptedEdgeHandler(const EdgeSessionInfo& info, EdgeSendText send);

}  // namespace velmora::local_service
