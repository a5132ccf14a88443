/*
 * Draws bar and ring charts in SVG from three linked items and checks the lengths computed from
 * their values, the visible numbers, the links, and the escaping of labels.
 */
#include "console/charts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quilmor::console {
namespace {

// A label with markup tests escaping, and the zero value tests the minimum bar.
std::vector<ChartItem> items() {
  return {{"CRITICA", 30, LocalUrl("/alertas").query("severidad", "CRITICA")},
          {"<b>ALTA</b>", 15, LocalUrl("/alertas").query("severidad", "ALTA")},
          {"MEDIA", 0, LocalUrl("/alertas").query("severidad", "MEDIA")}};
}

TEST(Charts, BarsScaleToTheLargestAndCarryTheirNumbersAsText) {
  std::string svg = bar_chart("Alertas", items()).str();
  // Bars scale to the largest value: 30 is drawn 240.0 wide, so 15 is 120.0.
  EXPECT_NE(svg.find("width=\"240.0\""), std::string::npos) << svg;
  EXPECT_NE(svg.find("width=\"120.0\""), std::string::npos) << svg;
  // An empty bar is still drawn, one unit wide, to be seen and clicked.
  EXPECT_NE(svg.find("width=\"1.0\""), std::string::npos) << svg;
  EXPECT_NE(svg.find("<strong class=\"cifra\">30</strong>"), std::string::npos);
  EXPECT_NE(svg.find("href=\"/alertas?severidad=ALTA\""), std::string::npos);
  EXPECT_NE(svg.find("&lt;b&gt;ALTA&lt;/b&gt;"), std::string::npos);
  EXPECT_EQ(svg.find("<b>"), std::string::npos);
}

TEST(Charts, RingSharesAddUpToTheCircle) {
  std::string svg = ring_chart("Alertas", items()).str();
  // 2·π·40 = 251.3; 30 of 45 is 167.6 of it, 15 of 45 is 83.8.
  EXPECT_NE(svg.find("stroke-dasharray=\"167.6 83.8\""), std::string::npos)
      << svg;
  // Each segment's dash is its length and then the rest of the circle. An offset of -167.6 starts
  // the second segment where the first ends, and the centre shows the total of 45.
  EXPECT_NE(svg.find("stroke-dasharray=\"83.8 167.6\""), std::string::npos);
  EXPECT_NE(svg.find("stroke-dashoffset=\"-167.6\""), std::string::npos);
  EXPECT_NE(svg.find(">45</text>"), std::string::npos);
}

}  // namespace
}  // namespace quilmor::console
