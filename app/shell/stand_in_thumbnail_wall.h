#pragma once
// The thumbnail wall the shell uses until the live cards exist: a viewport
// over the device page that paints each shown device's card frame with its
// cloud number, name and lease text ("未租赁" without a lease). It has no
// controls of its own, starts nothing and stops at once.

#include <memory>

#include "app/shell/thumbnail_wall.h"

namespace velmora::app {

std::unique_ptr<ThumbnailWall> MakeStandInThumbnailWall();

}  // namespace velmora::app
