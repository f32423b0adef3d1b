#pragma once
// The shape of a card's host widget: the whole host minus the rounded card
// body, so that the video below shows through, plus the chrome that lies
// over the video (selection ring, label pill, menu button, footer, badge
// and, with diagnostics, their ring and panel).

#include <cstdint>

#include <QRegion>
#include <QTransform>

#include "app/shell_state/shell_rect.h"

namespace velmora::app {

struct HostRegionPlan {
  std::int32_t host_width = 0;
  std::int32_t host_height = 0;
  ShellRect card;  // host coordinates, as the other rectangles
  ShellRect ring;
  ShellRect label;
  ShellRect menu;
  ShellRect footer;
  ShellRect badge;
  std::int32_t dpi = 96;
  std::int32_t corner_radius = 8;
  std::int32_t ring_radius = 12;
  std::int32_t ring_width = 3;
  bool selected = false;
  bool label_shown = false;
  bool footer_shown = false;
  bool badge_shown = false;
  bool diagnostics = false;
};

// Empty for a host of no size. `to_device` takes the plan's (logical) host
// coordinates to the pixels the region is made in: a scale by the device-pixel
// ratio cuts the shape at those pixels instead of stretching a logical one.
QRegion BuildHostRegion(const HostRegionPlan& plan, const QTransform& to_device = {});

// A rectangle with corners of the given radius; nothing for an empty one.
// Edges that `to_device` puts between two pixels go to the nearer.
QRegion RoundedRegion(const ShellRect& rect, std::int32_t radius, const QTransform& to_device = {});

// The diagnostics panel inside the card.
ShellRect CardDiagnosticsPanelRect(const ShellRect& card, std::int32_t dpi);

}  // namespace velmora::app
