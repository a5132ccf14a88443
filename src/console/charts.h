// The panel's figures as SVG drawn on the server: no script, no file
// fetched. Each chart carries its numbers as text beside the drawing, so
// the figure reads the same without the picture.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "console/html.h"

namespace quilmor::console {

struct ChartItem {
  std::string label;
  std::uint64_t value = 0;
  LocalUrl link;  // the list behind the figure
};

// Horizontal bars, one per item, scaled to the largest value.
Markup bar_chart(std::string_view title, const std::vector<ChartItem>& items);

// A ring split into the items' shares of their sum.
Markup ring_chart(std::string_view title, const std::vector<ChartItem>& items);

}  // namespace quilmor::console
