#pragma once
// The dashboard's live thumbnail wall for the shell window: every shown
// device gets a card, every device with an active lease a live stream.

#include <memory>
#include <optional>

#include "app/presenters/presenter_records.h"
#include "app/shell/thumbnail_wall.h"

namespace velmora::app {

// `kind`: the cards' presenter; without one, the presenters' start-up choice,
// made when the viewport is (the toolkit's application exists by then).
std::unique_ptr<ThumbnailWall> MakeLiveThumbnailWall(std::optional<presenters::PresenterKind> kind = std::nullopt);

}  // namespace velmora::app
